// A reference clock that only moves on when it is ticked. The decoding pipeline uses it in
// place of its own clock when a master downstream or an external clock paces decoding: every
// wait that the null renderer makes is released by the next Tick, and a tick that finds
// nobody waiting is banked (at most MaxPendingTicks) to release the next wait at once.
//
// Times are 100-ns units. The clock has a face of the media framework's (Clock(),
// platform/DSManualClock) that the decoding graph is told to use: the graph's waits become
// one-shot advises and its periodic waits periodic advises.
//
// Threads: Tick and Reset come from the player's threads, the advises from the framework's
// streaming threads; FLock guards every field.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "framework/HResult.h"
#include "framework/SLSync.h"
#include "platform/DSManualClock.h"

class TVLDSManualTimer : private TDSManualClockOwner {
 public:
  static constexpr int32_t MaxPendingTicks = 20;

  TVLDSManualTimer();
  ~TVLDSManualTimer();
  TVLDSManualTimer(const TVLDSManualTimer&) = delete;
  TVLDSManualTimer& operator=(const TVLDSManualTimer&) = delete;

  // Writes BaseTime + LastStreamTime, then moves LastStreamTime on by Step.
  HRESULT GetTime(int64_t* pTime) override;
  // Registers a one-shot advise whose event is set by the next Tick.
  HRESULT AdviseTime(int64_t rtBaseTime, int64_t rtStreamTime, TSLEvent* hEvent, uintptr_t* pdwAdviseCookie) override;
  // Registers a periodic advise whose semaphore is released by every Tick.
  HRESULT AdvisePeriodic(int64_t rtStartTime, int64_t rtPeriodTime, TSLSemaphore* hSemaphore,
                         uintptr_t* pdwAdviseCookie);
  HRESULT Unadvise(uintptr_t dwAdviseCookie) override;
  // A one-shot wait at a stream time after 0 that a banked tick releases while no advise is
  // listed: takes the tick and moves the times on as AdviseTime would, without listing it.
  bool PassWait(int64_t rtBaseTime, int64_t rtStreamTime) override;

  void Tick();
  void Reset();
  void SetBaseTime(int64_t time);
  void ClearAdvises();

  // Called on a streaming thread whose wait on this clock is about to block (no banked tick
  // released it at once). Set before the clock is given to a pipeline; not changed after.
  void SetOnWaitBlocks(std::function<void()> handler) { FOnWaitBlocks = std::move(handler); }

  int32_t PendingTicks() const;
  int64_t BaseTime() const;
  int64_t LastStreamTime() const;
  int64_t Step() const;
  size_t OneShotCount() const;
  size_t PeriodicCount() const;

  // The media framework face of this clock (owned by this object; ref it to keep it longer).
  GstClock* Clock() const { return FFace->Clock(); }
  // The pipeline whose base time turns a wait into a stream time (not owned; set to
  // nullptr before the pipeline goes away).
  void SetPipeline(GstElement* pipeline) { FFace->SetPipeline(pipeline); }

 private:
  struct TAdvise {
    TSLEvent* Event = nullptr;
    TSLSemaphore* Semaphore = nullptr;
    std::function<void()> Fire;  // for the framework's asynchronous waits
    TDSClockEntryRef Entry;      // their entry, held while listed
  };
  // The framework's asynchronous waits.
  void AdviseEntry(TDSClockAdvise advise) override;
  void RemoveEntry(const void* key) override;
  uintptr_t AddOneShot(int64_t baseTime, int64_t streamTime, TAdvise advise);  // requires FLock
  void NoteWait(int64_t baseTime, int64_t streamTime);  // requires FLock
  void WaitBlocks() override;
  void TickLocked();                        // requires FLock
  void ReleaseIfDue(int64_t streamTime);    // requires FLock
  bool RemoveCookie(uintptr_t cookie);  // requires FLock
  void ReleaseAdvise(TAdvise& advise);

  mutable std::recursive_mutex FLock;
  int64_t FBaseTime = 0;
  int64_t FLastStreamTime = 0;
  int64_t FStep = 0;
  int32_t FPendingTicks = 0;
  std::function<void()> FOnWaitBlocks;
  std::list<TAdvise> FOneShotAdvises;
  std::list<TAdvise> FPeriodicAdvises;
  std::unique_ptr<TDSManualClock> FFace;
};
