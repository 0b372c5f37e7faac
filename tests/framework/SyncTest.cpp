// Events, semaphores, waits on several objects, named threads and the operation list.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "framework/LPComponent.h"
#include "framework/LPThread.h"
#include "framework/PlatformThread.h"
#include "framework/SLOperationList.h"
#include "framework/SLSync.h"

namespace {

using enum TSLWaitResult;

// Checks the framework's primitives from the outside: events, semaphores, waits on several
// objects, the recursive lock, named threads and the operation list. Most checks probe state with
// a zero or short timeout, so a wrong result shows as a timeout rather than a hang. Where a second
// thread takes part, the test joins it or waits for it before reading what it left behind. The
// list and settings tests at the end show that such objects work under their owner's lock, and
// that a stop held on that lock makes the list refuse every call.
TEST(SyncTest, AutoResetEventReleasesOneWaitManualResetReleasesAll) {
  struct TCase {
    bool Manual;
    // What a second zero wait gives with no new Set in between: the first wait used up an
    // auto-reset event, while a manual one stays set.
    TSLWaitResult Second;
  } cases[] = {{false, wrTimeout}, {true, wrSignaled}};
  for (const auto& c : cases) {
    TSLEvent e(c.Manual, false);
    EXPECT_EQ(e.WaitFor(0), wrTimeout);
    e.Set();
    EXPECT_EQ(e.WaitFor(0), wrSignaled);
    EXPECT_EQ(e.WaitFor(0), c.Second) << (c.Manual ? "manual" : "auto");
    // The manual event is still set here, so without this call its row would fail the two checks
    // below.
    e.Reset();
    EXPECT_FALSE(e.IsSet());
    EXPECT_EQ(e.WaitFor(20), wrTimeout);
  }
  TSLEvent initially(true, true);
  EXPECT_TRUE(initially.IsSet());
}

TEST(SyncTest, AnEventSetOnAnotherThreadWakesTheWaiter) {
  TSLEvent e(false, false);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e.Set();
  });
  // It doesn't matter which thread is first: if Set runs before this wait begins, the event stays
  // set and the wait returns at once.
  EXPECT_EQ(e.WaitFor(), wrSignaled);
  t.join();
  EXPECT_FALSE(e.IsSet()) << "the successful wait resets an auto-reset event";
}

TEST(SyncTest, SemaphoreCountsUpToItsMaximum) {
  TSLSemaphore s(1, 3);
  EXPECT_EQ(s.Count(), 1);
  // 1 + 2 = 3 lands exactly on the maximum, which is still allowed.
  EXPECT_TRUE(s.Release(2));
  EXPECT_EQ(s.Count(), 3);
  EXPECT_FALSE(s.Release(1)) << "a release beyond the maximum fails";
  EXPECT_EQ(s.Count(), 3) << "and leaves the count as it was";
  EXPECT_FALSE(s.Release(0));
  EXPECT_FALSE(s.Release(-1));
  // Three waits take the count from 3 to 0, so the fourth has to time out. Release(3) then fills
  // it again in one step, and one more is refused.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.WaitFor(0), wrSignaled);
  EXPECT_EQ(s.WaitFor(20), wrTimeout);
  EXPECT_TRUE(s.Release(3));
  EXPECT_FALSE(s.Release(1));

  // A starting count above the maximum is cut down to it: 10 becomes 2.
  TSLSemaphore clamped(10, 2);
  EXPECT_EQ(clamped.Count(), 2);
}

TEST(SyncTest, SemaphoreHandsEachReleaseToOneWaiter) {
  TSLSemaphore s(0, 100000);
  std::atomic<int> taken{0};
  std::vector<std::thread> waiters;
  // Each waiter leaves its loop after two seconds without a count, which is how the threads end
  // and why the test takes at least that long. If one release let two waits through, taken would
  // pass 1000; a lost release would leave it short.
  for (int t = 0; t < 4; ++t)
    waiters.emplace_back([&] {
      while (s.WaitFor(2000) == wrSignaled) ++taken;
    });
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(s.Release());
  for (auto& t : waiters) t.join();
  EXPECT_EQ(taken.load(), 1000);
  EXPECT_EQ(s.Count(), 0);
}

