// The component lock: exclusive, recursive for its holder, with a priority stop.
//
// WriteLock/ReadLock wait (retrying in sleeps of 1 ms growing to 20 ms) and return a holder
// that keeps the lock until dropped. While another thread waits for or holds StopLock the
// holder comes back empty at once, so queued work and audio callbacks die out during a stop.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

class TLPLock;

// A call of a callable that the caller keeps alive: passing a lambda costs no allocation,
// which matters where every audio block is handed over through the lock.
class TLPCallRef {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TLPCallRef>>>
  TLPCallRef(F& fn)
      : FObject(const_cast<void*>(static_cast<const void*>(&fn))), FCall([](void* o) { (*static_cast<F*>(o))(); }) {}
  void operator()() const { FCall(FObject); }

 private:
  void* FObject;
  void (*FCall)(void*);
};

class TLPLockHolder {
 public:
  TLPLockHolder() = default;
  TLPLockHolder(TLPLockHolder&& other) noexcept;
  TLPLockHolder& operator=(TLPLockHolder&& other) noexcept;
  TLPLockHolder(const TLPLockHolder&) = delete;
  TLPLockHolder& operator=(const TLPLockHolder&) = delete;
  ~TLPLockHolder() { Release(); }

  // True when the lock was obtained.
  explicit operator bool() const { return FLock != nullptr; }
  bool Held() const { return FLock != nullptr; }
  void Release();

 private:
  friend class TLPLock;
  TLPLockHolder(TLPLock* lock, bool stop, uint64_t epoch) : FLock(lock), FStop(stop), FEpoch(epoch) {}
  TLPLock* FLock = nullptr;
  bool FStop = false;
  uint64_t FEpoch = 0;  // the hold this holder belongs to
};

class TLPLock {
 public:
  TLPLock() = default;
  TLPLock(const TLPLock&) = delete;
  TLPLock& operator=(const TLPLock&) = delete;

  TLPLockHolder WriteLock();
  TLPLockHolder ReadLock() { return WriteLock(); }
  // Takes the lock with priority: from the moment it is asked for, other threads' takers give up.
  TLPLockHolder StopLock();

  // Gives up this thread's whole hold while fn runs and takes it back with the same depth.
  // Returns False when the hold could not be taken back because a stop is pending
  // (the thread then holds nothing). When the thread holds nothing, just runs fn.
  template <typename F>
  bool TemporaryUnlock(F&& fn) {
    return TemporaryUnlockRef(TLPCallRef(fn));
  }

  // Another thread waits for or holds StopLock.
  bool StopPending() const;
  bool HeldByCurrentThread() const;

  // Store value under the lock when it differs, then call onChanged and the lock's own
  // change callback. Return whether the value changed. For doubles, an equal value or a
  // not-a-number counts as unchanged.
  bool SetBoolean(bool& field, bool value, const std::function<void()>& onChanged = {});
  bool SetInteger(int32_t& field, int32_t value, const std::function<void()>& onChanged = {});
  bool SetInteger(int64_t& field, int64_t value, const std::function<void()>& onChanged = {});
  bool SetDouble(double& field, double value, const std::function<void()>& onChanged = {});

  void SetOnChange(std::function<void()> callback);

 private:
  friend class TLPLockHolder;
  void ReleaseOne(bool stop, uint64_t epoch);
  bool TemporaryUnlockRef(TLPCallRef fn);
  bool IsStopper(std::thread::id id) const;  // requires FMutex
  template <typename T>
  bool SetValue(T& field, T value, const std::function<void()>& onChanged);

  mutable std::mutex FMutex;
  std::thread::id FOwner;
  int FDepth = 0;
  // Counts holds: a new one starts when the lock passes from free to held. A holder whose
  // hold was lost (a TemporaryUnlock whose retake found a stop pending) releases nothing.
  uint64_t FEpoch = 0;
  uint64_t FNextEpoch = 0;
  std::vector<std::thread::id> FStoppers;  // threads waiting for or holding StopLock
  std::function<void()> FOnChange;
};
