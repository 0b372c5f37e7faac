// The FFT and the partitioned convolution against their definitions: the spectrum against
// a plain DFT, and every output of the engine against a direct convolution in extended
// precision, for filters from one tap to 100 ms of 48 kHz audio and streams cut every way,
// in double precision on 24-bit sound and in single precision on 16-bit sound; taps that
// are zero left out of the work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "dsp/FFTConvolver.h"
#include "dsp/IPPSPrimitives.h"
#include "dsp/RealFFT.h"

namespace {

// What each precision is for: double precision for 24-bit sound, single precision for
// 16-bit sound. The allowed distance from the direct convolution, in steps of that sound:
// far below the half step that could change a rounded sample, and far above what the
// transforms' rounding gives (about 1e-7 of a step in double precision at 24-bit full
// scale, about 0.03 of a step in single precision at 16-bit full scale).
template <typename C>
struct TPrecision;
template <>
struct TPrecision<TFFTConvolver> {
  static constexpr int FullScale = 8388607;
  static constexpr double Tolerance = 1e-3;
};
template <>
struct TPrecision<TFFTConvolverSingle> {
  static constexpr int FullScale = 32767;
  static constexpr double Tolerance = 0.1;
};

// Full-scale noise with a stretch of full-scale square wave, the hardest case for the
// transforms' rounding.
std::vector<double> RandomSignal(size_t n, unsigned seed, int fullScale) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> u(-fullScale, fullScale);
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = (i / 1000) % 3 == 1 ? ((i / 40) % 2 ? fullScale : -fullScale) : u(rng);
  return x;
}

// A band-stop-like filter: a unit tap in the middle over small random taps.
std::vector<double> RandomTaps(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> h(n);
  for (auto& t : h) t = u(rng) * 2.0 / double(n);
  h[n / 2] += 1;
  return h;
}

// y[n] = sum over k of h[k] x[n - k] with x = 0 before the start, in extended precision.
std::vector<double> Direct(const std::vector<double>& h, const std::vector<double>& x) {
  std::vector<double> y(x.size());
  for (size_t n = 0; n < x.size(); ++n) {
    long double s = 0;
    const size_t kmax = std::min(h.size() - 1, n);
    for (size_t k = 0; k <= kmax; ++k) s += static_cast<long double>(h[k]) * x[n - k];
    y[n] = static_cast<double>(s);
  }
  return y;
}

// Runs x through the engine in blocks of the given lengths, used in turn.
template <typename C>
std::vector<double> Filter(C& engine, const std::vector<double>& x, const std::vector<size_t>& cuts) {
  std::vector<double> y(x.size());
  size_t at = 0;
  for (size_t i = 0; at < x.size(); ++i) {
    const size_t n = std::min(cuts[i % cuts.size()], x.size() - at);
    engine.Process(x.data() + at, y.data() + at, n);
    at += n;
  }
  return y;
}

