// The output's start against the private sound server: once the prefill has started the
// renderer, it takes the audio in real time, so a source that sends in real time finds the
// queue near the prefill and every change it makes is heard about a prefill later.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "output/ALDSAudioOut.h"
#include "tests/common/PulseRig.h"
#include "tests/common/OutputFixture.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrames = 1152;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

struct TSample {
  double at;       // seconds since the first block
  int queued;      // blocks waiting in the output
  double handed;   // seconds of audio handed to the renderer
  double heard;    // seconds recorded from the sink's monitor
};

class OutputStartTest : public TOutputFixture {
 protected:
  // Sends `seconds` of tone the way a real-time upstream does: the first blocks at once up to
  // a little more than the prefill, then each block when its time has come. Samples the
  // output every 100 ms.
  std::vector<TSample> PlayInRealTime(double seconds, Recorder& rec) {
    const double block = double(kFrames) / kRate;
    const double lead = out->PrefillInterval() / 1000.0 + block;
    const int total = static_cast<int>(seconds / block);
    std::vector<TSample> samples;
    const auto t0 = Clock::now();
    double nextSample = 0.0;
    int sent = 0;
    while (sent < total || Seconds(t0) < seconds) {
      const double now = Seconds(t0);
      while (sent < total && sent * block < now + lead) {
        src->SendBlock(src->ToneBlock(kFrames, 1000));
        ++sent;
      }
      if (now >= nextSample) {
        samples.push_back({now, out->BufferQueueCount(), double(out->StreamTime()) / 1e7,
                           double(rec.RecordedBytes()) / (4.0 * kRate)});
        nextSample += 0.1;
      }
      PumpFor(2);
    }
    return samples;
  }
};

}  // namespace

TEST_F(OutputStartTest, AfterThePrefillTheQueueStaysNearItAndTheRendererKeepsUp) {
  out->AudioOutputDevice().SetDeviceName("BandstopNull (2)");
  Recorder rec(MonitorOf("bandstop_b"), ScratchDir() + "/start-bandstop_b.wav");
  ASSERT_TRUE(rec.Start());
  src->Start(MakePcmFormat(kRate, 16, 2, 3));
  const std::vector<TSample> samples = PlayInRealTime(3.0, rec);
  src->Stop();
  rec.Stop();

  std::printf("   t(s)  queued  handed(s)  heard(s)\n");
  for (const auto& s : samples) std::printf("  %5.2f  %6d  %9.3f  %8.3f\n", s.at, s.queued, s.handed, s.heard);

  // The prefill is a little over 300 ms, 12 blocks of 26 ms. The renderer takes its own
  // buffer (about 200 ms) and the source one more piece: after the first second the queue
  // holds the prefill less what the renderer took, never more than the prefill and a few
  // blocks (a slow sanitizer build included). A sink that starts a second late grew it to
  // 35-70 blocks, and it stayed there.
  const int prefillBlocks = static_cast<int>(out->PrefillInterval() * kRate / 1000 / kFrames) + 1;
  int worst = 0;
  double worstAt = 0;
  for (const auto& s : samples)
    if (s.at >= 1.0 && s.queued > worst) {
      worst = s.queued;
      worstAt = s.at;
    }
  std::printf("largest queue after 1 s: %d blocks at %.2f s (prefill %d blocks)\n", worst, worstAt, prefillBlocks);
  EXPECT_LE(worst, prefillBlocks + 6) << "the renderer fell behind a real-time source after its start";

  // And the sink plays from the start: what reached its monitor trails the clock by no more
  // than the prefill and the renderer's buffer (a late start left it at 0 for over a second).
  for (const auto& s : samples)
    if (s.at >= 1.0) {
      EXPECT_GT(s.heard, s.at - 0.7) << "at " << s.at << " s";
    }
}
