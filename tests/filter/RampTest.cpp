// Changes while sound plays. A redesign fades from the old filter to the new one and a
// switch of Enabled fades between the input and the filtered sound, each over a ramp of a
// few milliseconds. Before and after a ramp the output is exact: the filter's response to
// the whole input (as if it had filtered all along) or the input byte for byte; during a
// ramp every sample lies between the two sounds it moves between.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "tests/filter/BandChain.h"

using namespace filterrig;

namespace {

constexpr double kPi = std::numbers::pi;

// Frames [from, to) of an interleaved stream.
std::vector<int64_t> Frames(const std::vector<int64_t>& s, int channels, size_t from, size_t to) {
  return Slice(s, channels, from, to - from);
}

TExpected Frames(const TExpected& e, int channels, size_t from, size_t to) {
  TExpected part;
  part.Samples = Frames(e.Samples, channels, from, to);
  part.Ambiguous.assign(e.Ambiguous.begin() + from * channels, e.Ambiguous.begin() + to * channels);
  return part;
}

// Frames [from, to) of got equal the reference.
void ExpectExact(const std::vector<int64_t>& got, const TExpected& want, int channels, size_t from, size_t to,
                 const std::string& what) {
  ExpectMatches(Frames(got, channels, from, to), Frames(want, channels, from, to), what);
}

// Every sample of frames [from, to) lies between a and b (one step of slack for a reference
// value that sits on a rounding tie).
void ExpectBetween(const std::vector<int64_t>& got, const std::vector<int64_t>& a, const std::vector<int64_t>& b,
                   int channels, size_t from, size_t to, const std::string& what) {
  int outside = 0;
  for (size_t i = from * channels; i < to * channels; ++i) {
    const int64_t lo = std::min(a[i], b[i]) - 1, hi = std::max(a[i], b[i]) + 1;
    if (got[i] >= lo && got[i] <= hi) continue;
    if (++outside <= 5)
      ADD_FAILURE() << what << ": frame " << i / channels << " is " << got[i] << ", not between " << a[i] << " and "
                    << b[i];
  }
  EXPECT_EQ(outside, 0) << what;
}

// A sine of the given amplitude on every channel.
std::vector<int64_t> Sine(size_t frames, int channels, double freq, double amplitude, uint32_t rate = 44100) {
  std::vector<int64_t> s(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (int ch = 0; ch < channels; ++ch)
      s[i * channels + ch] = std::llround(amplitude * std::sin(2 * kPi * freq * double(i) / rate));
  return s;
}

// The largest second difference |s[i+1] - 2 s[i] + s[i-1]| of a mono signal in [from, to):
// what a click shows as, against a tone's own curvature.
double LargestCurvature(const std::vector<int64_t>& s, size_t from, size_t to) {
  double largest = 0;
  for (size_t i = std::max<size_t>(from, 1); i + 1 < std::min(to, s.size()); ++i)
    largest = std::max(largest, double(std::llabs(s[i + 1] - 2 * s[i] + s[i - 1])));
  return largest;
}

// The largest second difference a fade between two filtered versions of one tone can give:
// each version alone curves at most by its gain (up to +0.2 dB) times the tone's own
// curvature A w^2; the fade adds 2 g' D' + g'' D, where the two versions differ by a sine D
// of amplitude `apart` (so D' <= apart w) and the raised-cosine gain g over `ramp` frames has
// g' <= pi / (2 ramp) and g'' <= pi^2 / (2 ramp^2). Two more for the rounding of three samples.
double AllowedCurvature(double amplitude, double freq, double apart, uint32_t ramp) {
  const double w = 2 * kPi * freq / 44100;
  return 1.0233 * amplitude * w * w + 2 * (kPi / (2.0 * ramp)) * apart * w +
         kPi * kPi / (2.0 * ramp * ramp) * apart + 2;
}

}  // namespace

// ---- redesign ----

struct TCutCase {
  size_t BlockFrames;
  int BlocksBefore;
};

class RedesignFadeTest : public ::testing::TestWithParam<TCutCase> {};

TEST_P(RedesignFadeTest, FadesFromTheOldFilterToTheNewOneFullyPrimed) {
  const auto [blockFrames, blocksBefore] = GetParam();
  TChain chain(16, 2);
  chain.Start();
  const uint32_t ramp = chain.Band->RampFrames();
  EXPECT_EQ(ramp, 220u);  // 5 ms at 44.1 kHz
  const auto oldTaps = chain.Band->CurrentTaps();
  const size_t before = blockFrames * blocksBefore, total = before + ramp + 500;
  const auto input = RandomSamples(total * 2, 16, 99);
  SendRange(chain, input, 0, before, blockFrames);

  chain.Band->SetFreqLow(400);
  EXPECT_TRUE(chain.Band->IsRedesignPending());
  EXPECT_EQ(chain.Band->CurrentTaps(), oldTaps);  // nothing is designed in the setter
  SendRange(chain, input, before, total, blockFrames);
  EXPECT_FALSE(chain.Band->IsRedesignPending());
  EXPECT_FALSE(chain.Band->IsRamping());
  const auto newTaps = chain.Band->CurrentTaps();
  ASSERT_NE(newTaps, oldTaps);

  const auto out = chain.Output();
  const auto oldOut = ReferenceFIR(input, 2, 16, oldTaps), newOut = ReferenceFIR(input, 2, 16, newTaps);
  ExpectExact(out, oldOut, 2, 0, before, "before the change: the old filter");
  ExpectBetween(out, oldOut.Samples, newOut.Samples, 2, before, before + ramp, "the ramp");
  ExpectExact(out, newOut, 2, before + ramp, total, "after the ramp: the new filter on the whole input");

  // History holds the input of the last 40 frames.
  const auto& h = *chain.Band->CurrentHistory();
  const uint32_t fill = static_cast<uint32_t>(chain.Band->CurrentHistoryFill()) % 40;
  auto held = Decode(std::vector<uint8_t>(h.Data(), h.Data() + h.ByteSize()), 16);
  std::rotate(held.begin(), held.begin() + 2 * fill, held.end());
  EXPECT_EQ(held, Frames(input, 2, total - 40, total));
}

INSTANTIATE_TEST_SUITE_P(Cuts, RedesignFadeTest,
                         ::testing::Values(TCutCase{1000, 1}, TCutCase{1152, 2}, TCutCase{8, 5}, TCutCase{20, 3},
                                           TCutCase{1, 33}, TCutCase{128, 4}),
                         [](const auto& info) {
                           return std::to_string(info.param.BlocksBefore) + "x" +
                                  std::to_string(info.param.BlockFrames);
                         });

TEST(RedesignFadeTest, AChangeDuringARampWaitsForItsEnd) {
  TChain chain(16, 1);
  chain.Start();
  const uint32_t ramp = chain.Band->RampFrames();
  const size_t block = 64, total = 3000;
  const auto input = RandomSamples(total, 16, 31);
  const auto taps0 = chain.Band->CurrentTaps();
  SendRange(chain, input, 0, 640, block);
  chain.Band->SetFreqHigh(5000);
  chain.SendFrames(input, 640, block);
  const auto taps1 = chain.Band->CurrentTaps();
  ASSERT_TRUE(chain.Band->IsRamping());
  chain.Band->SetFreqHigh(7000);
  chain.SendFrames(input, 704, block);
  EXPECT_TRUE(chain.Band->IsRedesignPending()) << "taken while the first fade still runs";
  EXPECT_EQ(chain.Band->CurrentTaps(), taps1);
  // The first fade ends inside the block at 832; the second change starts at the next block.
  const size_t second = 640 + (ramp + block - 1) / block * block;
  SendRange(chain, input, 768, total, block);
  const auto taps2 = chain.Band->CurrentTaps();
  ASSERT_NE(taps2, taps1);

  const auto out = chain.Output();
  const auto out0 = ReferenceFIR(input, 1, 16, taps0), out1 = ReferenceFIR(input, 1, 16, taps1),
             out2 = ReferenceFIR(input, 1, 16, taps2);
  ExpectExact(out, out0, 1, 0, 640, "before");
  ExpectBetween(out, out0.Samples, out1.Samples, 1, 640, 640 + ramp, "first fade");
  ExpectExact(out, out1, 1, 640 + ramp, second, "between the fades");
  ExpectBetween(out, out1.Samples, out2.Samples, 1, second, second + ramp, "second fade");
  ExpectExact(out, out2, 1, second + ramp, total, "after");
}

TEST(RedesignFadeTest, AChangePendingAtAStopBringsTheFilterBackWithTheNewDesign) {
  // After a stop the states are gone and blocks pass with y = x; a change that was still
  // pending then rebuilds them at the next block, primed from the input before it.
  TChain chain(16, 1);
  chain.Start();
  const uint32_t ramp = chain.Band->RampFrames();
  const size_t total = 1000 + ramp + 300;
  const auto input = RandomSamples(total, 16, 41);
  chain.SendFrames(input, 0, 1000);
  chain.Band->SetFreqLow(900);
  chain.Source->OutputPin().Notify(MakeOperation<TOWStopOperation>());
  EXPECT_FALSE(chain.Band->AreStatesReady());
  chain.Sink->Clear();
  SendRange(chain, input, 1000, total, 100);
  EXPECT_TRUE(chain.Band->AreStatesReady());
  EXPECT_FALSE(chain.Band->IsRedesignPending());

  std::vector<int64_t> out(1000, 0);  // what came before the stop is not looked at here
  const auto after = chain.Output();
  out.insert(out.end(), after.begin(), after.end());
  const auto filtered = ReferenceFIR(input, 1, 16, chain.Band->CurrentTaps());
  ExpectBetween(out, input, filtered.Samples, 1, 1000, 1000 + ramp, "fading in");
  ExpectExact(out, filtered, 1, 1000 + ramp, total, "the new design on the whole input");
}

// A change of NumTaps: the new filter's states need NumTaps - 1 frames of input; History
// follows the new length, and frames it never held are taken from the stream before the new
// filter is heard.
TEST(RedesignFadeTest, NumTapsChangesGiveFullyPrimedFilters) {
  struct TCase {
    const char* What;
    int NewTaps;
    bool WhileDisabled;
    size_t Wait;  // frames the new states take before the fade to them begins
  };
  const std::vector<TCase> cases = {
      {"fewer taps", 21, false, 0},
      {"more taps", 61, false, 20},
      {"more taps set while disabled, enabled at once", 81, true, 36},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TChain chain(16, 2);
    chain.Start();
    const uint32_t ramp = chain.Band->RampFrames();
    const auto oldTaps = chain.Band->CurrentTaps();
    const size_t total = 2000 + ramp;
    const auto input = RandomSamples(total * 2, 16, 77);
    const auto oldOut = ReferenceFIR(input, 2, 16, oldTaps);
    SendRange(chain, input, 0, 500, 100);
    size_t from = 500;
    if (c.WhileDisabled) {
      chain.Band->SetEnabled(false);
      SendRange(chain, input, 500, 1000, 100);
      chain.Band->SetNumTaps(c.NewTaps);
      chain.SendFrames(input, 1000, 4);  // the redesign is taken while the input passes
      chain.Band->SetEnabled(true);
      from = 1004;
    } else {
      chain.Band->SetNumTaps(c.NewTaps);
    }
    SendRange(chain, input, from, total, 4);
    const auto newTaps = chain.Band->CurrentTaps();
    ASSERT_EQ(newTaps.size(), static_cast<size_t>(c.NewTaps));
    EXPECT_EQ(chain.Band->CurrentHistory()->SampleCount(), static_cast<uint32_t>(c.NewTaps - 1));

    const auto out = chain.Output();
    const auto newOut = ReferenceFIR(input, 2, 16, newTaps);
    ExpectExact(out, oldOut, 2, 0, 500, "before");
    const auto& heardBefore = c.WhileDisabled ? input : oldOut.Samples;
    // While the new states wait, the sound stays what it was: the old filter, or the input
    // byte for byte.
    if (c.WhileDisabled)
      EXPECT_EQ(Frames(out, 2, from, from + c.Wait), Frames(input, 2, from, from + c.Wait));
    else
      ExpectExact(out, oldOut, 2, from, from + c.Wait, "waiting");
    ExpectBetween(out, heardBefore, newOut.Samples, 2, from + c.Wait, from + c.Wait + ramp, "the ramp");
    ExpectExact(out, newOut, 2, from + c.Wait + ramp, total, "after: the new filter on the whole input");
  }
}

TEST(RedesignFadeTest, BandSweptAcrossAToneGivesNoTransient) {
  // A 1 kHz tone while a band 2 kHz wide moves from 3100-5100 Hz down to 100-2100 Hz, 300 Hz
  // a block, in blocks shorter and longer than a ramp (short ones make changes wait for the
  // ramp before them). Each move near the tone changes its level by a few dB, so a jump
  // from one filter to the next would stand far out of the tone's own curvature.
  for (const size_t block : {128u, 1152u}) {
    SCOPED_TRACE("blocks of " + std::to_string(block));
    TChain chain(16, 1);
    chain.Band->SetFreqHigh(5100);
    chain.Band->SetFreqLow(3100);
    chain.Start();
    const double amplitude = 12000, freq = 1000;
    const size_t moves = 10, total = block * (moves + 6) + 2 * chain.Band->RampFrames();
    const auto input = Sine(total, 1, freq, amplitude);
    std::vector<std::vector<double>> designs = {chain.Band->CurrentTaps()};
    for (size_t i = 0, at = 0; at < total; ++i, at += block) {
      if (i >= 2 && i < moves + 2) {
        const double low = 3100 - 300.0 * (i - 1);
        chain.Band->SetFreqLow(low);
        chain.Band->SetFreqHigh(low + 2000);
      }
      chain.SendFrames(input, at, std::min(block, total - at));
      if (chain.Band->CurrentTaps() != designs.back()) designs.push_back(chain.Band->CurrentTaps());
    }
    // The largest difference between the outputs of two designs heard one after the other.
    double apart = 0;
    auto previous = ReferenceFIR(input, 1, 16, designs[0]).Samples;
    for (size_t d = 1; d < designs.size(); ++d) {
      auto next = ReferenceFIR(input, 1, 16, designs[d]).Samples;
      for (size_t i = 100; i < total; ++i) apart = std::max(apart, double(std::llabs(next[i] - previous[i])));
      previous = std::move(next);
    }
    const double allowed = AllowedCurvature(amplitude, freq, apart, chain.Band->RampFrames());
    EXPECT_GT(apart, 2 * allowed) << "the moves are too small to show a jump";
    const double largest = LargestCurvature(chain.Output(), 100, total);
    EXPECT_LE(largest, allowed);
    RecordProperty("largest second difference", std::to_string(largest));
  }
}

// ---- switching Enabled ----

struct TSwitchCase {
  int Bits;
  size_t BlockFrames;
};

class SwitchTest : public ::testing::TestWithParam<TSwitchCase> {};

TEST_P(SwitchTest, OffPassesTheInputExactlyAndOnContinuesFromThePresent) {
  const auto [bits, block] = GetParam();
  TChain chain(bits, 2);
  chain.Start();
  const uint32_t ramp = chain.Band->RampFrames();
  const auto input = RandomSamples(2 * 3000, bits, 5 + bits);
  SendRange(chain, input, 0, 1000, block);
  chain.Band->SetEnabled(false);
  SendRange(chain, input, 1000, 2000, block);
  chain.Band->SetEnabled(true);
  SendRange(chain, input, 2000, 3000, block);

  const auto out = chain.Output();
  const auto filtered = ReferenceFIR(input, 2, bits, chain.Band->CurrentTaps());
  ExpectExact(out, filtered, 2, 0, 1000, "filtered");
  ExpectBetween(out, filtered.Samples, input, 2, 1000, 1000 + ramp, "switching off");
  // Off: the bytes as they came (the lowest value too, which filtering would limit).
  const auto bytes = chain.Sink->AllBytes();
  const size_t frameBytes = 2 * BytesOf(bits);
  EXPECT_TRUE(std::equal(bytes.begin() + (1000 + ramp) * frameBytes, bytes.begin() + 2000 * frameBytes,
                         Encode(Frames(input, 2, 1000 + ramp, 2000), bits).begin()))
      << "switched off";
  ExpectBetween(out, input, filtered.Samples, 2, 2000, 2000 + ramp, "switching on");
  // On again: the filter's response to the whole input, as if it had never stopped.
  ExpectExact(out, filtered, 2, 2000 + ramp, 3000, "filtered again");
}

INSTANTIATE_TEST_SUITE_P(Containers, SwitchTest,
                         ::testing::Values(TSwitchCase{16, 1152}, TSwitchCase{16, 7}, TSwitchCase{8, 300},
                                           TSwitchCase{24, 300}, TSwitchCase{32, 300}, TSwitchCase{32, 1}),
                         [](const auto& info) {
                           return std::to_string(info.param.Bits) + "bit_blocks" +
                                  std::to_string(info.param.BlockFrames);
                         });

TEST(SwitchTest, TogglingFasterThanARampStaysBetweenAndGivesNoTransient) {
  // A 2.5 kHz tone in the stop band (filtered it is 14 dB down), switched every 100 frames
  // in blocks of 50, then left on.
  TChain chain(16, 1);
  chain.Start();
  const uint32_t ramp = chain.Band->RampFrames();
  const double amplitude = 10000, freq = 2500;
  const size_t toggles = 20, total = 200 + toggles * 100 + ramp + 500;
  const auto input = Sine(total, 1, freq, amplitude);
  SendRange(chain, input, 0, 200, 50);
  for (size_t t = 0; t < toggles; ++t) {
    chain.Band->SetEnabled(t % 2 == 1);
    SendRange(chain, input, 200 + t * 100, 300 + t * 100, 50);
  }
  chain.Band->SetEnabled(true);
  const size_t last = 200 + toggles * 100;
  SendRange(chain, input, last, total, 50);

  const auto out = chain.Output();
  const auto filtered = ReferenceFIR(input, 1, 16, chain.Band->CurrentTaps());
  ExpectBetween(out, filtered.Samples, input, 1, 200, last + ramp, "while toggling");
  ExpectExact(out, filtered, 1, last + ramp, total, "left on");
  double apart = 0;
  for (size_t i = 100; i < total; ++i) apart = std::max(apart, double(std::llabs(input[i] - filtered.Samples[i])));
  const double allowed = AllowedCurvature(amplitude, freq, apart, ramp);
  EXPECT_GT(apart, 2 * allowed) << "the tone must differ enough to show a jump";
  EXPECT_LE(LargestCurvature(out, 100, total), allowed);
}