TEST(SyncTest, WaitForAnyReturnsTheFirstSignalledObject) {
  TSLEvent a(false, false), b(true, false);
  TSLSemaphore s(0, 5);
  // 99 is no valid position in the lists below, so it shows whether a wait wrote the index. A
  // timeout must leave it alone.
  size_t index = 99;
  EXPECT_EQ(WaitForAny({&a, &b}, 10, &index), wrTimeout);
  EXPECT_EQ(index, 99u);
  // b is set first, yet index 0 is expected: the position in the list decides, not the order in
  // which the objects were set.
  b.Set();
  a.Set();
  EXPECT_EQ(WaitForAny({&a, &b}, 0, &index), wrSignaled);
  EXPECT_EQ(index, 0u);
  EXPECT_FALSE(a.IsSet()) << "the auto-reset event that ended the wait is reset";
  // The wait before used up a, so now b answers. Being a manual-reset event, b stays set
  // afterwards.
  EXPECT_EQ(WaitForAny({&a, &b}, 0, &index), wrSignaled);
  EXPECT_EQ(index, 1u);
  EXPECT_TRUE(b.IsSet());

  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.Release(2);
  });
  EXPECT_EQ(WaitForAnyObject({&a, &s}, INFINITE_WAIT, &index), wrSignaled);
  EXPECT_EQ(index, 1u);
  // The waiter can wake while Release is still running; after the join the count is settled at 2 -
  // 1 = 1.
  t.join();
  EXPECT_EQ(s.Count(), 1) << "one wait takes one count";
}

// Many setters against waiters that return on other objects: a setter must never touch a
// waiter that has already left (ASan/TSan see it), and no wake-up is lost.
TEST(SyncTest, WaitForAnyUnderConcurrentSetters) {
  // exit stands first in the waiter's list and is manual-reset, so once set it wins over the other
  // two and ends the loop with index 0.
  TSLEvent work(false, false), exit(true, false);
  TSLSemaphore ticks(0, 1000000);
  std::atomic<int> got{0};
  std::thread waiter([&] {
    size_t i = 0;
    while (WaitForAnyObject({&exit, &work, &ticks}, 5000, &i) == wrSignaled && i != 0) ++got;
  });
  std::vector<std::thread> setters;
  for (int t = 0; t < 3; ++t)
    setters.emplace_back([&, t] {
      // Thread 0 sets the event and the other two release the semaphore. The cast drops the result
      // of Release, because both branches must have type void.
      for (int i = 0; i < 2000; ++i) (t == 0) ? work.Set() : void(ticks.Release());
    });
  for (auto& s : setters) s.join();
  while (ticks.Count() > 0 || work.IsSet()) std::this_thread::yield();
  // Set only after the counts and the event have been used up. Earlier, index 0 would win while
  // counts were left, and the checks below would fail.
  exit.Set();
  waiter.join();
  // Two threads release 2000 counts each, which gives 4000. Sets of an event that is already set
  // merge into one, so the work event adds an unknown number and only a lower bound holds.
  EXPECT_GE(got.load(), 4000) << "every semaphore count was taken";
  EXPECT_EQ(ticks.Count(), 0);
}

TEST(SyncTest, CriticalSectionIsRecursive) {
  TSLCriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());
  // Starts as true, so that false afterwards can only come from the other thread's failed attempt.
  // The attempt needs another thread because the owner would simply enter again.
  std::atomic<bool> otherGot{true};
  std::thread([&] { otherGot = cs.TryEnter(); }).join();
  EXPECT_FALSE(otherGot);
  // One Leave for each successful entry: Enter and TryEnter both counted, and the lock is free for
  // others only after the second.
  cs.Leave();
  cs.Leave();
  std::thread([&] {
    otherGot = cs.TryEnter();
    // The thread that entered must also leave, or the section would be destroyed while still held.
    if (otherGot) cs.Leave();
  }).join();
  EXPECT_TRUE(otherGot);
}

