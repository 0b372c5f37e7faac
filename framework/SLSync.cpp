#include "framework/SLSync.h"

#include <algorithm>

namespace {
template <typename Pred>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, uint32_t timeoutMs, Pred pred) {
  if (timeoutMs == INFINITE_WAIT) {
    cv.wait(lk, pred);
    return true;
  }
  return cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), pred);
}
}  // namespace

void TSLWaitable::Wake(const std::vector<TWaiter*>& waiters) {
  for (TWaiter* w : waiters) {
    std::lock_guard<std::mutex> g(w->Mutex);
    w->Fired = true;
    w->Cond.notify_all();
  }
}

// ---- event ----

void TSLEvent::Set() {
  {
    std::lock_guard<std::mutex> g(FMutex);
    FSignaled = true;
    // A waiter cannot leave its call (and free itself) before it has taken FMutex to
    // unregister, so telling it while we still hold FMutex is safe.
    Wake(FWaiters);
  }
  // Woken after the mutex is free, a waiter runs at once instead of waking only to wait for
  // the mutex. The owner of an event outlives the threads that set it, so the event is still
  // there for this call.
  if (FManualReset)
    FCond.notify_all();
  else
    FCond.notify_one();
}

bool TSLEvent::ConsumeLocked() {
  if (!FSignaled) return false;
  if (!FManualReset) FSignaled = false;
  return true;
}

void TSLEvent::Reset() {
  std::lock_guard<std::mutex> g(FMutex);
  FSignaled = false;
}

bool TSLEvent::IsSet() const {
  std::lock_guard<std::mutex> g(FMutex);
  return FSignaled;
}

TSLWaitResult TSLEvent::WaitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lk(FMutex);
  if (!WaitUntil(FCond, lk, timeoutMs, [this] { return FSignaled; })) return TSLWaitResult::wrTimeout;
  if (!FManualReset) FSignaled = false;
  return TSLWaitResult::wrSignaled;
}

TSLWaitResult WaitForAny(const std::vector<TSLEvent*>& events, uint32_t timeoutMs, size_t* index) {
  return WaitForAnyObject(std::vector<TSLWaitable*>(events.begin(), events.end()), timeoutMs, index);
}

// ---- several objects ----

TSLWaitResult WaitForAnyObject(const std::vector<TSLWaitable*>& objects, uint32_t timeoutMs, size_t* index) {
  TSLWaitable::TWaiter waiter;
  for (TSLWaitable* o : objects) {
    std::lock_guard<std::mutex> g(o->FMutex);
    o->FWaiters.push_back(&waiter);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  TSLWaitResult result = TSLWaitResult::wrTimeout;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(waiter.Mutex);
      waiter.Fired = false;
    }
    bool got = false;
    for (size_t i = 0; i < objects.size() && !got; ++i) {
      std::lock_guard<std::mutex> g(objects[i]->FMutex);
      if (objects[i]->ConsumeLocked()) {
        if (index) *index = i;
        got = true;
      }
    }
    if (got) {
      result = TSLWaitResult::wrSignaled;
      break;
    }
    std::unique_lock<std::mutex> lk(waiter.Mutex);
    if (timeoutMs == INFINITE_WAIT) {
      waiter.Cond.wait(lk, [&] { return waiter.Fired; });
    } else if (!waiter.Cond.wait_until(lk, deadline, [&] { return waiter.Fired; })) {
      break;
    }
  }
  for (TSLWaitable* o : objects) {
    std::lock_guard<std::mutex> g(o->FMutex);
    auto& w = o->FWaiters;
    w.erase(std::remove(w.begin(), w.end(), &waiter), w.end());
  }
  return result;
}

// ---- semaphore ----

TSLSemaphore::TSLSemaphore(int32_t initialCount, int32_t maximumCount)
    : FCount(std::clamp(initialCount, 0, std::max(maximumCount, 0))), FMaximum(maximumCount) {}

bool TSLSemaphore::Release(int32_t count) {
  {
    std::lock_guard<std::mutex> g(FMutex);
    if (count <= 0 || FCount > FMaximum - count) return false;
    FCount += count;
    Wake(FWaiters);
  }
  // As for an event: the waiters are woken once the mutex is free.
  if (count == 1)
    FCond.notify_one();
  else
    FCond.notify_all();
  return true;
}

bool TSLSemaphore::ConsumeLocked() {
  if (FCount <= 0) return false;
  --FCount;
  return true;
}

TSLWaitResult TSLSemaphore::WaitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lk(FMutex);
  if (!WaitUntil(FCond, lk, timeoutMs, [this] { return FCount > 0; })) return TSLWaitResult::wrTimeout;
  --FCount;
  return TSLWaitResult::wrSignaled;
}

int32_t TSLSemaphore::Count() const {
  std::lock_guard<std::mutex> g(FMutex);
  return FCount;
}
