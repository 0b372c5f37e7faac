// The unfiltered sound in deep-notch mode. The deep filter's output lags the input by half
// its length (50 ms), so the sound heard while the filter is disabled, and the dry side of
// every switch, is the input delayed as much: a switch of Enabled cross-fades two aligned
// versions of the music, nothing is repeated or skipped, and the end of a file is still
// played out while disabled. A switch of the mode itself changes that delay; the change is
// faded, never a jump. At every rate MP3 files have, mono and stereo.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <string>

#include "filter/DeepNotchDesign.h"
#include "tests/filter/BandChain.h"

using namespace filterrig;

namespace {

constexpr double kPi = std::numbers::pi;
const uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

// The deep filter's delay at a rate: half the cap's length.
size_t DeepDelay(uint32_t rate) { return (DeepNotchMaxTaps(rate) - 1) / 2; }

// A tone (each channel with its own phase), optionally with noise on it: in the pass band of
// every design at every rate, and loud enough that every sample tells one delay from another.
std::vector<int64_t> Signal(size_t frames, int channels, uint32_t rate, double freq, double amplitude, double noise,
                            unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-noise, noise);
  std::vector<int64_t> s(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (int ch = 0; ch < channels; ++ch)
      s[i * channels + ch] = std::llround(amplitude * std::sin(2 * kPi * freq * double(i) / rate + 0.9 * ch) +
                                          (noise > 0 ? u(rng) : 0.0));
  return s;
}

// Sample (frame n, channel ch) of a version of the input: a value, or a reason it cannot be had.
using TVersion = std::function<double(size_t n, int ch)>;

TVersion DelayedBy(const std::vector<int64_t>& input, int channels, size_t delay) {
  return [&input, channels, delay](size_t n, int ch) {
    return n < delay ? 0.0 : double(input[(n - delay) * channels + ch]);
  };
}

// The filter's exact response (before rounding), for the frames a test looks at.
TVersion FilteredBy(const std::vector<int64_t>& input, int channels, const std::vector<double>& taps) {
  return [&input, channels, taps](size_t n, int ch) {
    double y = 0;
    for (size_t k = 0; k < taps.size() && k <= n; ++k) y += taps[k] * double(input[(n - k) * channels + ch]);
    return std::clamp(y, -32767.0, 32767.0);
  };
}

// Every sample of frames [from, to) is within one step of the version.
void ExpectFollows(const std::vector<int64_t>& out, int channels, size_t from, size_t to, const TVersion& v,
                   const std::string& what) {
  ASSERT_LE(to * channels, out.size()) << what;
  int off = 0;
  for (size_t n = from; n < to; ++n)
    for (int ch = 0; ch < channels; ++ch) {
      const double want = v(n, ch), got = double(out[n * channels + ch]);
      if (std::fabs(got - want) <= 1.0) continue;
      if (++off <= 5) ADD_FAILURE() << what << ": frame " << n << " ch " << ch << " is " << got << ", expected " << want;
    }
  EXPECT_EQ(off, 0) << what;
}

// Frames [from, to) are the input delayed by delay, byte for byte.
void ExpectDelayedExactly(const std::vector<int64_t>& out, const std::vector<int64_t>& input, int channels, size_t from,
                          size_t to, size_t delay, const std::string& what) {
  ASSERT_LE(to * channels, out.size()) << what;
  int off = 0;
  for (size_t n = from; n < to; ++n)
    for (int ch = 0; ch < channels; ++ch) {
      const int64_t want = n < delay ? 0 : input[(n - delay) * channels + ch];
      if (out[n * channels + ch] == want) continue;
      if (++off <= 5)
        ADD_FAILURE() << what << ": frame " << n << " ch " << ch << " is " << out[n * channels + ch] << ", expected "
                      << want << " (the input " << delay << " frames earlier)";
    }
  EXPECT_EQ(off, 0) << what;
}

// Every sample of frames [from, to) lies between two versions (within one step): a fade from
// one to the other, with nothing else in it (no third sound, no jump beyond either).
void ExpectBetween(const std::vector<int64_t>& out, int channels, size_t from, size_t to, const TVersion& a,
                   const TVersion& b, const std::string& what) {
  ASSERT_LE(to * channels, out.size()) << what;
  int off = 0;
  for (size_t n = from; n < to; ++n)
    for (int ch = 0; ch < channels; ++ch) {
      const double va = a(n, ch), vb = b(n, ch), got = double(out[n * channels + ch]);
      if (got >= std::min(va, vb) - 1.0 && got <= std::max(va, vb) + 1.0) continue;
      if (++off <= 5)
        ADD_FAILURE() << what << ": frame " << n << " ch " << ch << " is " << got << ", outside " << va << " .. " << vb;
    }
  EXPECT_EQ(off, 0) << what;
}

// The largest second difference of one channel from frame `from` on.
double LargestCurvature(const std::vector<int64_t>& s, int channels, int ch, size_t from) {
  double largest = 0;
  const size_t frames = s.size() / channels;
  for (size_t i = std::max<size_t>(from, 1); i + 1 < frames; ++i)
    largest = std::max(largest, double(std::llabs(s[(i + 1) * channels + ch] - 2 * s[i * channels + ch] +
                                                  s[(i - 1) * channels + ch])));
  return largest;
}

// The largest second difference a raised-cosine fade of `ramp` frames between two versions of
// a tone (each no louder than amplitude * peak) can have.
double FadeCurvature(double freq, double amplitude, uint32_t rate, uint32_t ramp, double peak) {
  const double w = 2 * kPi * freq / rate;
  return peak * amplitude * w * w + 2 * (kPi / (2.0 * ramp)) * 2 * peak * amplitude * w +
         kPi * kPi / (2.0 * ramp * ramp) * 2 * peak * amplitude + 2;
}

struct TFormat {
  uint32_t Rate;
  int Channels;
};

std::vector<TFormat> AllFormats() {
  std::vector<TFormat> all;
  for (uint32_t rate : kRates)
    for (int channels : {1, 2}) all.push_back({rate, channels});
  return all;
}

std::string FormatName(uint32_t rate, int channels) {
  return std::to_string(rate) + (channels == 1 ? "_mono" : "_stereo");
}

// The frame at or after `frame` where a block starts.
size_t BlockStart(size_t frame, size_t block) { return (frame + block - 1) / block * block; }

}  // namespace