double MaxDistance(const std::vector<double>& a, const std::vector<double>& b, size_t from = 0) {
  double d = 0;
  for (size_t i = from; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

std::vector<size_t> MixedCuts(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> u(1, 4410);
  std::vector<size_t> cuts{1, 2, 3};
  for (int i = 0; i < 40; ++i) cuts.push_back(i % 4 == 0 ? u(rng) % 40 + 1 : u(rng));
  return cuts;
}

}  // namespace

// The transform in both precisions against the definition: double precision to within a
// few units of its last place, single precision likewise (its unit is 2^29 times larger).
template <typename F>
class RealFFTTest : public testing::Test {};
using TTransforms = testing::Types<TRealFFT, TRealFFTSingle>;
TYPED_TEST_SUITE(RealFFTTest, TTransforms);

TYPED_TEST(RealFFTTest, MatchesTheDefinitionAndInverts) {
  using V = std::conditional_t<std::is_same_v<TypeParam, TRealFFT>, double, float>;
  const double ulp = std::is_same_v<V, double> ? 1e-16 : 6e-8;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  for (size_t n : {2, 4, 8, 16, 32, 64, 128, 512, 2048, 8192}) {
    TypeParam fft(n);
    ASSERT_EQ(fft.Bins(), n / 2 + 1);
    std::vector<V> x(n), re(n / 2 + 1), im(n / 2 + 1), back(n);
    for (auto& v : x) v = static_cast<V>(u(rng));
    fft.Forward(x.data(), re.data(), im.data());
    if (n <= 2048) {
      for (size_t k = 0; k <= n / 2; ++k) {
        std::complex<long double> want = 0;
        for (size_t j = 0; j < n; ++j)
          want += static_cast<long double>(x[j]) *
                  std::polar(1.0L, -2 * 3.141592653589793238462643383279502884L * static_cast<long double>((j * k) % n) /
                                       static_cast<long double>(n));
        ASSERT_NEAR(re[k], static_cast<double>(want.real()), 1e3 * ulp * double(n)) << n << " points, bin " << k;
        ASSERT_NEAR(im[k], static_cast<double>(want.imag()), 1e3 * ulp * double(n)) << n << " points, bin " << k;
      }
    }
    fft.InverseTimesSize(re.data(), im.data(), back.data());
    for (size_t j = 0; j < n; ++j)
      ASSERT_NEAR(back[j] / double(n), x[j], 100 * ulp * std::log2(double(n))) << n << " points";
  }
  EXPECT_THROW(TypeParam(0), std::invalid_argument);
  EXPECT_THROW(TypeParam(12), std::invalid_argument);
}

template <typename C>
class FFTConvolverTest : public testing::Test {
 protected:
  static constexpr double kTolerance = TPrecision<C>::Tolerance;
  static std::vector<double> Signal(size_t n, unsigned seed) { return RandomSignal(n, seed, TPrecision<C>::FullScale); }
};
using TConvolvers = testing::Types<TFFTConvolver, TFFTConvolverSingle>;
TYPED_TEST_SUITE(FFTConvolverTest, TConvolvers);

// Every tap length from the head alone to the cap at 48 kHz, each through the plan the
// engine chooses: the output is the direct convolution, and it is the same to the bit
// however the stream is cut.
TYPED_TEST(FFTConvolverTest, EqualsTheDirectConvolutionHoweverTheStreamIsCut) {
  const std::vector<std::vector<size_t>> cutsTable = {{1},    {7},    {32},  {33},          {255},
                                                      {1152}, {4410}, {576, 1152, 1}, MixedCuts(9)};
  for (size_t taps : {1, 2, 31, 32, 33, 255, 1000, 1023, 1024, 2205, 4410, 4411, 4800, 4801}) {
    SCOPED_TRACE(std::to_string(taps) + " taps");
    const auto h = RandomTaps(taps, static_cast<unsigned>(taps));
    const auto x = this->Signal(taps + 7000, static_cast<unsigned>(taps) + 1);
    const auto want = Direct(h, x);
    std::vector<double> first;
    for (const auto& cuts : cutsTable) {
      TypeParam engine(h);
      ASSERT_EQ(engine.TapCount(), taps);
      const auto y = Filter(engine, x, cuts);
      EXPECT_LE(MaxDistance(y, want), this->kTolerance) << "cut in blocks of " << cuts[0] << "...";
      if (first.empty()) {
        first = y;
      } else {
        ASSERT_EQ(y, first) << "cut in blocks of " << cuts[0] << "...";
      }
    }
  }
}

// Plans the engine does not choose by itself: a level with more pieces than one pass of
// the spectral sums takes, and three and four levels.
TYPED_TEST(FFTConvolverTest, EveryPlanGivesTheDirectConvolution) {
  struct TCase {
    size_t Taps;
    std::vector<size_t> Blocks;
    size_t Levels;
  };
  const std::vector<TCase> cases = {{1000, {4}, 1}, {1500, {16, 64, 512}, 3}, {3000, {8, 32, 128, 1024}, 4},
                                    {600, {64, 128}, 2}, {100, {128, 256}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Taps) + " taps, first block " + std::to_string(c.Blocks[0]));
    const auto h = RandomTaps(c.Taps, 5);
    const auto x = this->Signal(c.Taps + 5000, 6);
    TypeParam engine(h.data(), h.size(), c.Blocks);
    ASSERT_EQ(engine.Plan().size(), c.Levels);
    EXPECT_EQ(engine.HeadLength(), std::min(c.Taps, c.Blocks[0]));
    EXPECT_LE(MaxDistance(Filter(engine, x, MixedCuts(2)), Direct(h, x)), this->kTolerance);
  }
  const double one = 1;
  for (const std::vector<size_t>& bad : {std::vector<size_t>{}, {3}, {64, 32}, {32, 32}, {1}})
    EXPECT_THROW(TypeParam(&one, 1, bad), std::invalid_argument);
}

