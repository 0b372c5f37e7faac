/*
 * Builds an exclusive lock by polling: FMutex guards owner, depth, epochs and stoppers for short
 * checks, and a thread that finds the lock taken sleeps outside FMutex before it tries again. A
 * successful take hands out a holder stamped with the epoch of its hold. Dropping the holder leads
 * to ReleaseOne, which counts it off only if that epoch is still current.
 */
#include "framework/LPLock.h"

#include <algorithm>
#include <chrono>

namespace {
// Sleeps grow by 1 ms per retry from 1 ms up to 20 ms.
struct TBackoff {
  int Ms = 1;
  void Sleep() {
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
    if (Ms < 20) ++Ms;
  }
};
}  // namespace

TLPLockHolder::TLPLockHolder(TLPLockHolder&& other) noexcept
    : FLock(other.FLock), FStop(other.FStop), FEpoch(other.FEpoch) {
  other.FLock = nullptr;
}

TLPLockHolder& TLPLockHolder::operator=(TLPLockHolder&& other) noexcept {
  if (this != &other) {
    Release();
    FLock = other.FLock;
    FStop = other.FStop;
    FEpoch = other.FEpoch;
    other.FLock = nullptr;
  }
  return *this;
}

void TLPLockHolder::Release() {
  if (FLock) {
    TLPLock* lock = FLock;
    // Cleared before the call, so a second Release, or the destructor after it, does nothing.
    FLock = nullptr;
    lock->ReleaseOne(FStop, FEpoch);
  }
}

bool TLPLock::IsStopper(std::thread::id id) const {
  return std::find(FStoppers.begin(), FStoppers.end(), id) != FStoppers.end();
}

TLPLockHolder TLPLock::WriteLock() {
  const auto me = std::this_thread::get_id();
  TBackoff backoff;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(FMutex);
      // Tested before the stoppers, so a thread that already holds the lock can still nest while
      // another thread's stop is pending.
      if (FDepth > 0 && FOwner == me) {
        ++FDepth;
        return TLPLockHolder(this, false, FEpoch);
      }
      if (!FStoppers.empty() && !IsStopper(me)) return {};
      if (FDepth == 0) {
        FOwner = me;
        FDepth = 1;
        return TLPLockHolder(this, false, FEpoch = ++FNextEpoch);
      }
    }
    backoff.Sleep();
  }
}

TLPLockHolder TLPLock::StopLock() {
  const auto me = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> g(FMutex);
    // Listed before the wait begins, which turns other threads' new takers away. Nested StopLocks
    // list the thread once per call, and each release removes one entry.
    FStoppers.push_back(me);
  }
  TBackoff backoff;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(FMutex);
      if (FDepth == 0) {
        FOwner = me;
        FDepth = 1;
        return TLPLockHolder(this, true, FEpoch = ++FNextEpoch);
      }
      if (FOwner == me) {
        ++FDepth;
        return TLPLockHolder(this, true, FEpoch);
      }
    }
    backoff.Sleep();
  }
}

// Example: a thread loses epoch 5 in a TemporaryUnlock and later takes the lock again as epoch 6.
// Dropping an old holder stamped 5 leaves FDepth alone, so the new hold survives. A stop entry is
// removed whatever the epoch.
void TLPLock::ReleaseOne(bool stop, uint64_t epoch) {
  const auto me = std::this_thread::get_id();
  std::lock_guard<std::mutex> g(FMutex);
  // A hold lost in a TemporaryUnlock whose retake found a stop pending is already gone.
  if (FDepth > 0 && FOwner == me && FEpoch == epoch) {
    if (--FDepth == 0) FOwner = std::thread::id();
  }
  if (stop) {
    auto it = std::find(FStoppers.begin(), FStoppers.end(), me);
    if (it != FStoppers.end()) FStoppers.erase(it);
  }
}

bool TLPLock::TemporaryUnlockRef(TLPCallRef fn) {
  const auto me = std::this_thread::get_id();
  int depth = 0;
  uint64_t epoch = 0;
  {
    std::lock_guard<std::mutex> g(FMutex);
    if (FDepth > 0 && FOwner == me) {
      depth = FDepth;
      epoch = FEpoch;
      FDepth = 0;
      FOwner = std::thread::id();
    }
  }
  if (depth == 0) {
    fn();
    return true;
  }
  auto retake = [&]() -> bool {
    TBackoff backoff;
    for (;;) {
      {
        std::lock_guard<std::mutex> g(FMutex);
        if (!FStoppers.empty() && !IsStopper(me)) return false;
        if (FDepth == 0) {
          FOwner = me;
          // With a depth of 3 given up, 3 comes back, matching the three holders still to be
          // dropped.
          FDepth = depth;
          FEpoch = epoch;  // the holders of the given-up hold own it again
          return true;
        }
      }
      backoff.Sleep();
    }
  };
  try {
    fn();
  } catch (...) {
    // The result is dropped because the exception goes on either way. If the retake failed, the
    // old holders' epoch no longer matches a hold.
    retake();
    throw;
  }
  return retake();
}

bool TLPLock::StopPending() const {
  const auto me = std::this_thread::get_id();
  std::lock_guard<std::mutex> g(FMutex);
  for (auto id : FStoppers)
    if (id != me) return true;
  return false;
}

bool TLPLock::HeldByCurrentThread() const {
  std::lock_guard<std::mutex> g(FMutex);
  return FDepth > 0 && FOwner == std::this_thread::get_id();
}

void TLPLock::SetOnChange(std::function<void()> callback) {
  auto h = WriteLock();
  FOnChange = std::move(callback);
}

template <typename T>
bool TLPLock::SetValue(T& field, T value, const std::function<void()>& onChanged) {
  auto h = WriteLock();
  // An empty holder also gives False, so a refused lock looks like an unchanged value to the
  // caller.
  if (!h || field == value) return false;
  field = value;
  // Both callbacks run with the lock held; they can take it again on this thread, but other
  // threads wait until they return.
  if (onChanged) onChanged();
  if (FOnChange) FOnChange();
  return true;
}

bool TLPLock::SetBoolean(bool& field, bool value, const std::function<void()>& onChanged) {
  return SetValue(field, value, onChanged);
}
bool TLPLock::SetInteger(int32_t& field, int32_t value, const std::function<void()>& onChanged) {
  return SetValue(field, value, onChanged);
}
bool TLPLock::SetInteger(int64_t& field, int64_t value, const std::function<void()>& onChanged) {
  return SetValue(field, value, onChanged);
}
bool TLPLock::SetDouble(double& field, double value, const std::function<void()>& onChanged) {
  // A not-a-number differs even from itself, so SetValue would report a change on each call.
  if (std::isnan(value)) return false;
  return SetValue(field, value, onChanged);
}
