// The band stop's deep-notch mode as the audio path meets it: its output against a direct
// convolution with the taps in use however the stream is cut, the depth a tone in the band
// is really cut by, redesigns and mode switches while sound plays (fully primed, faded, no
// click), the filter's delay played out at the end of a stream, the snapshot a view reads,
// and the analysis taps.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <thread>

#include "dsp/FIRResponse.h"
#include "filter/DeepNotchDesign.h"
#include "tests/filter/BandChain.h"

using namespace filterrig;

namespace {

constexpr double kPi = std::numbers::pi;

// Every sample of frames [from, to) is within one step of the reference (the FFT sums in
// another order than the direct form, so a value near a rounding tie may round either way).
void ExpectWithinOne(const std::vector<int64_t>& got, const TExpected& want, int channels, size_t from, size_t to,
                     const std::string& what) {
  ASSERT_LE(to * channels, got.size()) << what;
  ASSERT_LE(to * channels, want.Samples.size()) << what;
  int off = 0;
  for (size_t i = from * channels; i < to * channels; ++i) {
    if (std::llabs(got[i] - want.Samples[i]) <= 1) continue;
    if (++off <= 5)
      ADD_FAILURE() << what << ": frame " << i / channels << " is " << got[i] << ", expected " << want.Samples[i];
  }
  EXPECT_EQ(off, 0) << what;
}

std::vector<int64_t> Sine(size_t frames, int channels, double freq, double amplitude, uint32_t rate) {
  std::vector<int64_t> s(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (int ch = 0; ch < channels; ++ch)
      s[i * channels + ch] = std::llround(amplitude * std::sin(2 * kPi * freq * double(i) / rate));
  return s;
}

double Rms(const std::vector<int64_t>& s, int channels, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from * channels; i < to * channels; ++i) sum += double(s[i]) * double(s[i]);
  return std::sqrt(sum / double((to - from) * channels));
}

double LargestCurvature(const std::vector<int64_t>& s, size_t from, size_t to) {
  double largest = 0;
  for (size_t i = std::max<size_t>(from, 1); i + 1 < std::min(to, s.size()); ++i)
    largest = std::max(largest, double(std::llabs(s[i + 1] - 2 * s[i] + s[i - 1])));
  return largest;
}

}  // namespace

// ---- the deep path against a direct convolution ----

struct TBlockPlan {
  const char* Name;
  std::vector<size_t> Blocks;  // repeated until the stream is sent
};

class DeepOutputTest : public ::testing::TestWithParam<TBlockPlan> {
 protected:
  static constexpr size_t kFrames = 10000;  // more than two caps of taps at 44.1 kHz
  static void SetUpTestSuite() {
    Input = new std::vector<int64_t>(RandomSamples(kFrames * 2, 16, 5));
    TChain chain(16, 2);
    chain.Band->SetFreqLow(1000);
    chain.Band->SetFreqHigh(1100);
    chain.Band->SetDeepNotch(true);
    chain.Start();
    Taps = new std::vector<double>(chain.Band->CurrentTaps());
    Reference = new TExpected(ReferenceFIR(*Input, 2, 16, *Taps));
  }
  static void TearDownTestSuite() {
    delete Input;
    delete Taps;
    delete Reference;
  }
  static std::vector<int64_t>* Input;
  static std::vector<double>* Taps;
  static TExpected* Reference;
};
std::vector<int64_t>* DeepOutputTest::Input = nullptr;
std::vector<double>* DeepOutputTest::Taps = nullptr;
TExpected* DeepOutputTest::Reference = nullptr;

