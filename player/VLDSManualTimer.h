// A reference clock that only moves on when it is ticked. The decoding pipeline uses it in
// place of its own clock when a master downstream or an external clock paces decoding: every
// wait that the null renderer makes is released by the next Tick, and a tick that finds
// nobody waiting is banked (at most MaxPendingTicks) to release the next wait at once.
//
// Times are 100-ns units. The clock is also a GstClock (Clock()), which the pipeline is told
// to use with gst_pipeline_use_clock; GStreamer's waits become one-shot advises and its
// periodic ids periodic advises.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

#include "framework/HResult.h"
#include "framework/SLSync.h"

class TVLDSManualTimer {
 public:
  static constexpr int32_t MaxPendingTicks = 20;

  TVLDSManualTimer();
  ~TVLDSManualTimer();
  TVLDSManualTimer(const TVLDSManualTimer&) = delete;
  TVLDSManualTimer& operator=(const TVLDSManualTimer&) = delete;

  // Writes BaseTime + LastStreamTime, then moves LastStreamTime on by Step.
  HRESULT GetTime(int64_t* pTime);
  // Registers a one-shot advise whose event is set by the next Tick.
  HRESULT AdviseTime(int64_t rtBaseTime, int64_t rtStreamTime, TSLEvent* hEvent, uintptr_t* pdwAdviseCookie);
  // Registers a periodic advise whose semaphore is released by every Tick.
  HRESULT AdvisePeriodic(int64_t rtStartTime, int64_t rtPeriodTime, TSLSemaphore* hSemaphore,
                         uintptr_t* pdwAdviseCookie);
  HRESULT Unadvise(uintptr_t dwAdviseCookie);

  void Tick();
  void Reset();
  void SetBaseTime(int64_t time);
  void ClearAdvises();

  int32_t PendingTicks() const;
  int64_t BaseTime() const;
  int64_t LastStreamTime() const;
  int64_t Step() const;
  size_t OneShotCount() const;
  size_t PeriodicCount() const;

  // The GstClock face of this clock (owned by this object; ref it to keep it longer).
  GstClock* Clock() const { return FClock; }
  // The pipeline whose base time turns a GStreamer wait into a stream time (not owned;
  // set to nullptr before the pipeline goes away).
  void SetPipeline(GstElement* pipeline);

  // GstClock entry points.
  GstClockTime InternalTime();
  GstClockReturn WaitEntry(GstClockEntry* entry);
  GstClockReturn WaitEntryAsync(GstClockEntry* entry);
  void UnscheduleEntry(GstClockEntry* entry);

 private:
  struct TAdvise {
    TSLEvent* Event = nullptr;
    TSLSemaphore* Semaphore = nullptr;
    std::function<void()> Fire;  // for GStreamer's asynchronous entries
    GstClockEntry* GstEntry = nullptr;  // referenced while listed
  };
  uintptr_t AddOneShot(int64_t baseTime, int64_t streamTime, TAdvise advise);  // requires FLock
  void TickLocked();
  bool RemoveCookie(uintptr_t cookie);  // requires FLock
  void ReleaseAdvise(TAdvise& advise);
  int64_t StreamTimeOf(GstClockTime absolute) const;  // requires FLock

  mutable std::recursive_mutex FLock;
  int64_t FBaseTime = 0;
  int64_t FLastStreamTime = 0;
  int64_t FStep = 0;
  int32_t FPendingTicks = 0;
  std::list<TAdvise> FOneShotAdvises;
  std::list<TAdvise> FPeriodicAdvises;
  GstClock* FClock = nullptr;
  GstElement* FPipeline = nullptr;
};