// ---- Enabled switched in deep mode ----

// Enabled off and on again while the deep notch plays noise on a tone: before the switch the
// output is the deep filter's, after the ramp off it is the input delayed by the filter's
// delay byte for byte, and during each ramp every sample lies between the delayed input and
// the filtered sound of the same moment. An undelayed dry sound would differ from both by
// the noise: 50 ms repeated at the switch off, skipped at the switch on.
class DeepEnabledSwitchTest : public ::testing::TestWithParam<TFormat> {};

TEST_P(DeepEnabledSwitchTest, CrossFadesTheDelayedInputAndTheFilteredSound) {
  const auto [rate, channels] = GetParam();
  TChain chain(16, channels, rate);
  chain.Band->SetDeepNotch(true);
  chain.Start();
  const auto taps = chain.Band->CurrentTaps();
  const size_t delay = DeepDelay(rate), block = 512;
  ASSERT_EQ(taps.size(), 2 * delay + 1);
  ASSERT_EQ(delay, rate / 20) << "50 ms";
  const uint32_t ramp = chain.Band->RampFrames();
  ASSERT_LE(ramp, block);
  const size_t frames = 12 * delay;
  const auto input = Signal(frames, channels, rate, 300, 9000, 3000, rate + channels);
  const TVersion dry = DelayedBy(input, channels, delay), wet = FilteredBy(input, channels, taps);

  const size_t off = BlockStart(4 * delay, block);
  SendRange(chain, input, 0, off, block);
  chain.Band->SetEnabled(false);
  chain.SendFrames(input, off, block);  // a switch is a ramp inside the next block
  const size_t offDone = SendUntilSettled(chain, input, off + block, block);
  const size_t on = BlockStart(offDone + 3 * delay, block);
  SendRange(chain, input, offDone, on, block);
  chain.Band->SetEnabled(true);
  chain.SendFrames(input, on, block);
  const size_t onDone = SendUntilSettled(chain, input, on + block, block);
  ASSERT_EQ(offDone, off + block) << "one ramp, within the switch's block";
  ASSERT_EQ(onDone, on + block) << "filtering resumes at once: History holds all the new states need";
  SendRange(chain, input, onDone, frames, block);
  const auto out = chain.Output();
  ASSERT_EQ(out.size(), input.size());

  ExpectFollows(out, channels, off - block, off, wet, "filtered before the switch off");
  ExpectBetween(out, channels, off, off + ramp, wet, dry, "the ramp off");
  ExpectDelayedExactly(out, input, channels, off + ramp, on, delay, "disabled: the input, delayed");
  ExpectBetween(out, channels, on, on + ramp, dry, wet, "the ramp on");
  ExpectFollows(out, channels, on + ramp, on + ramp + block, wet, "filtered again");
}