TEST(FFTConvolverPlanTest, AtTheCapTheChosenPlanHasTwoLevelsBehindADirectHead) {
  const auto h = RandomTaps(4411, 1);
  TFFTConvolver engine(h);
  EXPECT_EQ(engine.HeadLength(), 32u);
  ASSERT_EQ(engine.Plan().size(), 2u);
  EXPECT_EQ(engine.Plan()[0].Block, 32u);
  EXPECT_EQ(engine.Plan()[1].Block, 256u);
  EXPECT_EQ(TFFTConvolver::AddedLatency(), 0u);
  // In single precision the transforms cost less against the direct head: a longer one pays.
  TFFTConvolverSingle single(h);
  EXPECT_EQ(single.HeadLength(), 64u);
  ASSERT_EQ(single.Plan().size(), 2u);
  EXPECT_EQ(single.Plan()[0].Block, 64u);
  EXPECT_EQ(single.Plan()[1].Block, 512u);
  EXPECT_EQ(TFFTConvolverSingle::AddedLatency(), 0u);
}

// A short filter centred in a long run of zeros, as a short design delayed to line up with a
// long one (and zeros inside the taps besides): no head, no level and no piece spent on
// zeros, so the work is that of the filter's own taps, and the output is still the direct
// convolution of all the taps.
TYPED_TEST(FFTConvolverTest, ZerosCostNothingAndChangeNothing) {
  struct TCase {
    size_t Taps, Before, After;  // taps that are not zero, zeros ahead and behind
  };
  for (const TCase c : {TCase{1129, 1641, 1641}, TCase{1229, 1786, 1786}, TCase{41, 2185, 2185}, TCase{300, 0, 4000},
                        TCase{500, 700, 0}}) {
    SCOPED_TRACE(std::to_string(c.Taps) + " taps after " + std::to_string(c.Before) + " zeros");
    std::vector<double> h(c.Before, 0.0);
    const auto core = RandomTaps(c.Taps, 31);
    h.insert(h.end(), core.begin(), core.end());
    h.insert(h.end(), c.After, 0.0);
    for (size_t i = c.Before + 50; i < c.Before + 150 && i < c.Before + c.Taps; ++i) h[i] = 0;  // a gap inside
    TypeParam engine(h);
    ASSERT_EQ(engine.TapCount(), h.size());
    // The head sums from its first tap that is not zero to its last.
    const size_t firstBlock = TypeParam::ChooseBlocks(h.data(), h.size())[0];
    if (c.Before >= firstBlock) {
      EXPECT_EQ(engine.HeadLength(), 0u);
    }
    // Every piece computed holds a tap that is not zero; together they span little more
    // than the taps themselves.
    size_t computedTaps = 0;
    for (const auto& level : engine.Plan()) {
      EXPECT_GT(level.Computed, 0u);
      EXPECT_LE(level.Computed, level.Partitions);
      computedTaps += level.Computed * level.Block;
    }
    size_t largest = 0;
    for (const auto& level : engine.Plan()) largest = std::max(largest, level.Block);
    EXPECT_LE(computedTaps + engine.HeadLength(), c.Taps + 2 * largest);
    const auto x = this->Signal(h.size() + 6000, 33);
    EXPECT_LE(MaxDistance(Filter(engine, x, MixedCuts(34)), Direct(h, x)), this->kTolerance);
  }
  // Nothing but zeros: silence, with nothing to compute.
  const std::vector<double> zeros(4411, 0.0);
  TypeParam none(zeros);
  EXPECT_EQ(none.HeadLength(), 0u);
  EXPECT_TRUE(none.Plan().empty());
  const auto x = this->Signal(5000, 35);
  EXPECT_EQ(Filter(none, x, {1152}), std::vector<double>(x.size(), 0.0));
}

TYPED_TEST(FFTConvolverTest, NoTapsGiveSilenceAndAUnitTapTheInputUnchanged) {
  const auto x = this->Signal(3000, 4);
  TypeParam none(nullptr, 0);
  EXPECT_EQ(none.TapCount(), 1u);
  EXPECT_EQ(Filter(none, x, {100}), std::vector<double>(x.size(), 0.0));
  TypeParam unit(std::vector<double>{1.0});
  auto y = x;
  unit.Process(y.data(), y.data(), y.size());  // in place
  EXPECT_EQ(y, x);
}

