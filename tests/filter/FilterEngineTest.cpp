// What every engine of the filter must give, run against each kind: the convolution of the
// stream however it is cut, priming from recent input, and a reset to silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "filter/FilterEngine.h"

namespace {

std::vector<double> Random(size_t n, unsigned seed, double scale) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-scale, scale);
  std::vector<double> v(n);
  for (auto& x : v) x = u(rng);
  return v;
}

// The plain convolution of `input` (with `before` ahead of it) at each of input's samples.
std::vector<double> Convolve(const std::vector<double>& taps, const std::vector<double>& input,
                             const std::vector<double>& before = {}) {
  std::vector<double> all = before;
  all.insert(all.end(), input.begin(), input.end());
  std::vector<double> out(input.size());
  for (size_t n = 0; n < input.size(); ++n) {
    const size_t at = before.size() + n;
    double y = 0;
    for (size_t k = 0; k < taps.size() && k <= at; ++k) y += taps[k] * all[at - k];
    out[n] = y;
  }
  return out;
}

// Runs input through the engine in pieces of varying length.
std::vector<double> RunCut(TFilterEngine& engine, const std::vector<double>& input, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> len(0, 700);
  std::vector<double> out(input.size());
  for (size_t at = 0; at < input.size();) {
    const size_t n = std::min(len(rng), input.size() - at);
    engine.Process(input.data() + at, out.data() + at, n);
    at += n;
  }
  return out;
}

// How far an engine of a kind may be from the exact convolution: double precision's
// rounding only, or single precision's, which grows with the largest output the taps can give
// (full scale times the sum of their magnitudes) and stays a small fraction of a step of
// 16-bit sound for taps of a band stop.
double Tolerance(TFilterEngineKind kind, const std::vector<double>& taps) {
  if (kind != TFilterEngineKind::FFTSingle) return 1e-9 * 32768;
  double sum = 0;
  for (double t : taps) sum += std::fabs(t);
  return 1e-6 * 32768 * std::max(1.0, sum);
}

void ExpectClose(const std::vector<double>& got, const std::vector<double>& want, double tolerance,
                 const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  int bad = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (std::fabs(got[i] - want[i]) > tolerance && ++bad <= 5)
      ADD_FAILURE() << what << ": sample " << i << " is " << got[i] << ", expected " << want[i];
  EXPECT_EQ(bad, 0) << what;
}

class FilterEngineContract : public testing::TestWithParam<TFilterEngineKind> {};

std::string KindName(const testing::TestParamInfo<TFilterEngineKind>& info) {
  switch (info.param) {
    case TFilterEngineKind::FFT: return "FFT";
    case TFilterEngineKind::FFTSingle: return "FFTSingle";
    case TFilterEngineKind::Direct: break;
  }
  return "Direct";
}

TEST_P(FilterEngineContract, GivesTheConvolutionWhateverTheCuts) {
  for (const size_t count : {5u, 41u, 301u, 2049u}) {
    const auto taps = Random(count, static_cast<unsigned>(count), 0.1);
    const auto input = Random(6000, 7, 32768);
    auto engine = MakeFilterEngine(GetParam(), taps);
    EXPECT_EQ(engine->TapCount(), count);
    ExpectClose(RunCut(*engine, input, 3), Convolve(taps, input), Tolerance(GetParam(), taps),
                std::to_string(count) + " taps");
  }
}

TEST_P(FilterEngineContract, InPlaceGivesTheSame) {
  const auto taps = Random(301, 1, 0.1);
  const auto input = Random(3000, 2, 32768);
  auto engine = MakeFilterEngine(GetParam(), taps);
  std::vector<double> y = input;
  engine->Process(y.data(), y.data(), y.size());
  ExpectClose(y, Convolve(taps, input), Tolerance(GetParam(), taps), "in place");
}

// After unrelated input, what the engine took before is forgotten: a prime with the last
// TapCount() - 1 samples continues from them, a shorter one counts what came before them as
// silence, and a reset starts from silence.
TEST_P(FilterEngineContract, PrimeAndResetForgetWhatCameBefore) {
  struct TCase {
    const char* What;
    size_t Recent;  // samples primed; none: a reset
  };
  const auto taps = Random(301, 4, 0.1);
  const auto input = Random(2000, 8, 32768);
  for (const TCase c : {TCase{"primed with 300 samples", 300}, TCase{"primed with 120 samples", 120},
                        TCase{"after a reset", 0}}) {
    auto engine = MakeFilterEngine(GetParam(), taps);
    const auto unrelated = Random(1000, 5, 32768);
    std::vector<double> scratch(unrelated.size());
    engine->Process(unrelated.data(), scratch.data(), unrelated.size());
    const auto recent = Random(c.Recent, 6, 32768);
    if (c.Recent > 0)
      engine->Prime(recent.data(), recent.size());
    else
      engine->Reset();
    std::vector<double> before(taps.size() - 1 - c.Recent, 0.0);
    before.insert(before.end(), recent.begin(), recent.end());
    ExpectClose(RunCut(*engine, input, 9), Convolve(taps, input, before), Tolerance(GetParam(), taps), c.What);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FilterEngineContract,
                         testing::Values(TFilterEngineKind::Direct, TFilterEngineKind::FFT,
                                         TFilterEngineKind::FFTSingle),
                         KindName);

}  // namespace