TEST_P(DeepOutputTest, EqualsTheDirectConvolutionWithinOneStep) {
  ASSERT_EQ(Taps->size(), DeepNotchMaxTaps(44100));  // the band needs the cap
  TChain chain(16, 2);
  chain.Band->SetFreqLow(1000);
  chain.Band->SetFreqHigh(1100);
  chain.Band->SetDeepNotch(true);
  chain.Start();
  ASSERT_TRUE(chain.Band->IsLongDesign());
  ASSERT_EQ(chain.Band->CurrentTaps(), *Taps);
  const auto& blocks = GetParam().Blocks;
  size_t at = 0;
  for (size_t i = 0; at < kFrames; ++i) {
    const size_t n = std::min(blocks[i % blocks.size()], kFrames - at);
    chain.SendFrames(*Input, at, n);
    at += n;
  }
  const auto out = chain.Output();
  ExpectWithinOne(out, *Reference, 2, 0, kFrames, GetParam().Name);
  // Most samples are exact: the sums differ from the direct form by rounding only.
  size_t exact = 0;
  for (size_t i = 0; i < out.size(); ++i) exact += out[i] == Reference->Samples[i] ? 1 : 0;
  EXPECT_GT(double(exact), 0.95 * double(out.size()));
}

INSTANTIATE_TEST_SUITE_P(Cuts, DeepOutputTest,
                         ::testing::Values(TBlockPlan{"one", {1}}, TBlockPlan{"two", {2}}, TBlockPlan{"seven", {7}},
                                           TBlockPlan{"b64", {64}}, TBlockPlan{"b441", {441}},
                                           TBlockPlan{"b1152", {1152}}, TBlockPlan{"b4410", {4410}},
                                           TBlockPlan{"mixed", {1, 4410, 13, 1152, 2, 999, 31, 256, 3000}}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Every format and rate the deep notch meets, full-scale random sound (the extremes
// included) cut into uneven blocks: within one step of the direct convolution in double
// precision from the very first frame, so the engine adds no delay of its own, and in the
// precision the container calls for.
struct TPrecisionCase {
  uint32_t Rate;
  int Bits, Channels;
  double Low, High;
  TFilterEngineKind Engine;
};

class DeepPrecisionTest : public ::testing::TestWithParam<TPrecisionCase> {};

TEST_P(DeepPrecisionTest, WithinOneStepOfTheDirectConvolutionFromTheFirstFrame) {
  const auto c = GetParam();
  TChain chain(c.Bits, c.Channels, c.Rate);
  chain.Band->SetFreqLow(c.Low);
  chain.Band->SetFreqHigh(c.High);
  chain.Band->SetDeepNotch(true);
  chain.Start();
  ASSERT_TRUE(chain.Band->IsLongDesign());
  EXPECT_EQ(chain.Band->CurrentEngineKind(), c.Engine);
  const auto taps = chain.Band->CurrentTaps();
  const size_t frames = 2 * DeepNotchMaxTaps(c.Rate) + 3001;
  const auto input = RandomSamples(frames * size_t(c.Channels), c.Bits, 17);
  const std::vector<size_t> cuts = {1152, 1, 4410, 13, 576, 2, 999};
  for (size_t at = 0, i = 0; at < frames; ++i) {
    const size_t n = std::min(cuts[i % cuts.size()], frames - at);
    chain.SendFrames(input, at, n);
    at += n;
  }
  ExpectWithinOne(chain.Output(), ReferenceFIR(input, c.Channels, c.Bits, taps), c.Channels, 0, frames,
                  std::to_string(c.Bits) + " bits");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DeepPrecisionTest,
    ::testing::Values(TPrecisionCase{44100, 16, 2, 1500, 3500, TFilterEngineKind::FFTSingle},
                      TPrecisionCase{48000, 16, 2, 1000, 1100, TFilterEngineKind::FFTSingle},
                      TPrecisionCase{48000, 16, 1, 1500, 3500, TFilterEngineKind::FFTSingle},
                      TPrecisionCase{8000, 16, 1, 1500, 3500, TFilterEngineKind::FFTSingle},
                      TPrecisionCase{22050, 8, 2, 1500, 3500, TFilterEngineKind::FFTSingle},
                      TPrecisionCase{96000, 16, 2, 8000, 12000, TFilterEngineKind::FFTSingle},
                      TPrecisionCase{44100, 24, 2, 1500, 3500, TFilterEngineKind::FFT},
                      TPrecisionCase{32000, 32, 1, 1000, 1100, TFilterEngineKind::FFT}),
    [](const auto& info) {
      return std::to_string(info.param.Rate) + "_" + std::to_string(info.param.Bits) + "bit_" +
             std::to_string(info.param.Channels) + "ch_" + std::to_string(int(info.param.Low)) + "_" +
             std::to_string(int(info.param.High));
    });

// ---- depth ----

struct TDepthCase {
  uint32_t Rate;
  double Low, High;
  bool Reaches60;  // the cap is enough for 60 dB over this band
};

class DeepDepthTest : public ::testing::TestWithParam<TDepthCase> {};

// A tone at the band's middle through the filter: cut by 60 dB where the design reaches it,
// and by the depth the design reports where it cannot (and that depth is shown in the
// snapshot's taps).
TEST_P(DeepDepthTest, AToneInTheBandIsCutAsTheDesignSays) {
  const auto c = GetParam();
  TChain chain(24, 1, c.Rate);
  chain.Band->SetFreqLow(c.Low);
  chain.Band->SetFreqHigh(c.High);
  chain.Band->SetDeepNotch(true);
  chain.Start();
  const auto snapshot = chain.Band->Snapshot();
  const double mid = 0.5 * (snapshot.FreqLow + snapshot.FreqHigh);
  const auto design = DesignDeepNotch(c.Low, c.High, c.Rate);
  const size_t frames = 3 * DeepNotchMaxTaps(c.Rate);
  const double amplitude = 4e6;  // 24-bit: rounding is far below 60 dB down
  const auto input = Sine(frames, 1, mid, amplitude, c.Rate);
  SendRange(chain, input, 0, frames, 1152);
  const auto out = chain.Output();
  const size_t settled = DeepNotchMaxTaps(c.Rate);  // the filter has taken a whole cap of the tone
  const double cutDb = 20 * std::log10(Rms(input, 1, settled, frames) / Rms(out, 1, settled, frames));
  const double reported = CentreDepthDb(snapshot.Taps, snapshot.FreqLow, snapshot.FreqHigh, c.Rate);
  if (c.Reaches60) {
    EXPECT_TRUE(design.DepthReached());
    EXPECT_GE(cutDb, 60) << c.Rate << " Hz, " << c.Low << "-" << c.High;
  } else {
    EXPECT_FALSE(design.DepthReached());
    EXPECT_LT(design.DepthDb, 60);
    EXPECT_NEAR(cutDb, reported, 1.0) << "the depth shown is the depth heard";
  }
  EXPECT_GE(reported, design.DepthDb - 0.01);
}

INSTANTIATE_TEST_SUITE_P(Bands, DeepDepthTest,
                         ::testing::Values(TDepthCase{44100, 1500, 3500, true}, TDepthCase{44100, 1633, 1819, true},
                                           TDepthCase{44100, 1000, 1100, true}, TDepthCase{48000, 1500, 3500, true},
                                           TDepthCase{32000, 8000, 12000, true}, TDepthCase{22050, 1500, 3500, true},
                                           TDepthCase{8000, 1500, 3500, true}, TDepthCase{8000, 3000, 5000, true},
                                           TDepthCase{44100, 100, 104, false}, TDepthCase{8000, 1000, 1003, false}),
                         [](const auto& info) {
                           return std::to_string(info.param.Rate) + "_" + std::to_string(int(info.param.Low)) + "_" +
                                  std::to_string(int(info.param.High));
                         });

// The sound people play: a wide band needs far fewer taps than the cap, and the filter runs
// just those, centred in the cap's delay, in single precision for sound of up to 16 bits
// (double for deeper containers). A nearly full-scale tone in the band is still cut by
// 60 dB, one outside it passes at its level, and the output is within a step of the direct
// convolution.
TEST(DeepDepthTest, AShorterDesignCutsAsDeepInEitherPrecision) {
  struct TCase {
    int Bits;
    uint32_t Rate;
    TFilterEngineKind Engine;
  };
  for (const TCase c : {TCase{16, 44100, TFilterEngineKind::FFTSingle}, TCase{16, 48000, TFilterEngineKind::FFTSingle},
                        TCase{24, 44100, TFilterEngineKind::FFT}}) {
    SCOPED_TRACE(std::to_string(c.Bits) + " bits at " + std::to_string(c.Rate) + " Hz");
    const auto design = DesignDeepNotch(1500, 3500, c.Rate);
    const size_t cap = DeepNotchMaxTaps(c.Rate);
    ASSERT_TRUE(design.DepthReached());
    EXPECT_LT(design.Taps.size(), cap / 3) << "the band needs far fewer taps than the cap";
    const size_t frames = 3 * cap, delay = (cap - 1) / 2;
    for (const double freq : {2500.0, 400.0}) {
      TChain chain(c.Bits, 2, c.Rate);
      chain.Band->SetDeepNotch(true);
      chain.Start();
      ASSERT_TRUE(chain.Band->IsLongDesign());
      EXPECT_EQ(chain.Band->CurrentEngineKind(), c.Engine);
      ASSERT_EQ(chain.Band->CurrentTaps(), CentredIn(design.Taps, cap)) << "centred in the cap's delay";
      const auto input = Sine(frames, 2, freq, 0.9 * double(MaxSample(c.Bits)), c.Rate);
      SendRange(chain, input, 0, frames, 1152);
      const auto out = chain.Output();
      // Past the filter's start the output is the tone, delayed.
      const double in = Rms(input, 2, cap, frames - delay), got = Rms(out, 2, cap + delay, frames);
      if (freq == 2500.0) {
        EXPECT_GE(20 * std::log10(in / std::max(got, 1e-9)), 60);
      } else {
        EXPECT_NEAR(20 * std::log10(got / in), 0, 0.05);
      }
    }
    if (c.Bits == 16) {
      const size_t n = 8000;
      const auto input = RandomSamples(n * 2, 16, 11);
      TChain chain(16, 2, c.Rate);
      chain.Band->SetDeepNotch(true);
      chain.Start();
      SendRange(chain, input, 0, n, 1152);
      ExpectWithinOne(chain.Output(), ReferenceFIR(input, 2, 16, chain.Band->CurrentTaps()), 2, 0, n,
                      "random full-scale input");
    }
  }
  // 8-bit sound goes through single precision too.
  TChain chain(8, 1, 22050);
  chain.Band->SetDeepNotch(true);
  chain.Start();
  EXPECT_EQ(chain.Band->CurrentEngineKind(), TFilterEngineKind::FFTSingle);
}

// Never louder: the taps in use, at every rate and for bands touching either end or half the
// rate, have no gain above 0 dB.
TEST(DeepDepthTest, NeverAboveZeroDecibels) {
  const double bands[][2] = {{20, 21}, {20, 20000}, {1500, 3500}, {3999, 4001}, {7000, 15000}, {15000, 15001}};
  for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u})
    for (const auto& b : bands) {
      TChain chain(16, 1, rate);
      chain.Band->SetFreqLow(b[0]);
      chain.Band->SetFreqHigh(b[1]);
      chain.Band->SetDeepNotch(true);
      chain.Start();
      const TDenseResponse response(chain.Band->CurrentTaps(), rate);
      EXPECT_LE(response.Peak(0, rate / 2.0).Magnitude, 1.0 + 1e-9) << rate << " Hz, " << b[0] << "-" << b[1];
    }
}

// ---- changes while sound plays ----

// A steady tone far from the band (in every design's pass band), and a change while it plays.
// Once the change is taken and faded, the output is the new filter's response to the whole
// input (so the new filter was fully primed); during the fade no step is larger than a fade
// between two versions of the tone allows.
struct TChangeCase {
  const char* Name;
  bool DeepBefore, DeepAfter;
  double LowAfter, HighAfter;
};

class DeepChangeTest : public ::testing::TestWithParam<TChangeCase> {};

TEST_P(DeepChangeTest, IsPrimedFadedAndClickFree) {
  const auto c = GetParam();
  TChain chain(16, 1);
  chain.Band->SetFreqLow(1000);
  chain.Band->SetFreqHigh(1100);
  chain.Band->SetDeepNotch(c.DeepBefore);
  chain.Start();
  const auto oldTaps = chain.Band->CurrentTaps();
  const double freq = 300, amplitude = 12000;
  const size_t frames = 30000, block = 1152, change = 6 * block;
  const auto input = Sine(frames, 1, freq, amplitude, 44100);
  SendRange(chain, input, 0, change, block);
  chain.Band->SetDeepNotch(c.DeepAfter);
  chain.Band->SetFreqLow(c.LowAfter);
  chain.Band->SetFreqHigh(c.HighAfter);
  ASSERT_TRUE(chain.Band->IsRedesignPending());
  const size_t settled = SendUntilSettled(chain, input, change, block);
  ASSERT_LT(settled + block, frames);
  SendRange(chain, input, settled, frames, block);
  const auto newTaps = chain.Band->CurrentTaps();
  EXPECT_EQ(chain.Band->IsLongDesign(), c.DeepAfter);
  EXPECT_EQ(newTaps.size(), c.DeepAfter ? DeepNotchMaxTaps(44100) : 41u);
  EXPECT_EQ(chain.Band->CurrentHistory()->SampleCount(), newTaps.size() - 1);

  const auto out = chain.Output();
  const auto oldOut = ReferenceFIR(input, 1, 16, oldTaps), newOut = ReferenceFIR(input, 1, 16, newTaps);
  if (c.DeepBefore)
    ExpectWithinOne(out, oldOut, 1, 0, change, "before the change: the old filter");
  else
    ExpectMatches(Slice(out, 1, 0, change), TExpected{Slice(oldOut.Samples, 1, 0, change),
                                                      {oldOut.Ambiguous.begin(), oldOut.Ambiguous.begin() + change}},
                  "before the change: the stored design, exactly");
  ExpectWithinOne(out, newOut, 1, settled, frames, "after the fade: the new filter on the whole input");
  // Two versions of one tone, delayed differently, differ by at most twice its amplitude.
  const double w = 2 * kPi * freq / 44100;
  const uint32_t ramp = chain.Band->RampFrames();
  const double allowed = 1.0233 * amplitude * w * w + 2 * (kPi / (2.0 * ramp)) * 2 * amplitude * w +
                         kPi * kPi / (2.0 * ramp * ramp) * 2 * amplitude + 2;
  // From one cap after the start (the filters' own start-up is not the change's).
  EXPECT_LE(LargestCurvature(out, DeepNotchMaxTaps(44100), frames), allowed);
  // The tone passes at its level throughout: no drop to silence, no jump above it.
  for (size_t i = DeepNotchMaxTaps(44100); i < frames; ++i) ASSERT_LE(std::llabs(out[i]), amplitude * 1.0233 + 2);
}

INSTANTIATE_TEST_SUITE_P(Changes, DeepChangeTest,
                         ::testing::Values(TChangeCase{"SliderInDeepMode", true, true, 1200, 1400},
                                           TChangeCase{"ModeOn", false, true, 1000, 1100},
                                           TChangeCase{"ModeOff", true, false, 1000, 1100},
                                           TChangeCase{"ModeOnAndSlider", false, true, 2000, 2600}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Turning the mode off returns to the stored design: the same taps as a filter that was
// never deep, and the output after the fade equal to that filter's, sample for sample.
TEST(DeepChangeTest, OffReturnsToTheStoredDesignExactly) {
  TChain plain(16, 2), chain(16, 2);
  plain.Start();
  chain.Start();
  const size_t frames = 20000, block = 441;
  const auto input = RandomSamples(frames * 2, 16, 8);
  SendRange(chain, input, 0, 2000, block);
  chain.Band->SetDeepNotch(true);
  size_t at = SendUntilSettled(chain, input, 2000, block);
  ASSERT_TRUE(chain.Band->IsLongDesign());
  chain.Band->SetDeepNotch(false);
  at = SendUntilSettled(chain, input, at, block);
  SendRange(chain, input, at, frames, block);
  SendRange(plain, input, 0, frames, block);
  EXPECT_FALSE(chain.Band->IsLongDesign());
  EXPECT_EQ(chain.Band->CurrentTaps(), plain.Band->CurrentTaps());
  EXPECT_EQ(Slice(chain.Output(), 2, at, frames - at), Slice(plain.Output(), 2, at, frames - at));
}

// Enabled switched off and on again in deep mode: while off, the input delayed by the
// filter's delay passes byte for byte (after the ramp); once on again, the FFT convolutions
// continue from the present (primed from History, kept current while off), so the output is
// the deep filter's response to the whole input.
TEST(DeepChangeTest, SwitchingEnabledContinuesFromThePresent) {
  TChain chain(16, 2);
  chain.Band->SetDeepNotch(true);
  chain.Start();
  const auto taps = chain.Band->CurrentTaps();
  const size_t frames = 24000, block = 1152;
  const auto input = RandomSamples(frames * 2, 16, 21);
  SendRange(chain, input, 0, 3 * block, block);
  // A switch is a ramp inside the next block.
  chain.Band->SetEnabled(false);
  chain.SendFrames(input, 3 * block, block);
  const size_t off = SendUntilSettled(chain, input, 4 * block, block);
  SendRange(chain, input, off, off + 6 * block, block);  // more than a cap of input while off
  chain.Band->SetEnabled(true);
  chain.SendFrames(input, off + 6 * block, block);
  const size_t on = SendUntilSettled(chain, input, off + 7 * block, block);
  SendRange(chain, input, on, frames, block);
  const auto out = chain.Output();
  const auto deep = ReferenceFIR(input, 2, 16, taps);
  ExpectWithinOne(out, deep, 2, 0, 3 * block, "filtered before the switch");
  // While off, the input delayed by the filter's delay, so that it lines up with the filtered
  // sound on either side.
  const size_t delay = (taps.size() - 1) / 2;
  EXPECT_EQ(Slice(out, 2, off, 6 * block), Slice(input, 2, off - delay, 6 * block)) << "the delayed input while off";
  ExpectWithinOne(out, deep, 2, on, frames, "filtered again, from the present");
}

// A slider dragged in deep mode: each deep design costs milliseconds, so they are taken at
// most once per 25 ms of stream, and the last position is always reached.
TEST(DeepChangeTest, ADragIsFollowedAtAPaceAndEndsAtTheLastPosition) {
  TChain chain(16, 1);
  chain.Band->SetDeepNotch(true);
  chain.Start();
  const size_t block = 64, frames = 44100;
  const auto input = RandomSamples(frames, 16, 12);
  int designs = 0;
  std::vector<double> last = chain.Band->CurrentTaps();
  size_t at = 0;
  for (int move = 0; at < frames / 2; ++move, at += block) {
    chain.Band->SetFreqHigh(3600 + move);  // every block a new position
    chain.SendFrames(input, at, block);
    if (chain.Band->CurrentTaps() != last) ++designs, last = chain.Band->CurrentTaps();
  }
  // 0.5 s of stream: about 20 designs at 40 a second, never one per block (344 blocks).
  EXPECT_GE(designs, 10);
  EXPECT_LE(designs, 21);
  const double finalHigh = chain.Band->FreqHigh();
  SendUntilSettled(chain, input, at, block);
  EXPECT_EQ(chain.Band->Snapshot().FreqHigh, finalHigh);
}

// ---- the end of a stream ----

// At the end of a stream the deep filter's delay is played out: the output is as long as the
// input plus the delay and is the full convolution of the input; the stored design's output
// keeps the input's length, as it always has.
TEST(DeepEndTest, TheDelayIsPlayedOutAtTheEndOfAStream) {
  for (bool deep : {true, false}) {
    TChain chain(16, 2);
    chain.Band->SetDeepNotch(deep);
    chain.Start();
    const size_t frames = 7000;
    const auto input = RandomSamples(frames * 2, 16, 3);
    SendRange(chain, input, 0, frames, 1152);
    const auto taps = chain.Band->CurrentTaps();
    chain.Source->OutputPin().Notify(MakeOperation<TOWEndOfStreamOperation>());
    EXPECT_EQ(chain.Sink->Count<TOWEndOfStreamOperation>(), 1);
    ASSERT_TRUE(chain.Sink->Operations().back() && OperationIs<TOWEndOfStreamOperation>(chain.Sink->Operations().back()))
        << "the end comes after the tail";
    const size_t delay = deep ? (DeepNotchMaxTaps(44100) - 1) / 2 : 0;
    const auto out = chain.Output();
    ASSERT_EQ(out.size(), (frames + delay) * 2) << (deep ? "deep" : "stored");
    if (!deep) continue;
    auto padded = input;
    padded.resize((frames + delay) * 2, 0);
    const auto& blocks = chain.Sink->Blocks();
    EXPECT_EQ(blocks.back().Stamp.StartTime, blocks[blocks.size() - 2].Stamp.EndTime) << "the tail is timed on";
    EXPECT_EQ(taps, CentredIn(DesignDeepNotch(1500, 3500, 44100).Taps, DeepNotchMaxTaps(44100)));
    const auto all = ReferenceFIR(padded, 2, 16, taps);
    ExpectWithinOne(out, all, 2, 0, frames + delay, "input and tail");
  }
}

// A new stream in another format that follows without a stop (a file whose format changes
// partway through) also has the deep filter's delay played out first, in the old format,
// and the new stream is filtered by a design for its own rate.
TEST(DeepEndTest, TheDelayIsPlayedOutBeforeANewStreamWithoutAStop) {
  TChain chain(16, 2);
  chain.Band->SetDeepNotch(true);
  chain.Start();
  const size_t frames = 4000;
  const auto input = RandomSamples(frames * 2, 16, 5);
  SendRange(chain, input, 0, frames, 1152);
  const TWaveFormatExtensible next = MakePcmFormat(22050, 16, 1, 1);
  chain.Source->OutputPin().Notify(MakeOperation<TOWStartWaveOperation>(next, 22050.0, false));
  const size_t delay = (DeepNotchMaxTaps(44100) - 1) / 2;
  ASSERT_EQ(chain.Output().size(), (frames + delay) * 2) << "the tail of the first stream";
  ASSERT_TRUE(OperationIs<TOWStartWaveOperation>(chain.Sink->Operations().back())) << "the new stream comes after it";
  EXPECT_EQ(chain.Sink->Blocks().back().Bytes.size(), delay * 4);
  EXPECT_EQ(chain.Band->CurrentTaps(), CentredIn(DesignDeepNotch(1500, 3500, 22050).Taps, DeepNotchMaxTaps(22050)));
}

// ---- the snapshot ----

TEST(SnapshotTest, WithoutAStreamItIsTheDesignAt44100Hertz) {
  auto band = MakeComponent<TALBandStop>();
  auto s = band->Snapshot();
  TSLAReal want;
  DesignBandStop(want, 41, TSLWindowType::wtHamming, 1500, 3500, 44100, 1.0);
  EXPECT_EQ(s.Taps, want);
  EXPECT_EQ(s.SampleRate, 44100);
  EXPECT_EQ(s.FreqLow, 1500);
  EXPECT_EQ(s.FreqHigh, 3500);
  EXPECT_FALSE(s.Deep);
  EXPECT_TRUE(s.Enabled);
  EXPECT_EQ(band->Snapshot().Serial, s.Serial) << "nothing changed";

  band->SetEnabled(false);
  EXPECT_FALSE(band->Snapshot().Enabled);
  band->SetFreqHigh(30000);  // above half of 44100: limited as the filter would limit it
  band->SetDeepNotch(true);
  const auto deep = band->Snapshot();
  EXPECT_NE(deep.Serial, s.Serial);
  EXPECT_TRUE(deep.Deep);
  EXPECT_EQ(deep.Taps.size(), DeepNotchMaxTaps(44100));
  EXPECT_DOUBLE_EQ(deep.FreqHigh, 44100 * 0.49999);
  EXPECT_GE(CentreDepthDb(deep.Taps, deep.FreqLow, deep.FreqHigh, 44100), 60);
}

TEST(SnapshotTest, WhileAStreamIsFilteredItIsTheDesignInUse) {
  TChain chain(16, 1, 8000);
  chain.Band->SetFreqHigh(5000);
  const uint64_t idle = chain.Band->Snapshot().Serial;
  chain.Start();
  auto s = chain.Band->Snapshot();
  EXPECT_EQ(s.SampleRate, 8000);
  EXPECT_EQ(s.Taps, chain.Band->CurrentTaps());
  EXPECT_DOUBLE_EQ(s.FreqHigh, 8000 * 0.49999);
  EXPECT_EQ(s.FreqLow, 1500);
  EXPECT_NE(s.Serial, idle);
  const auto input = RandomSamples(4000, 16, 2);
  chain.Band->SetFreqLow(3000);
  EXPECT_EQ(chain.Band->Snapshot().Taps, s.Taps) << "the design in use until a block takes the new one";
  chain.SendFrames(input, 0, 100);
  const auto moved = chain.Band->Snapshot();
  EXPECT_NE(moved.Serial, s.Serial);
  EXPECT_EQ(moved.Taps, chain.Band->CurrentTaps());
  EXPECT_EQ(moved.FreqLow, 3000);
  chain.Source->OutputPin().Notify(MakeOperation<TOWStopOperation>());
  EXPECT_EQ(chain.Band->Snapshot().SampleRate, 44100) << "nothing plays";
}

// Readers on another thread while blocks are filtered and the band moves: every snapshot is
// whole (its taps are the design for its band at its rate).
TEST(SnapshotTest, ReadersOnAnotherThreadSeeWholeDesigns) {
  TChain chain(16, 2);
  chain.Start();
  std::atomic<bool> done{false};
  std::atomic<int> checked{0};
  std::thread reader([&] {
    while (!done.load()) {
      const auto s = chain.Band->Snapshot();
      TSLAReal want;
      DesignBandStop(want, 41, TSLWindowType::wtHamming, s.FreqLow, s.FreqHigh, s.SampleRate, 1.0);
      if (s.Taps != want) ADD_FAILURE() << "a snapshot whose taps are not its band's";
      checked.fetch_add(1);
    }
  });
  const auto input = RandomSamples(200 * 256 * 2, 16, 4);
  for (size_t i = 0; i < 200; ++i) {
    chain.Band->SetFreqLow(1000 + 10 * double(i));
    chain.SendFrames(input, i * 256, 256);
  }
  while (checked.load() < 10) std::this_thread::yield();
  done = true;
  reader.join();
}

// ---- analysis taps ----

TEST(AnalysisTapTest, TheInputAndTheOutputOfEachBlockMixedToMono) {
  TChain chain(16, 2);
  auto before = std::make_shared<TAudioTap>(1 << 14), after = std::make_shared<TAudioTap>(1 << 14);
  chain.Band->SetAnalysisTaps(before, after);
  chain.Start();
  const size_t frames = 3000;
  const auto input = RandomSamples(frames * 2, 16, 6);
  SendRange(chain, input, 0, frames, 1152);
  const auto out = chain.Output();
  std::vector<float> in(frames + 1), filtered(frames + 1);
  ASSERT_EQ(before->Read(in.data(), in.size()), frames);
  ASSERT_EQ(after->Read(filtered.data(), filtered.size()), frames);
  EXPECT_EQ(before->SampleRate(), 44100);
  for (size_t i = 0; i < frames; ++i) {
    ASSERT_FLOAT_EQ(in[i], float((input[2 * i] + input[2 * i + 1]) / 65536.0)) << i;
    ASSERT_FLOAT_EQ(filtered[i], float((out[2 * i] + out[2 * i + 1]) / 65536.0)) << i;
  }
  // Detached: nothing more is written, and the path still runs.
  chain.Band->SetAnalysisTaps(nullptr, nullptr);
  chain.SendFrames(input, 0, 500);
  EXPECT_EQ(before->Available(), 0u);
  EXPECT_EQ(after->Available(), 0u);
}
