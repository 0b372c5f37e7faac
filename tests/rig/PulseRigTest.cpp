// Self-check of the sound rig that the other tests rely on: the private daemon's sinks, a
// recording of what reaches a sink, and taking the server away and back.
#include "tests/common/PulseRig.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

using namespace testsupport;

namespace {

// Skips each test unless a sound server can be reached, so a machine without the rig reports skips
// instead of failures. The tests share that one server and the sinks on it, so a test that changes
// the default sink or stops the server has to put things back before it ends.
class PulseRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "PULSE_SERVER is not set (run through scripts/test)";
    // PulseAvailable() also revives a killed server, as the last test checks, so this is more than
    // a passive query.
    if (!PulseAvailable()) GTEST_SKIP() << "the sound server at PULSE_SERVER does not answer";
  }
};

TEST_F(PulseRigTest, TheTwoNullSinksShareOneDescriptionAndTheFirstIsDefault) {
  auto sinks = PulseSinks();
  // The iterators returned point into sinks, so a missing name gives sinks.end() and must be ruled
  // out before any dereference.
  auto find = [&](const std::string& name) {
    return std::find_if(sinks.begin(), sinks.end(), [&](const PulseSink& s) { return s.name == name; });
  };
  auto a = find("bandstop_a");
  auto b = find("bandstop_b");
  ASSERT_NE(a, sinks.end());
  ASSERT_NE(b, sinks.end());
  EXPECT_EQ(a->description, "BandstopNull");
  EXPECT_EQ(b->description, a->description);
  EXPECT_EQ(a->monitor, "bandstop_a.monitor");
  EXPECT_EQ(MonitorOf("bandstop_b"), "bandstop_b.monitor");
  EXPECT_GE(a->ownerModule, 0);
  EXPECT_EQ(DefaultSink(), "bandstop_a");
  EXPECT_EQ(MonitorOf("no_such_sink"), "");
}

TEST_F(PulseRigTest, ToneOnTheDefaultSinkIsRecordedAndTheOtherSinkStaysSilent) {
  const std::string dir = ScratchDir();
  ToneSpec tones;
  tones.frequencies = {1000.0};
  tones.seconds = 1.5;
  tones.amplitude = 0.25;
  const std::string tone = MakeWav(dir + "/rig-tone.wav", tones);

  Recorder recA(MonitorOf("bandstop_a"), dir + "/rig-a.wav");
  Recorder recB(MonitorOf("bandstop_b"), dir + "/rig-b.wav");
  // Both recorders run before playback begins; starting them later could cut off the head of the
  // tone.
  ASSERT_TRUE(recA.Start()) << recA.Error();
  ASSERT_TRUE(recB.Start()) << recB.Error();
  ASSERT_EQ(RunArgs({"paplay", tone}), 0) << "paplay failed";
  // Gives the last of the audio time to reach the recordings after paplay has returned.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  WavData a = recA.Samples();
  WavData b = recB.Samples();

  ASSERT_EQ(a.rate, 44100);
  ASSERT_EQ(a.channels, 2);
  const auto monoA = MonoSamples(a);
  const double seconds = static_cast<double>(monoA.size()) / a.rate;
  EXPECT_GE(seconds, tones.seconds * 0.9) << "the recording lost part of the tone";
  // Only the tone's own stretch counts: cut the recording to its loud part.
  auto first = std::find_if(monoA.begin(), monoA.end(), [](double v) { return std::abs(v) > 0.05; });
  // base() turns the reverse iterator into one past the last loud sample, so [first, last)
  // includes that sample. If nothing exceeds 0.05, first is end() and last is begin(), and the
  // assertion below fails.
  auto last = std::find_if(monoA.rbegin(), monoA.rend(), [](double v) { return std::abs(v) > 0.05; }).base();
  ASSERT_LT(first, last) << "nothing loud reached bandstop_a";
  std::vector<double> body(first, last);
  EXPECT_NEAR(static_cast<double>(body.size()) / a.rate, tones.seconds, 0.1);
  // An amplitude of 0.25 gives 20 * log10(0.25), about -12.04 dB, so the 2500 Hz check below
  // demands less than about -62.04 dB.
  const double expectedDb = 20.0 * std::log10(tones.amplitude);
  EXPECT_NEAR(ToneLevelDb(body, a.rate, 1000.0), expectedDb, 1.0);
  EXPECT_LT(ToneLevelDb(body, a.rate, 2500.0), expectedDb - 50.0) << "the recording is not a clean 1 kHz tone";
  EXPECT_NEAR(RmsDb(body), expectedDb, 1.0);

  // The other sink heard nothing: either no data at all or digital silence.
  EXPECT_LT(RmsDb(MonoSamples(b)), -90.0);
}

TEST_F(PulseRigTest, NullSinksLoadUnloadAndBecomeDefault) {
  const int module = LoadNullSink("bandstop_rig_extra", "Rig Extra");
  ASSERT_GE(module, 0);
  auto sinks = PulseSinks();
  auto it = std::find_if(sinks.begin(), sinks.end(), [](const PulseSink& s) { return s.name == "bandstop_rig_extra"; });
  ASSERT_NE(it, sinks.end());
  EXPECT_EQ(it->description, "Rig Extra");
  EXPECT_EQ(it->ownerModule, module);

  ASSERT_TRUE(SetDefaultSink("bandstop_rig_extra"));
  EXPECT_EQ(DefaultSink(), "bandstop_rig_extra");
  // The default goes back to bandstop_a before the extra sink is unloaded, because other tests
  // expect bandstop_a as the default.
  ASSERT_TRUE(SetDefaultSink("bandstop_a"));
  EXPECT_EQ(DefaultSink(), "bandstop_a");

  EXPECT_TRUE(UnloadSink("bandstop_rig_extra"));
  EXPECT_EQ(MonitorOf("bandstop_rig_extra"), "");
  // The sink is already gone, so a second unload must report failure.
  EXPECT_FALSE(UnloadSink("bandstop_rig_extra"));
  EXPECT_FALSE(SetDefaultSink("no_such_sink"));
}

TEST_F(PulseRigTest, KilledServerComesBackWithItsSinks) {
  if (!std::getenv("BANDSTOP_PULSE_KILL") || !std::getenv("BANDSTOP_PULSE_START"))
    GTEST_SKIP() << "the test script exported no kill and start commands";
  ASSERT_TRUE(KillPulse());
  // PulseAnswers() only probes. PulseAvailable() here would bring the server back and spoil the
  // checks that follow.
  EXPECT_FALSE(PulseAnswers());
  EXPECT_TRUE(PulseSinks().empty());
  Recorder rec("bandstop_a.monitor", ScratchDir() + "/rig-dead.wav");
  EXPECT_FALSE(rec.Start(1000)) << "recording started without a server";

  ASSERT_TRUE(RestartPulse());
  EXPECT_TRUE(PulseAnswers());
  EXPECT_EQ(DefaultSink(), "bandstop_a");
  EXPECT_EQ(MonitorOf("bandstop_b"), "bandstop_b.monitor");

  // A killed server also comes back by itself through PulseAvailable().
  ASSERT_TRUE(KillPulse());
  // Recovery happens inside this call, without RestartPulse(), and leaves a running server behind.
  EXPECT_TRUE(PulseAvailable());
  EXPECT_EQ(DefaultSink(), "bandstop_a");
}

}  // namespace