// Runs a body given by the test and records, from inside the thread, the name and priority that
// the system reports. The fields have no lock: tests set Body before Start and read the results
// after WaitFor.
class TProbeThread : public TLPThread {
 public:
  using TLPThread::TLPThread;
  // Execute uses Body, OsName and Priority, so the thread must have ended before they are
  // destroyed. The base destructor would run too late for that.
  ~TProbeThread() override {
    Terminate();
    WaitFor();
  }
  std::function<void()> Body;
  std::string OsName;
  int Priority = 0;

 protected:
  void Execute() override {
    OsName = PlatformThreadName();
    Priority = PlatformThreadPriority();
    if (Body) Body();
  }
};

// Whether this process may raise a thread's priority at all, found out without the code
// under test.
bool SystemLetsThreadsRise() {
#if defined(_WIN32)
  return true;  // the highest normal level needs no privilege
#else
  // These are nice values, where a lower number means a higher priority: going from 0 to -1 is a
  // rise. The result of setpriority isn't looked at, since reading the value back tells whether it
  // took effect.
  int before = 0, after = 0;
  // A short-lived thread takes the change, so the thread that runs the tests keeps its own
  // priority.
  std::thread([&] {
    before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), before - 1);
    after = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  }).join();
  return after < before;
#endif
}

class TNamedComponent : public TLPComponent {
 public:
  // The fixed text that a thread name falls back on when the component has no name of its own.
  std::string ClassName() const override { return "TALDSAudioOut"; }
};

TEST(ThreadTest, NamedAfterTheOwnerOrItsClassAndKeptWhole) {
  auto named = MakeComponent<TNamedComponent>();
  named->SetName("ALDSAudioOut1");
  auto unnamed = MakeComponent<TNamedComponent>();
  struct TCase {
    TLPComponent* Owner;
    std::string Expected;
  } cases[] = {{named.get(), "ALDSAudioOut1.TALPlayerThread"}, {unnamed.get(), "TALDSAudioOut.TALPlayerThread"}};
  for (const auto& c : cases) {
    TProbeThread t(c.Owner->ThreadName(".TALPlayerThread"));
    EXPECT_EQ(t.Name(), c.Expected);
    t.Start();
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
    // The whole name where the OS keeps it, its first 15 bytes on Linux.
    const size_t limit = PlatformThreadNameLimit();
    // A limit of 0 means that the system keeps the whole name. With 15,
    // "ALDSAudioOut1.TALPlayerThread" is read back as "ALDSAudioOut1.T".
    EXPECT_EQ(t.OsName, limit ? c.Expected.substr(0, limit) : c.Expected);
  }
}

TEST(ThreadTest, PriorityIsRaisedWhereTheSystemPermits) {
  const bool mayRise = SystemLetsThreadsRise();
  // The baseline comes from a plain std::thread, measured in the same process, so no fixed number
  // is assumed.
  int plain = 0;
  std::thread([&] { plain = PlatformThreadPriority(); }).join();
  TProbeThread high("high", true), normal("normal", false);
  high.Start();
  normal.Start();
  high.WaitFor();
  normal.WaitFor();
  EXPECT_EQ(normal.Priority, plain);
  // Here a greater number is a higher priority, the reverse of the nice values read in
  // SystemLetsThreadsRise.
  if (mayRise)
    EXPECT_GT(high.Priority, plain);
  else
    EXPECT_EQ(high.Priority, plain) << "without the right the priority stays as it is";
}

TEST(ThreadTest, AnExceptionEndsTheThreadNotTheProgram) {
  TProbeThread t("thrower");
  // In a bare std::thread this would end the whole process. TLPThread has to catch it and keep its
  // text for FatalException.
  t.Body = [] { throw std::runtime_error("worker failed"); };
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(t.FatalException(), "worker failed");
}