// A redesign while audio flows: a new engine is primed from the recent input and runs beside
// the old one, both on the same blocks, and each gives its own filter's convolution of the
// whole stream, so that a cross-fade between them mixes two exact outputs.
TYPED_TEST(FFTConvolverTest, APrimedEngineContinuesTheStreamBesideTheOldOne) {
  const double tolerance = this->kTolerance;
  const auto oldTaps = RandomTaps(801, 11);
  const auto newTaps = RandomTaps(4411, 12);
  const auto x = this->Signal(30000, 13);
  const auto wantOld = Direct(oldTaps, x);
  const auto wantNew = Direct(newTaps, x);
  const size_t change = 12345;  // where the redesign happens
  struct TPriming {
    size_t History;  // recent input frames given to Prime
    size_t ExactFrom;  // from where the new engine's output is the full convolution
  };
  for (const TPriming& p : {TPriming{4410, change}, TPriming{9000, change}, TPriming{1000, change + 4410 - 1000}}) {
    SCOPED_TRACE(std::to_string(p.History) + " frames of history");
    TypeParam oldEngine(oldTaps);
    std::vector<double> yOld(x.size()), yNew(x.size());
    oldEngine.Process(x.data(), yOld.data(), change);
    TypeParam newEngine(newTaps);
    newEngine.Process(x.data(), yNew.data(), 50);  // whatever it held before is forgotten
    newEngine.Prime(x.data() + change - p.History, p.History);
    const std::vector<size_t> cuts = MixedCuts(14);
    for (size_t at = change, i = 0; at < x.size(); ++i) {
      const size_t n = std::min(cuts[i % cuts.size()], x.size() - at);
      oldEngine.Process(x.data() + at, yOld.data() + at, n);
      newEngine.Process(x.data() + at, yNew.data() + at, n);
      at += n;
    }
    EXPECT_LE(MaxDistance(yOld, wantOld), tolerance);
    EXPECT_LE(MaxDistance(yNew, wantNew, p.ExactFrom), tolerance);
    if (p.History < newTaps.size() - 1) {
      // With a short history the input before it counts as silence.
      std::vector<double> shortened(x.begin() + static_cast<long>(change - p.History), x.end());
      const auto wantShort = Direct(newTaps, shortened);
      double d = 0;
      for (size_t i = change; i < x.size(); ++i) d = std::max(d, std::fabs(yNew[i] - wantShort[i - (change - p.History)]));
      EXPECT_LE(d, tolerance);
    }
  }
  // Reset forgets the stream.
  TypeParam engine(newTaps);
  std::vector<double> y(x.size());
  engine.Process(x.data(), y.data(), 20000);
  engine.Reset();
  engine.Process(x.data() + 20000, y.data() + 20000, 10000);
  std::vector<double> tail(x.begin() + 20000, x.end());
  const auto wantTail = Direct(newTaps, tail);
  EXPECT_LE(MaxDistance(std::vector<double>(y.begin() + 20000, y.end()), wantTail), tolerance);
}

// The vector kernels differ only in width: every output has the same bits with each.
TYPED_TEST(FFTConvolverTest, EveryKernelGivesTheSameBits) {
  const auto h = RandomTaps(4411, 21);
  const auto x = this->Signal(12000, 22);
  const auto cuts = MixedCuts(23);
  std::vector<std::vector<double>> outputs;
  for (auto kernel : {ownipps::TFIRKernel::Portable, ownipps::TFIRKernel::Avx}) {
    if (!ownipps::SelectFIRKernel(kernel)) continue;
    TypeParam engine(h);
    outputs.push_back(Filter(engine, x, cuts));
    // The transform of the same precision.
    using TTransform = std::conditional_t<std::is_same_v<TypeParam, TFFTConvolver>, TRealFFT, TRealFFTSingle>;
    using V = std::conditional_t<std::is_same_v<TypeParam, TFFTConvolver>, double, float>;
    TTransform fft(1024);
    std::vector<V> in(x.begin(), x.begin() + 1024), re(513), im(513);
    fft.Forward(in.data(), re.data(), im.data());
    outputs.emplace_back(re.begin(), re.end());
    outputs.emplace_back(im.begin(), im.end());
  }
  ownipps::SelectFIRKernel(ownipps::BestFIRKernel());
  if (outputs.size() < 6) GTEST_SKIP() << "this processor has one kernel only";
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(outputs[i], outputs[i + 3]) << "output " << i;
}
