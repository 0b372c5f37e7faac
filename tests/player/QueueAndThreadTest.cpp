// The sample queue, the notify thread and the capture callback object.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/DSSampleGrabberCB.h"
#include "player/ALDSAudioPlayer.h"
#include "player/MLDSBufferQueue.h"
#include "player/SLNotifyThread.h"
#include "tests/common/TestSupport.h"

namespace {

TEST(BufferQueue, KeepsOrderTimesAndACopyOfTheBytes) {
  TMLDSBufferQueue queue;
  EXPECT_FALSE(queue.HasEntries());
  EXPECT_EQ(queue.Pop(), nullptr);
  std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  queue.Push(10, 20, data.data(), 5);
  data[0] = 99;  // the queue holds its own copy
  queue.Push(20, 30, data.data(), 3);
  queue.Push(30, 40, nullptr, 0);
  EXPECT_TRUE(queue.HasEntries());
  TMLDSBufferEntry* a = queue.Pop();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->StartTime, 10);
  EXPECT_EQ(a->EndTime, 20);
  ASSERT_EQ(a->Length, 5u);
  EXPECT_EQ(a->Data()[0], 1);
  EXPECT_EQ(a->Data()[4], 5);
  TMLDSBufferEntry* b = queue.Pop();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Length, 3u);
  EXPECT_EQ(b->Data()[0], 99);
  TMLDSBufferEntry* c = queue.Pop();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Length, 0u);
  EXPECT_FALSE(queue.HasEntries());
  TMLDSBufferQueue::FreeEntry(a);
  TMLDSBufferQueue::FreeEntry(b);
  TMLDSBufferQueue::FreeEntry(c);
  // After emptying, the tail is gone too: a new entry is the head again.
  queue.Push(1, 2, data.data(), 1);
  queue.Push(3, 4, data.data(), 1);
  queue.Clear();
  EXPECT_FALSE(queue.HasEntries());
  queue.Push(5, 6, data.data(), 1);
  TMLDSBufferEntry* d = queue.Pop();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->StartTime, 5);
  TMLDSBufferQueue::FreeEntry(d);
}

TEST(BufferQueue, ConcurrentProducerAndConsumerLoseNothing) {
  // The consumer frees what it took, or hands it back for the producer to reuse.
  for (const bool recycle : {false, true}) {
    SCOPED_TRACE(recycle ? "recycled" : "freed");
    TMLDSBufferQueue queue;
    constexpr int N = 20000;
    std::thread producer([&] {
      for (int i = 0; i < N; ++i) queue.Push(i, i + 1, &i, sizeof i);
    });
    int expected = 0;
    while (expected < N) {
      if (TMLDSBufferEntry* e = queue.Pop()) {
        int v;
        std::memcpy(&v, e->Data(), sizeof v);
        ASSERT_EQ(v, expected);
        ASSERT_EQ(e->StartTime, expected);
        ++expected;
        if (recycle)
          queue.Recycle(e);
        else
          TMLDSBufferQueue::FreeEntry(e);
      }
    }
    producer.join();
    EXPECT_FALSE(queue.HasEntries());
  }
}

TEST(BufferQueue, HandedBackEntriesAreReusedWhereTheyFit) {
  TMLDSBufferQueue queue;
  const std::vector<uint8_t> block(4608, 7), shorter(100, 9), longer(5000, 3);
  queue.Push(0, 1, block.data(), static_cast<uint32_t>(block.size()));
  TMLDSBufferEntry* a = queue.Pop();
  queue.Recycle(a);
  queue.Push(10, 20, shorter.data(), static_cast<uint32_t>(shorter.size()));
  TMLDSBufferEntry* b = queue.Pop();
  ASSERT_EQ(b, a) << "a shorter sample fits into the kept entry";
  EXPECT_EQ(b->Length, 100u);
  EXPECT_EQ(b->StartTime, 10);
  EXPECT_EQ(b->EndTime, 20);
  EXPECT_EQ(std::memcmp(b->Data(), shorter.data(), shorter.size()), 0);
  queue.Recycle(b);
  queue.Push(20, 30, longer.data(), static_cast<uint32_t>(longer.size()));
  TMLDSBufferEntry* c = queue.Pop();
  ASSERT_NE(c, b) << "a longer sample does not fit: it gets an entry of its own";
  EXPECT_EQ(c->Length, 5000u);
  EXPECT_EQ(std::memcmp(c->Data(), longer.data(), longer.size()), 0);
  TMLDSBufferQueue::FreeEntry(c);
  // More entries handed back than are kept: the rest are freed (the sanitizer builds see a
  // leak or a double free), and the kept ones go with the queue.
  std::vector<TMLDSBufferEntry*> many;
  for (int i = 0; i < TMLDSBufferQueue::KeptEntries + 3; ++i) {
    queue.Push(i, i + 1, block.data(), static_cast<uint32_t>(block.size()));
    many.push_back(queue.Pop());
  }
  for (TMLDSBufferEntry* e : many) queue.Recycle(e);
  queue.Push(5, 6, block.data(), 8);
  EXPECT_TRUE(queue.HasEntries());
}