INSTANTIATE_TEST_SUITE_P(Formats, DeepEnabledSwitchTest, ::testing::ValuesIn(AllFormats()),
                         [](const auto& info) { return FormatName(info.param.Rate, info.param.Channels); });

// ---- the mode switched ----

// The deep mode switched on or off while a tone plays, with the filter enabled or disabled.
// Before the switch the output is the old path's sound (while disabled: the input with the
// old delay, exactly), once the change has faded it is the new path's, and between the two
// every sample lies between the old and the new sound: the change of delay is a fade. The
// fade adds no click, and the tone never comes out louder.
struct TModeCase {
  uint32_t Rate;
  int Channels;
  bool Enabled;
  bool DeepAfter;
};

class DeepModeSwitchTest : public ::testing::TestWithParam<TModeCase> {};

TEST_P(DeepModeSwitchTest, FadesFromTheOldDelayToTheNew) {
  const auto c = GetParam();
  TChain chain(16, c.Channels, c.Rate);
  chain.Band->SetEnabled(c.Enabled);
  chain.Band->SetDeepNotch(!c.DeepAfter);
  chain.Start();
  const auto oldTaps = chain.Band->CurrentTaps();
  const size_t cap = DeepNotchMaxTaps(c.Rate), block = 576;
  const size_t oldDelay = c.DeepAfter ? 0 : DeepDelay(c.Rate), newDelay = c.DeepAfter ? DeepDelay(c.Rate) : 0;
  // 50 ms hold 15.25 periods: the two delays put the tone a quarter period apart.
  const double freq = 305, amplitude = 12000;
  const size_t frames = 8 * cap;
  const auto input = Signal(frames, c.Channels, c.Rate, freq, amplitude, 0, 0);

  const size_t change = BlockStart(2 * cap, block);
  SendRange(chain, input, 0, change, block);
  chain.Band->SetDeepNotch(c.DeepAfter);
  const size_t settled = SendUntilSettled(chain, input, change, block);
  ASSERT_LT(settled + cap, frames);
  SendRange(chain, input, settled, frames, block);
  const auto newTaps = chain.Band->CurrentTaps();
  ASSERT_EQ(chain.Band->IsLongDesign(), c.DeepAfter);
  const auto out = chain.Output();
  ASSERT_EQ(out.size(), input.size());

  if (c.Enabled) {
    const TVersion before = FilteredBy(input, c.Channels, oldTaps), after = FilteredBy(input, c.Channels, newTaps);
    ExpectFollows(out, c.Channels, change - block, change, before, "the old filter before the switch");
    ExpectBetween(out, c.Channels, change, settled, before, after, "the fade between the filters");
    ExpectFollows(out, c.Channels, settled, settled + block, after, "the new filter after it");
  } else {
    ExpectDelayedExactly(out, input, c.Channels, 0, change, oldDelay, "the input with the old delay");
    ExpectBetween(out, c.Channels, change, settled, DelayedBy(input, c.Channels, oldDelay),
                  DelayedBy(input, c.Channels, newDelay), "the fade between the delays");
    ExpectDelayedExactly(out, input, c.Channels, settled, frames, newDelay, "the input with the new delay");
  }
  const double peak = 1.0233;  // a design's ripple: never above +0.2 dB
  for (int ch = 0; ch < c.Channels; ++ch)
    EXPECT_LE(LargestCurvature(out, c.Channels, ch, cap), FadeCurvature(freq, amplitude, c.Rate, chain.Band->RampFrames(), peak))
        << "channel " << ch;
  for (size_t i = cap * c.Channels; i < out.size(); ++i)
    ASSERT_LE(std::llabs(out[i]), amplitude * peak + 2) << "frame " << i / c.Channels;
}

