// The main-thread notifier (message 0x8600 to the process-wide hidden window) and the
// message window it uses.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <new>
#include <thread>

#include "framework/SLMainThreadNotify.h"
#include "framework/SLMessageWindow.h"
#include "tests/common/TestSupport.h"

namespace {

using testsupport::PumpFor;
using testsupport::PumpUntil;

TEST(MainThreadNotifyTest, PostFromAWorkerRunsTheCallbackOnTheMainThread) {
  ASSERT_TRUE(IsMainThread());
  // Runs is atomic because the wait below reads it as a condition, and ranOn is written before the
  // count goes up, so a count of 2 means ranOn is set.
  std::atomic<int> runs{0};
  std::thread::id ranOn;
  TSLMainThreadNotify notify([&] {
    ranOn = std::this_thread::get_id();
    ++runs;
  });
  std::thread worker([&] {
    EXPECT_FALSE(IsMainThread());
    notify.Post();
    notify.Post();
  });
  // Both posts are made by the time join returns, so the zero below shows that they were queued,
  // not that the worker was late.
  worker.join();
  EXPECT_EQ(runs.load(), 0) << "nothing runs before the main thread handles its messages";
  // Two posts must give two runs: pending posts are not merged into one.
  ASSERT_TRUE(PumpUntil([&] { return runs == 2; }, 10000));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(MainThreadNotifyTest, OnTheMainThreadWithoutForceTheCallbackRunsAtOnce) {
  int runs = 0;
  TSLMainThreadNotify notify([&] { ++runs; });
  // Without force the callback runs inside Post, so runs is 1 with no pumping. The forced post
  // leaves it at 1 until the loop brings it to 2.
  notify.Post(false);
  EXPECT_EQ(runs, 1);
  notify.Post(true);
  EXPECT_EQ(runs, 1) << "a forced post waits for the message loop";
  ASSERT_TRUE(PumpUntil([&] { return runs == 2; }, 10000));
}

TEST(MainThreadNotifyTest, AMessageThatOutlivesItsNotifierIsIgnored) {
  std::atomic<int> runs{0};
  TSLMainThreadNotify keeper([] {});  // keeps the hidden window alive
  auto notify = std::make_unique<TSLMainThreadNotify>([&] { ++runs; });
  std::thread([&] { notify->Post(); }).join();
  // The message is still queued here, so pumping has to dispatch it without reaching the destroyed
  // notifier.
  notify.reset();
  // Something that must not happen gives no condition to wait for, so this pumps for a fixed time.
  PumpFor(100);
  EXPECT_EQ(runs.load(), 0);
}

TEST(MainThreadNotifyTest, ALaterNotifierAtTheSameAddressIgnoresTheOldMessage) {
  TSLMainThreadNotify keeper([] {});
  // Building both notifiers in one aligned buffer guarantees the same address; with heap
  // allocations, reuse would be left to chance.
  alignas(TSLMainThreadNotify) unsigned char storage[sizeof(TSLMainThreadNotify)];
  std::atomic<int> oldRuns{0}, newRuns{0};
  auto* first = new (storage) TSLMainThreadNotify([&] { ++oldRuns; });
  std::thread([&] { first->Post(); }).join();
  // Placement new needs an explicit destructor call, and the buffer stays usable for the second
  // object.
  first->~TSLMainThreadNotify();
  auto* second = new (storage) TSLMainThreadNotify([&] { ++newRuns; });
  PumpFor(100);
  EXPECT_EQ(oldRuns.load(), 0);
  EXPECT_EQ(newRuns.load(), 0) << "the old message reached the new notifier";
  // A fresh post shows that the second notifier does work, so the zero above is not just a dead
  // notifier.
  std::thread([&] { second->Post(); }).join();
  EXPECT_TRUE(PumpUntil([&] { return newRuns == 1; }, 10000));
  second->~TSLMainThreadNotify();
}

TEST(MainThreadNotifyTest, TheWindowNodeLivesFromTheFirstNotifierToTheLast) {
  ASSERT_FALSE(TSLMainWindowNode::Exists());
  {
    auto a = std::make_unique<TSLMainThreadNotify>([] {});
    EXPECT_TRUE(TSLMainWindowNode::Exists());
    {
      TSLMainThreadNotify b([] {});
      // The older notifier goes first, so the node must live by how many notifiers are left and
      // not by which one made it.
      a.reset();
      EXPECT_TRUE(TSLMainWindowNode::Exists()) << "one notifier is left";
    }
    EXPECT_FALSE(TSLMainWindowNode::Exists());
  }
  // Made and destroyed on a worker thread, a notifier still posts to the main thread.
  std::atomic<int> runs{0};
  std::thread([&] {
    TSLMainThreadNotify worker([&] { ++runs; });
    worker.Post();
  }).join();
  EXPECT_FALSE(TSLMainWindowNode::Exists());
  PumpFor(100);
  EXPECT_EQ(runs.load(), 0) << "its message outlived it";
  // If the pump times out, giveUp lets the worker leave its loop; otherwise the join would hang.
  std::atomic<bool> giveUp{false};
  std::thread alive([&] {
    // The notifier dies when the thread function ends, so after the join no notifier is left and
    // the node must be gone.
    auto n = std::make_unique<TSLMainThreadNotify>([&] { ++runs; });
    n->Post();
    // Keep it alive until the main thread has run the callback.
    while (runs == 0 && !giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_TRUE(PumpUntil([&] { return runs == 1; }, 10000));
  giveUp = true;
  alive.join();
  EXPECT_FALSE(TSLMainWindowNode::Exists());
  PumpFor(20);  // lets the window made on the worker be deleted on the main thread
}

TEST(MessageWindowTest, PostedMessagesArriveInOrderOnTheMainThread) {
  std::vector<TSLMessage> got;
  TSLMessageWindow window([&](const TSLMessage& m) {
    EXPECT_TRUE(IsMainThread());
    got.push_back(m);
  });
  // The worker has finished before pumping starts and the handler runs on the main thread, so got
  // needs no lock.
  std::thread([&] {
    window.PostMessage(0x8003, 1, -1);
    window.PostMessage(0x8004, 2, 0);
    window.PostMessage(0x8005, 3, 7);
  }).join();
  ASSERT_TRUE(PumpUntil([&] { return got.size() == 3; }, 10000));
  EXPECT_EQ(got[0].Msg, 0x8003u);
  EXPECT_EQ(got[0].LParam, -1);
  EXPECT_EQ(got[1].Msg, 0x8004u);
  EXPECT_EQ(got[2].WParam, 3u);
  // There is no pumping between this call and the check, so the size can go from 3 to 4 just
  // because SendMessage runs the handler before it returns.
  window.SendMessage(0x8001, 9, 9);
  ASSERT_EQ(got.size(), 4u) << "a sent message is handled at once";
}

TEST(MessageWindowTest, MessagesPendingWhenTheWindowGoesAwayAreDropped) {
  int got = 0;
  auto window = std::make_unique<TSLMessageWindow>([&](const TSLMessage&) { ++got; });
  window->PostMessage(0x8001);
  window.reset();
  PumpFor(50);
  EXPECT_EQ(got, 0);
}

}  // namespace