TEST(ThreadTest, TerminateIsSeenByTheRunningThread) {
  TProbeThread t("loop");
  std::atomic<int> rounds{0};
  t.Body = [&] {
    while (!t.Terminated()) {
      ++rounds;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  t.Start();
  while (rounds == 0) std::this_thread::yield();
  EXPECT_FALSE(t.IsCurrentThread());
  // The body ends only because it polls Terminated. At least one round has passed by now, so the
  // request reaches a loop that is really running.
  t.Terminate();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
}

TEST(OperationListTest, KeepsOrderAndKeepLastOnly) {
  TSLOperationList list;
  TOWOperationPtr a = MakeOperation<TOWStartPumpOperation>(), b = MakeOperation<TOWStopOperation>(),
       c = MakeOperation<TOWClockOperation>();
  // Add returns the number of entries after the addition.
  EXPECT_EQ(list.Add(a), 1);
  EXPECT_EQ(list.Add(b), 2);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.First(), a);
  EXPECT_EQ(list.Count(), 2) << "First leaves the entry in place";
  EXPECT_EQ(list.Extract(), a);
  EXPECT_EQ(list.First(), b);
  EXPECT_EQ(list.Add(c), 2);
  // The list held b and c. With keepLastOnly they are dropped, so a is alone, the result is 1 and
  // the next Extract finds nothing more.
  EXPECT_EQ(list.Add(a, /*keepLastOnly=*/true), 1);
  EXPECT_EQ(list.Extract(), a);
  EXPECT_EQ(list.Extract(), nullptr);
  EXPECT_EQ(list.First(), nullptr);
  list.Add(b);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(OperationListTest, DoesNothingWhileAStopIsPendingOnItsLock) {
  auto owner = MakeComponent<TLPComponent>();
  // The list works under the component's lock instead of one of its own, so a stop on the
  // component also closes the list.
  TSLOperationList list(owner->SharedLock());
  EXPECT_EQ(&list.Lock(), &owner->Lock());
  list.Add(MakeOperation<TOWStartPumpOperation>());
  TSLEvent stopHolds(true, false), letGo(true, false);
  std::thread stopper([&] {
    // The stop lock is held until h goes out of scope, which is after letGo is set. It is taken on
    // a second thread so that this one meets it as an outsider.
    auto h = owner->Lock().StopLock();
    stopHolds.Set();
    letGo.WaitFor();
  });
  ASSERT_EQ(stopHolds.WaitFor(20000), wrSignaled);
  // 0 means refused: the operation isn't stored. Count also says 0, although the pump operation
  // added earlier is still inside.
  EXPECT_EQ(list.Add(MakeOperation<TOWStopOperation>()), 0);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Extract(), nullptr);
  EXPECT_EQ(list.First(), nullptr);
  list.Clear();  // does nothing
  letGo.Set();
  // The stop lock is surely released after the join; before it, Count could still answer 0.
  stopper.join();
  EXPECT_EQ(list.Count(), 1) << "the list kept what it had, and took nothing during the stop";
  EXPECT_TRUE(OperationIs<TOWStartPumpOperation>(list.Extract()));
}

TEST(OperationListTest, ProducerAndConsumerOnTwoThreads) {
  TSLOperationList list;
  constexpr int N = 5000;
  // Filled only by this thread, so it needs no lock. The final check relies on ids that grow in
  // the order of creation: sorted ids mean that the list kept the producer's order.
  std::vector<uint64_t> ids;
  std::thread producer([&] {
    for (int i = 0; i < N; ++i) list.Add(MakeOperation<TOWClockOperation>());
  });
  while (ids.size() < N)
    if (auto op = list.Extract()) ids.push_back(op->Id());
  producer.join();
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

TEST(PersistentTest, SharesItsOwnersLock) {
  auto owner = MakeComponent<TLPComponent>();
  TLPPersistent settings(owner.get());
  EXPECT_EQ(&settings.Lock(), &owner->Lock());
  EXPECT_EQ(settings.GetOwner(), owner.get());
}

}  // namespace
