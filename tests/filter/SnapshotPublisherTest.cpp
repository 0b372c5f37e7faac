// The hand-over of the design in use from the audio thread to readers on other threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "filter/SnapshotPublisher.h"

namespace {

std::shared_ptr<TFilterSnapshot> Design(uint64_t serial) {
  auto s = std::make_shared<TFilterSnapshot>();
  s->Serial = serial;
  s->Taps.assign(serial % 50 + 1, static_cast<double>(serial));
  s->SampleRate = 44100;
  return s;
}

TEST(SnapshotPublisher, ReadersSeeTheLastDesignUntilItIsWithdrawn) {
  TSnapshotPublisher publisher;
  TFilterSnapshot s;
  EXPECT_FALSE(publisher.Read(s)) << "nothing before the first design";
  publisher.Publish(Design(3));
  ASSERT_TRUE(publisher.Read(s));
  EXPECT_EQ(s.Serial, 3u);
  EXPECT_EQ(s.Taps.size(), 4u);
  publisher.Publish(Design(4));
  ASSERT_TRUE(publisher.Read(s));
  EXPECT_EQ(s.Serial, 4u);
  publisher.Withdraw();
  EXPECT_FALSE(publisher.Read(s)) << "no stream is being filtered";
  publisher.Offer();
  EXPECT_FALSE(publisher.Read(s)) << "a withdrawn design is not offered again";
  publisher.Publish(Design(9));
  ASSERT_TRUE(publisher.Read(s));
  EXPECT_EQ(s.Serial, 9u);
}

// A reader copying all the time never sees a torn or an older design, and the last one
// reaches it once the audio thread offers it again.
TEST(SnapshotPublisher, ConcurrentReadersSeeWholeDesignsInOrder) {
  TSnapshotPublisher publisher;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    uint64_t last = 0;
    TFilterSnapshot s;
    while (!done.load()) {
      if (!publisher.Read(s)) continue;
      const bool whole = s.Taps.size() == s.Serial % 50 + 1 &&
                         std::all_of(s.Taps.begin(), s.Taps.end(), [&](double t) { return t == double(s.Serial); });
      if (!whole || s.Serial < last) ++bad;
      last = s.Serial;
    }
  });
  constexpr uint64_t kDesigns = 20000;
  for (uint64_t i = 1; i <= kDesigns; ++i) {
    publisher.Publish(Design(i));
    publisher.Offer();
  }
  done.store(true);
  reader.join();
  publisher.Offer();  // no reader now: whatever still waited is taken
  TFilterSnapshot s;
  ASSERT_TRUE(publisher.Read(s));
  EXPECT_EQ(s.Serial, kDesigns);
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
