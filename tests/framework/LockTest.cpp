// The component lock with real threads: recursion, the priority stop, TemporaryUnlock and
// the set-and-notify helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <optional>
#include <thread>

#include "framework/LPLock.h"
#include "framework/SLSync.h"
#include "tests/common/CoreSupport.h"

namespace {

constexpr auto Patience = std::chrono::seconds(20);  // only a hang takes this long

// Runs fn on a new thread and returns its result; fails when it does not end in time.
template <typename F>
auto OnOtherThread(F fn) {
  auto f = std::async(std::launch::async, fn);
  if (f.wait_for(Patience) != std::future_status::ready) {
    ADD_FAILURE() << "the other thread hangs";
    testsupport::ExitAtOnce(1);
  }
  return f.get();
}

bool OtherThreadGetsLock(TLPLock& lock) {
  return OnOtherThread([&] { return lock.WriteLock().Held(); });
}

// A thread that waits for the lock, takes it and drops it at once.
class TTaker {
 public:
  explicit TTaker(TLPLock& lock) : FThread([this, &lock] { FGot = lock.WriteLock().Held(); }) {}
  ~TTaker() { Join(); }
  // Whether it got the lock within a short while (it keeps trying afterwards).
  bool GotSoon() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return FGot;
  }
  bool Join() {
    if (FThread.joinable()) FThread.join();
    return FGot;
  }

 private:
  std::atomic<bool> FGot{false};
  std::thread FThread;
};

// A thread that takes the lock and keeps it until told to let go.
class THolderThread {
 public:
  explicit THolderThread(TLPLock& lock, bool stop = false) {
    FThread = std::thread([this, &lock, stop] {
      FStarted.Set();
      TLPLockHolder h = stop ? lock.StopLock() : lock.WriteLock();
      FGot = h.Held();
      FHolds.Set();
      FLetGo.WaitFor();
      FReleasing = true;
    });
  }
  ~THolderThread() {
    FLetGo.Set();
    if (FThread.joinable()) FThread.join();
  }
  void WaitStarted() { ASSERT_EQ(FStarted.WaitFor(20000), TSLWaitResult::wrSignaled); }
  bool WaitHolds(uint32_t ms = 20000) { return FHolds.WaitFor(ms) == TSLWaitResult::wrSignaled; }
  void LetGo() {
    FLetGo.Set();
    if (FThread.joinable()) FThread.join();
  }
  bool Got() const { return FGot; }
  bool Releasing() const { return FReleasing; }

 private:
  TSLEvent FStarted{true, false}, FHolds{true, false}, FLetGo{true, false};
  std::atomic<bool> FGot{false}, FReleasing{false};
  std::thread FThread;
};