std::vector<TModeCase> ModeCases() {
  std::vector<TModeCase> all;
  for (uint32_t rate : {8000u, 22050u, 44100u, 48000u})
    for (int channels : {1, 2})
      for (bool enabled : {false, true})
        for (bool deepAfter : {true, false}) all.push_back({rate, channels, enabled, deepAfter});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Cases, DeepModeSwitchTest, ::testing::ValuesIn(ModeCases()), [](const auto& info) {
  return FormatName(info.param.Rate, info.param.Channels) + (info.param.Enabled ? "_enabled" : "_disabled") +
         (info.param.DeepAfter ? "_on" : "_off");
});

// ---- the end of a stream ----

// The end of a stream in deep mode with the filter disabled: the delayed input is played out
// to its last frame after the input ends, timed on; disabled just before the end, the tail
// is that dry sound too. The mode switched on while disabled just before the end has played
// the input itself to its last frame: nothing follows it (no repeated stretch).
enum class TEnding { Disabled, DisabledJustBefore, ModeOnJustBefore };

struct TEndCase {
  uint32_t Rate;
  int Channels;
  TEnding Ending;
};

class DeepDryEndTest : public ::testing::TestWithParam<TEndCase> {};

TEST_P(DeepDryEndTest, TheDelayedInputIsHeardToItsLastFrame) {
  const auto c = GetParam();
  TChain chain(16, c.Channels, c.Rate);
  chain.Band->SetEnabled(c.Ending == TEnding::DisabledJustBefore);
  chain.Band->SetDeepNotch(c.Ending != TEnding::ModeOnJustBefore);
  chain.Start();
  const size_t delay = DeepDelay(c.Rate), block = 441;
  const size_t frames = 6 * delay + 17;  // the last block is a short one
  const auto input = Signal(frames, c.Channels, c.Rate, 300, 9000, 3000, c.Rate);
  const size_t last = frames - delay / 2;  // the switch: half the delay before the end
  SendRange(chain, input, 0, last, block);
  if (c.Ending == TEnding::DisabledJustBefore) chain.Band->SetEnabled(false);
  if (c.Ending == TEnding::ModeOnJustBefore) chain.Band->SetDeepNotch(true);
  SendRange(chain, input, last, frames, block);
  chain.Source->OutputPin().Notify(MakeOperation<TOWEndOfStreamOperation>());
  ASSERT_EQ(chain.Sink->Count<TOWEndOfStreamOperation>(), 1);
  ASSERT_TRUE(OperationIs<TOWEndOfStreamOperation>(chain.Sink->Operations().back())) << "the end comes after the tail";
  const auto out = chain.Output();

  if (c.Ending == TEnding::ModeOnJustBefore) {
    ASSERT_EQ(out.size(), input.size()) << "nothing after the input's last frame";
    EXPECT_EQ(out, input);
    return;
  }
  ASSERT_EQ(out.size(), (frames + delay) * c.Channels) << "the input and the filter's delay";
  const auto& blocks = chain.Sink->Blocks();
  EXPECT_EQ(blocks.back().Stamp.StartTime, blocks[blocks.size() - 2].Stamp.EndTime) << "the tail is timed on";
  const size_t from = c.Ending == TEnding::Disabled ? 0 : last + chain.Band->RampFrames();
  ExpectDelayedExactly(out, input, c.Channels, from, frames + delay, delay, "the delayed input, to its last frame");
}

std::vector<TEndCase> EndCases() {
  std::vector<TEndCase> all;
  for (const TFormat& f : AllFormats())
    for (TEnding e : {TEnding::Disabled, TEnding::DisabledJustBefore, TEnding::ModeOnJustBefore})
      all.push_back({f.Rate, f.Channels, e});
  return all;
}

std::string EndName(const ::testing::TestParamInfo<TEndCase>& info) {
  static const char* const kNames[] = {"Disabled", "DisabledJustBefore", "ModeOnJustBefore"};
  return FormatName(info.param.Rate, info.param.Channels) + "_" + kNames[static_cast<int>(info.param.Ending)];
}

INSTANTIATE_TEST_SUITE_P(Cases, DeepDryEndTest, ::testing::ValuesIn(EndCases()), EndName);
