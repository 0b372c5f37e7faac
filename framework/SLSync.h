// Kernel-object-like synchronisation: events (auto- or manual-reset), a counting semaphore
// with a maximum, a recursive critical section, and waits with a time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

enum class TSLWaitResult { wrSignaled, wrTimeout };

class TSLEvent {
 public:
  TSLEvent(bool manualReset, bool initialState) : FManualReset(manualReset), FSignaled(initialState) {}
  void Set();
  void Reset();
  bool IsSet() const;
  // Waits up to timeoutMs (INFINITE_WAIT for ever). An auto-reset event is reset by a
  // successful wait.
  TSLWaitResult WaitFor(uint32_t timeoutMs = INFINITE_WAIT);

 private:
  friend TSLWaitResult WaitForAny(const std::vector<TSLEvent*>&, uint32_t, size_t*);
  struct TWaiter {
    std::mutex Mutex;
    std::condition_variable Cond;
    bool Fired = false;
  };
  bool TryConsume();
  const bool FManualReset;
  std::vector<TWaiter*> FWaiters;  // WaitForAny calls waiting on this event
  bool FSignaled;
  mutable std::mutex FMutex;
  std::condition_variable FCond;
};

// Waits until one of the events is signalled; *index is set to the first signalled one.
TSLWaitResult WaitForAny(const std::vector<TSLEvent*>& events, uint32_t timeoutMs, size_t* index);

class TSLSemaphore {
 public:
  TSLSemaphore(int32_t initialCount, int32_t maximumCount) : FCount(initialCount), FMaximum(maximumCount) {}
  // Adds count; fails (returns False, count unchanged) when that would pass the maximum.
  bool Release(int32_t count = 1);
  TSLWaitResult WaitFor(uint32_t timeoutMs = INFINITE_WAIT);
  int32_t Count() const;

 private:
  int32_t FCount;
  const int32_t FMaximum;
  mutable std::mutex FMutex;
  std::condition_variable FCond;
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