TEST(LockTest, RecursiveForItsHolderAndExclusiveForOthers) {
  TLPLock lock;
  std::atomic<bool> otherGot{false};
  std::thread other;
  {
    auto outer = lock.WriteLock();
    ASSERT_TRUE(outer);
    {
      auto inner = lock.ReadLock();
      ASSERT_TRUE(inner);
      // A taker that cannot get the lock keeps retrying until the lock is free.
      other = std::thread([&] { otherGot = lock.WriteLock().Held(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      EXPECT_FALSE(otherGot);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_TRUE(lock.HeldByCurrentThread()) << "dropping the inner hold must keep the outer one";
    EXPECT_FALSE(otherGot);
  }
  EXPECT_FALSE(lock.HeldByCurrentThread());
  other.join();
  EXPECT_TRUE(otherGot) << "the waiting taker must get the lock once it is free";
}

TEST(LockTest, StopMakesOtherTakersGiveUpAndWaitsForTheHolder) {
  TLPLock lock;
  THolderThread holder(lock);
  ASSERT_TRUE(holder.WaitHolds());

  std::atomic<bool> stopGot{false}, holderWasReleasing{false};
  TSLEvent stopHolds(true, false), stopLetGo(true, false);
  std::thread stopper([&] {
    auto h = lock.StopLock();
    stopGot = h.Held();
    holderWasReleasing = holder.Releasing();
    stopHolds.Set();
    stopLetGo.WaitFor();
  });
  while (!lock.StopPending()) std::this_thread::yield();

  // While the stop waits: other takers come back empty at once, the stop keeps waiting.
  EXPECT_FALSE(OtherThreadGetsLock(lock));
  EXPECT_EQ(stopHolds.WaitFor(50), TSLWaitResult::wrTimeout) << "the stop must wait for the holder";

  holder.LetGo();
  ASSERT_EQ(stopHolds.WaitFor(20000), TSLWaitResult::wrSignaled);
  EXPECT_TRUE(stopGot);
  EXPECT_TRUE(holderWasReleasing) << "the stop got the lock before the holder let go";

  // While the stop holds: other takers still give up.
  EXPECT_FALSE(OtherThreadGetsLock(lock));
  stopLetGo.Set();
  stopper.join();
  EXPECT_FALSE(lock.StopPending());
  EXPECT_TRUE(OtherThreadGetsLock(lock));
}

TEST(LockTest, HolderTakesItsLockAgainWhileAStopWaits) {
  TLPLock lock;
  auto h = lock.WriteLock();
  THolderThread stopper(lock, /*stop=*/true);
  stopper.WaitStarted();
  while (!lock.StopPending()) std::this_thread::yield();
  auto again = lock.WriteLock();
  EXPECT_TRUE(again) << "a nested take by the holder must not give up (it would skip its own work)";
  again.Release();
  h.Release();
  EXPECT_TRUE(stopper.WaitHolds());
}

TEST(LockTest, TemporaryUnlockGivesUpTheWholeHoldAndRestoresItsDepth) {
  TLPLock lock;
  std::optional<TLPLockHolder> holds[3];
  for (auto& h : holds) h = lock.WriteLock();
  bool ran = false;
  const bool retaken = lock.TemporaryUnlock([&] {
    ran = true;
    EXPECT_FALSE(lock.HeldByCurrentThread());
    EXPECT_TRUE(OtherThreadGetsLock(lock)) << "the lock must be free while the call runs";
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(retaken);
  TTaker taker(lock);
  for (int i = 2; i >= 1; --i) {
    holds[i].reset();
    EXPECT_TRUE(lock.HeldByCurrentThread()) << "depth lost after releasing hold " << i;
    EXPECT_FALSE(taker.GotSoon());
  }
  holds[0].reset();
  EXPECT_FALSE(lock.HeldByCurrentThread());
  EXPECT_TRUE(taker.Join());

  // Without a hold it just runs the call.
  ran = false;
  EXPECT_TRUE(lock.TemporaryUnlock([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST(LockTest, TemporaryUnlockRetakesAfterAnException) {
  TLPLock lock;
  auto h = lock.WriteLock();
  EXPECT_THROW(lock.TemporaryUnlock([] { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(lock.HeldByCurrentThread());
}

TEST(LockTest, RetakeThatFindsAStopPendingDoesNotWaitAndSaysSo) {
  TLPLock lock;
  std::optional<TLPLockHolder> first = lock.WriteLock();
  std::optional<THolderThread> stopper;
  const bool retaken = lock.TemporaryUnlock([&] {
    stopper.emplace(lock, /*stop=*/true);
    ASSERT_TRUE(stopper->WaitHolds());
  });
  // The stop still holds the lock here, so returning at all shows the retake did not wait.
  EXPECT_FALSE(retaken);
  EXPECT_FALSE(lock.HeldByCurrentThread());
  EXPECT_TRUE(stopper->Got());
  stopper.reset();

  // A new hold taken later must survive the release of the holder whose hold was lost.
  auto second = lock.WriteLock();
  ASSERT_TRUE(second);
  first.reset();
  EXPECT_TRUE(lock.HeldByCurrentThread()) << "a stale holder released someone else's hold";
  TTaker taker(lock);
  EXPECT_FALSE(taker.GotSoon());
  second.Release();
  EXPECT_TRUE(taker.Join());
}

TEST(LockTest, HolderMovesKeepOneHold) {
  TLPLock lock;
  TLPLockHolder a = lock.WriteLock();
  TLPLockHolder b = std::move(a);
  EXPECT_FALSE(a.Held());
  EXPECT_TRUE(b.Held());
  a.Release();  // an empty holder releases nothing
  EXPECT_TRUE(lock.HeldByCurrentThread());
  b = TLPLockHolder();
  EXPECT_FALSE(lock.HeldByCurrentThread());
}

TEST(LockTest, SetDoubleStoresOnlyChangedNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    double Start, Value;
    bool Changed;
  } cases[] = {
      {1.0, 2.0, true}, {1.0, 1.0, false}, {1.0, nan, false}, {nan, 3.0, true}, {0.0, -0.0, false},
      {-1.5, std::numeric_limits<double>::infinity(), true},
  };
  for (const auto& c : cases) {
    TLPLock lock;
    double field = c.Start;
    int calls = 0;
    const bool changed = lock.SetDouble(field, c.Value, [&] {
      ++calls;
      EXPECT_TRUE(lock.HeldByCurrentThread()) << "the value is stored under the lock";
    });
    EXPECT_EQ(changed, c.Changed) << c.Start << " -> " << c.Value;
    EXPECT_EQ(calls, c.Changed ? 1 : 0) << c.Start << " -> " << c.Value;
    if (c.Changed) {
      EXPECT_EQ(field, c.Value);
    } else if (std::isnan(c.Start)) {
      EXPECT_TRUE(std::isnan(field));
    } else {
      EXPECT_EQ(field, c.Start);
    }
  }
}

TEST(LockTest, SetBooleanAndSetIntegerCallTheHandlersOnlyOnChange) {
  TLPLock lock;
  int changes = 0;
  lock.SetOnChange([&] { ++changes; });
  bool b = false;
  int32_t i32 = 5;
  int64_t i64 = 1;
  int handler = 0;
  EXPECT_FALSE(lock.SetBoolean(b, false, [&] { ++handler; }));
  EXPECT_TRUE(lock.SetBoolean(b, true, [&] { ++handler; }));
  EXPECT_FALSE(lock.SetInteger(i32, 5, [&] { ++handler; }));
  EXPECT_TRUE(lock.SetInteger(i32, -7, [&] { ++handler; }));
  EXPECT_TRUE(lock.SetInteger(i64, int64_t(1) << 40, [&] { ++handler; }));
  EXPECT_TRUE(b);
  EXPECT_EQ(i32, -7);
  EXPECT_EQ(i64, int64_t(1) << 40);
  EXPECT_EQ(handler, 3);
  EXPECT_EQ(changes, 3);
}

TEST(LockTest, SettersSkipTheirWorkWhileAnotherThreadStops) {
  TLPLock lock;
  THolderThread stopper(lock, /*stop=*/true);
  ASSERT_TRUE(stopper.WaitHolds());
  bool b = false;
  int calls = 0;
  EXPECT_FALSE(lock.SetBoolean(b, true, [&] { ++calls; }));
  EXPECT_FALSE(b);
  EXPECT_EQ(calls, 0);
}

TEST(LockTest, ManyThreadsCountUnderTheLock) {
  TLPLock lock;
  int counter = 0;  // unguarded but for the lock: TSan and the total find a broken lock
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        auto h = lock.WriteLock();
        ASSERT_TRUE(h);
        auto nested = lock.WriteLock();
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 1200);
}

}  // namespace
