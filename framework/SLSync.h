// Kernel-object-like synchronisation: events (auto- or manual-reset), a counting semaphore
// with a maximum, a recursive critical section, and waits with a time-out, on one object or
// on the first of several (WaitForAny).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

enum class TSLWaitResult { wrSignaled, wrTimeout };

class TSLWaitable;
// Waits until one of the objects is signalled and consumes that signal (an auto-reset event
// is reset, a semaphore's count goes down by one); *index is set to the first signalled one.
TSLWaitResult WaitForAnyObject(const std::vector<TSLWaitable*>& objects, uint32_t timeoutMs, size_t* index);

// An object that can be waited for.
class TSLWaitable {
 public:
  TSLWaitable() = default;
  TSLWaitable(const TSLWaitable&) = delete;
  TSLWaitable& operator=(const TSLWaitable&) = delete;
  virtual ~TSLWaitable() = default;

 protected:
  friend TSLWaitResult WaitForAnyObject(const std::vector<TSLWaitable*>&, uint32_t, size_t*);
  struct TWaiter {
    std::mutex Mutex;
    std::condition_variable Cond;
    bool Fired = false;
  };
  // Consumes the signal when there is one; requires FMutex.
  virtual bool ConsumeLocked() = 0;
  // Tells every WaitForAnyObject call waiting on this object; call after FMutex is released.
  static void Wake(const std::vector<TWaiter*>& waiters);
  mutable std::mutex FMutex;
  std::condition_variable FCond;
  std::vector<TWaiter*> FWaiters;  // WaitForAnyObject calls waiting on this object
};

class TSLEvent : public TSLWaitable {
 public:
  TSLEvent(bool manualReset, bool initialState) : FManualReset(manualReset), FSignaled(initialState) {}
  void Set();
  void Reset();
  bool IsSet() const;
  // Waits up to timeoutMs (INFINITE_WAIT for ever). An auto-reset event is reset by a
  // successful wait.
  TSLWaitResult WaitFor(uint32_t timeoutMs = INFINITE_WAIT);

 protected:
  bool ConsumeLocked() override;

 private:
  const bool FManualReset;
  bool FSignaled;
};

// Waits until one of the events is signalled; *index is set to the first signalled one.
TSLWaitResult WaitForAny(const std::vector<TSLEvent*>& events, uint32_t timeoutMs, size_t* index);

class TSLSemaphore : public TSLWaitable {
 public:
  // The initial count is kept between 0 and the maximum.
  TSLSemaphore(int32_t initialCount, int32_t maximumCount);
  // Adds count; fails (returns False, count unchanged) when that would pass the maximum.
  bool Release(int32_t count = 1);
  TSLWaitResult WaitFor(uint32_t timeoutMs = INFINITE_WAIT);
  int32_t Count() const;

 protected:
  bool ConsumeLocked() override;

 private:
  int32_t FCount;
  const int32_t FMaximum;
};

class TSLCriticalSection {
 public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  // For std::lock_guard.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex FMutex;
};
