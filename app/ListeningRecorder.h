// Turns what the listener hears into the listening log: each Sample adds the time since the
// last one to the state seen then (music heard or not, the filter on or off, the band). The
// log is written every WriteMs while music is heard, at every stop and at the end, so that a
// crash or a power loss costs at most that much. Switched off ("Keep a listening log"
// unticked), it adds nothing and opens no file.
//
// Main thread.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

#include "listening/ListeningLog.h"

class TListeningRecorder : public QObject {
  Q_OBJECT
 public:
  static constexpr int WriteMs = 30000;

  struct TState {
    bool Heard = false;  // music plays (not paused)
    bool FilterOn = false;
    int BandLow = 0, BandHigh = 0;
  };
  using TSampler = std::function<TState()>;

  TListeningRecorder(TSampler sampler, std::unique_ptr<TListeningLog> log);
  // The last sample is taken and everything written.
  ~TListeningRecorder() override;

  TListeningLog& Log() { return *FLog; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool on);

  // How often the log is written while music is heard (WriteMs unless changed).
  void SetWriteIntervalMs(int ms) { FWriteTimer.setInterval(ms); }

  // Adds the time since the last sample and takes the state anew; a stop is written at once.
  void Sample();
  // Writes what was added (the write timer's work, also on demand).
  void Write();

  // What the last write cost, and how many writes there were (for the benchmark notes).
  double LastWriteMs() const { return FLastWriteMs; }
  int Writes() const { return FWrites; }

 private:
  TSampler FSampler;
  std::unique_ptr<TListeningLog> FLog;
  bool FEnabled = true;
  TState FLast;
  QElapsedTimer FSince;
  QTimer FWriteTimer;
  double FLastWriteMs = 0;
  int FWrites = 0;
};
