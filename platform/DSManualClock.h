// The media framework face of a clock that only moves on when its owner ticks it (the
// player's manual clock, player/VLDSManualTimer). The face is a clock the graph can be told
// to use; every wait the graph makes on it becomes an advise of the owner's, released by the
// owner's next tick, and an unscheduled wait is withdrawn from the owner again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "framework/HResult.h"
#include "framework/SLSync.h"
#include "platform/DSPlatform.h"

// One wait entry of the framework's, held while an advise of the owner's lists it.
class TDSClockEntryRef {
 public:
  TDSClockEntryRef() = default;
  explicit TDSClockEntryRef(void* entry);  // adds a reference
  TDSClockEntryRef(const TDSClockEntryRef& other);
  TDSClockEntryRef(TDSClockEntryRef&& other) noexcept;
  TDSClockEntryRef& operator=(TDSClockEntryRef other) noexcept;
  ~TDSClockEntryRef();
  void Reset();
  // Identifies the entry (for withdrawing its advises).
  const void* Key() const { return FEntry; }
  explicit operator bool() const { return FEntry != nullptr; }
  // The framework has given up on this wait.
  bool Unscheduled() const;

 private:
  void* FEntry = nullptr;
};

// An asynchronous wait of the framework's as the owner advises it.
struct TDSClockAdvise {
  TDSClockEntryRef Entry;
  bool Periodic = false;
  // One-shot: the graph's base time and the wait's stream time; periodic: the first time
  // and the period (all 100-ns units).
  int64_t BaseTime = 0;
  int64_t Time = 0;
  // Runs the framework's callback of the entry (nothing once it was unscheduled).
  std::function<void()> Fire;
};

// What the face asks of the clock's owner; called on the framework's threads.
class TDSManualClockOwner {
 public:
  virtual ~TDSManualClockOwner() = default;
  // The clock's time in 100-ns units.
  virtual HRESULT GetTime(int64_t* pTime) = 0;
  // A synchronous wait: the event is set by the next tick.
  virtual HRESULT AdviseTime(int64_t rtBaseTime, int64_t rtStreamTime, TSLEvent* hEvent, uintptr_t* pdwAdviseCookie) = 0;
  virtual HRESULT Unadvise(uintptr_t dwAdviseCookie) = 0;
  // A synchronous wait that a banked tick releases at once, with no other advise listed
  // for that tick to release: True when it was passed so (with what AdviseTime and that
  // release would have left behind), False to advise it as usual.
  virtual bool PassWait(int64_t, int64_t) { return false; }
  // An asynchronous wait (ignored when its entry is already unscheduled).
  virtual void AdviseEntry(TDSClockAdvise advise) = 0;
  // Withdraws every advise of an entry.
  virtual void RemoveEntry(const void* key) = 0;
  // A synchronous wait is about to block its thread (its advise did not release it at
  // once); called on that thread, without any of the face's locks held.
  virtual void WaitBlocks() {}
};

class TDSManualClock {
 public:
  explicit TDSManualClock(TDSManualClockOwner* owner);
  ~TDSManualClock();  // releases every framework thread still waiting on this clock
  TDSManualClock(const TDSManualClock&) = delete;
  TDSManualClock& operator=(const TDSManualClock&) = delete;

  // The clock to give a graph (owned by this object; ref it to keep it longer).
  GstClock* Clock() const { return FClock; }
  // The pipeline whose base time turns a wait into a stream time (not owned; set to
  // nullptr before the pipeline goes away).
  void SetPipeline(GstElement* pipeline);
  // After this, waits are refused and the owner is no longer called.
  void Detach();

  // The framework's entry points (called from the clock's class).
  uint64_t InternalTime();
  int WaitEntry(void* entry);
  int WaitEntryAsync(void* entry);
  void UnscheduleEntry(void* entry);

 private:
  int64_t BaseTime() const;                    // 100-ns units
  int64_t StreamTimeOf(uint64_t absolute) const;  // 100-ns units

  std::atomic<TDSManualClockOwner*> FOwner;
  GstClock* FClock = nullptr;
  mutable std::mutex FPipelineLock;
  GstElement* FPipeline = nullptr;
};
