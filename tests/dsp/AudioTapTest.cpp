// The analysis ring: what is written comes out once, in order, across its wrap; what does
// not fit is dropped and counted; and a writer and a reader on two threads (the audio thread
// and a view) meet no lock and lose nothing but what the ring could not hold.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "dsp/AudioTap.h"

TEST(AudioTapTest, KeepsOrderAcrossTheWrapAndDropsWhatDoesNotFit) {
  TAudioTap tap(100);
  EXPECT_EQ(tap.Capacity(), 128u);  // a power of two
  std::vector<float> in(300), out(300);
  for (size_t i = 0; i < in.size(); ++i) in[i] = float(i);
  float next = 0;
  // Chunks that leave the ring at every offset and cross its end.
  for (size_t round = 0; round < 40; ++round) {
    const size_t n = 1 + (round * 37) % 90;
    tap.Write(in.data() + size_t(next) % 100, n);
    ASSERT_EQ(tap.Available(), n);
    ASSERT_EQ(tap.Read(out.data(), out.size()), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], in[size_t(next) % 100 + i]) << round;
    next += float(n);
  }
  EXPECT_EQ(tap.Dropped(), 0u);

  tap.Write(in.data(), 100);
  tap.Write(in.data() + 100, 50);  // 28 fit
  EXPECT_EQ(tap.Dropped(), 22u);
  ASSERT_EQ(tap.Read(out.data(), 10), 10u);  // a reader may take part of it
  EXPECT_EQ(out[9], 9.0f);
  ASSERT_EQ(tap.Read(out.data(), out.size()), 118u);
  EXPECT_EQ(out[89], 99.0f);
  EXPECT_EQ(out[90], 100.0f);
  EXPECT_EQ(out[117], 127.0f);
  EXPECT_EQ(tap.Read(out.data(), out.size()), 0u);

  EXPECT_EQ(tap.SampleRate(), 0);
  tap.SetSampleRate(22050);
  EXPECT_EQ(tap.SampleRate(), 22050);
}

// A counting stream written in chunks of every size while a reader takes what it finds: the
// reader sees a rising sequence whose gaps are exactly the drops, and read + dropped = written.
TEST(AudioTapTest, AWriterAndAReaderOnTwoThreads) {
  TAudioTap tap(1 << 10);
  constexpr size_t kTotal = 2000000;
  std::atomic<bool> written{false};
  std::thread writer([&] {
    std::mt19937 rng(1);
    std::vector<float> chunk(1500);
    size_t at = 0;
    while (at < kTotal) {
      const size_t n = std::min<size_t>(1 + rng() % chunk.size(), kTotal - at);
      for (size_t i = 0; i < n; ++i) chunk[i] = float(at + i);
      tap.Write(chunk.data(), n);
      at += n;
    }
    written = true;
  });
  std::vector<float> buf(700);
  size_t read = 0;
  double last = -1;
  bool ordered = true;
  for (;;) {
    const bool end = written.load();
    const size_t n = tap.Read(buf.data(), 1 + read % buf.size());
    for (size_t i = 0; i < n; ++i) {
      ordered = ordered && buf[i] > last;  // floats count exactly up to 2^24
      last = buf[i];
    }
    read += n;
    if (end && n == 0) break;
  }
  writer.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(read + tap.Dropped(), kTotal);
  EXPECT_GT(read, 0u);
}
