/*
 * Books listening time backwards: Sample charges the interval just ended to the state stored at
 * its start, then stores a fresh one, and Write flushes what has been added.
 */
#include "app/ListeningRecorder.h"

#include <QDate>

TListeningRecorder::TListeningRecorder(TSampler sampler, std::unique_ptr<TListeningLog> log)
    : FSampler(std::move(sampler)), FLog(std::move(log)) {
  FWriteTimer.setInterval(WriteMs);
  connect(&FWriteTimer, &QTimer::timeout, this, [this] { Write(); });
  FSince.start();
}

TListeningRecorder::~TListeningRecorder() {
  Sample();
  Write();
}

void TListeningRecorder::SetEnabled(bool on) {
  if (on == FEnabled) return;
  // The stretch so far is booked and written under the old setting; clearing FLast afterwards
  // keeps the old state out of the new period.
  Sample();
  Write();
  FEnabled = on;
  FLast = TState{};
  Sample();
}

void TListeningRecorder::Sample() {
  const double seconds = static_cast<double>(FSince.restart()) / 1000.0;
  if (FEnabled && FLast.Heard) FLog->Add(QDate::currentDate(), FLast.FilterOn, FLast.BandLow, FLast.BandHigh, seconds);
  const bool was = FLast.Heard;
  FLast = FEnabled ? FSampler() : TState{};
  if (FLast.Heard && !FWriteTimer.isActive()) FWriteTimer.start();
  if (was && !FLast.Heard) {
    FWriteTimer.stop();
    Write();
  }
}

void TListeningRecorder::Write() {
  if (FLog->PendingSeconds() <= 0) return;
  QElapsedTimer t;
  t.start();
  FLog->Flush();
  FLastWriteMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
  ++FWrites;
}