// The thread calls its handler once per signal, is named after its owner, and ends on
// Shutdown without calling the handler again; signals beyond the maximum are dropped.
TEST(NotifyThread, OneCallPerSignalAndCleanShutdown) {
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  TSLEvent gate(true, false);
  auto thread = std::make_unique<TSLNotifyThread>("player1", [&] {
    inside = true;
    gate.WaitFor();
    ++calls;
  });
  EXPECT_EQ(thread->Name(), "player1.TSLNotifyThread");
  // One wake-up holds the thread in its handler; then the semaphore fills to its maximum.
  thread->Signal();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return inside.load(); }, 5000));
  for (int i = 0; i < TSLNotifyThread::MaxSignals + 50; ++i) thread->Signal();
  EXPECT_EQ(thread->PendingSignals(), TSLNotifyThread::MaxSignals);
  gate.Set();
  const int expected = TSLNotifyThread::MaxSignals + 1;
  ASSERT_TRUE(testsupport::PumpUntil([&] { return calls.load() >= expected; }, 5000));
  testsupport::PumpFor(50);
  EXPECT_EQ(calls.load(), expected);
  thread->Shutdown();
  EXPECT_TRUE(thread->Finished());
  thread->Signal();
  EXPECT_EQ(calls.load(), expected);
}

struct TCaptured {
  int Calls = 0;
  double Time = -1;
  GstBuffer* Sample = nullptr;
};
TCaptured Captured;
void Capture(TALDSAudioPlayer* player, double time, GstBuffer* sample) {
  EXPECT_EQ(player, reinterpret_cast<TALDSAudioPlayer*>(&Captured));
  ++Captured.Calls;
  Captured.Time = time;
  Captured.Sample = sample;
}

TEST(SampleGrabberCB, InterfacesAndForwarding) {
  auto* player = reinterpret_cast<TALDSAudioPlayer*>(&Captured);
  TDSSampleGrabberCB cb(player, &Capture);
  void* object = nullptr;
  EXPECT_EQ(cb.QueryInterface(IID_ISampleGrabberCB, &object), S_OK);
  EXPECT_EQ(object, &cb);
  EXPECT_EQ(cb.QueryInterface(IID_IUnknown, &object), S_OK);
  EXPECT_EQ(cb.QueryInterface(TGUID{1, 2, 3, {}}, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(cb.AddRef(), 2u);
  EXPECT_EQ(cb.Release(), 1u);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 16, nullptr);
  EXPECT_EQ(cb.SampleCB(1.5, buffer), S_OK);
  EXPECT_EQ(Captured.Calls, 1);
  EXPECT_EQ(Captured.Time, 1.5);
  EXPECT_EQ(Captured.Sample, buffer);
  EXPECT_EQ(cb.BufferCB(0, nullptr, 0), S_OK);
  EXPECT_EQ(Captured.Calls, 1);
  TDSSampleGrabberCB none(player, nullptr);
  EXPECT_EQ(none.SampleCB(2.0, buffer), S_OK);
  EXPECT_EQ(Captured.Calls, 1);
  gst_buffer_unref(buffer);
}

}  // namespace
