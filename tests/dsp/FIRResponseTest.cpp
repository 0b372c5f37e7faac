// The response of tap sets against the definition, summed tap by tap with exact phasors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/FIRResponse.h"

namespace {

// Each phasor is computed straight from n rather than by turning the one before, so its error does
// not build up over thousands of taps.
double Definition(const std::vector<double>& taps, double freq, double rate) {
  std::complex<long double> h = 0;
  for (size_t n = 0; n < taps.size(); ++n)
    h += static_cast<long double>(taps[n]) *
         std::polar(1.0L, -2 * 3.141592653589793238462643383279502884L * freq * static_cast<long double>(n) / rate);
  return static_cast<double>(std::abs(h));
}

std::vector<double> RandomTaps(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> taps(n);
  for (auto& t : taps) t = u(rng);
  return taps;
}

}  // namespace

TEST(FIRResponseTest, MagnitudeAndDenseResponseFollowTheDefinition) {
  std::mt19937 rng(1);
  for (size_t n : {1, 2, 41, 1000, 4801}) {
    const auto taps = RandomTaps(n, static_cast<unsigned>(n));
    const double rate = 44100;
    std::uniform_real_distribution<double> f(0, rate / 2);
    // Taps uniform in -1..1 have variance 1/3, so magnitudes lie around sqrt(n / 3): about 40 for
    // 4801 taps, against a scale of 69.
    const double scale = std::sqrt(double(n));  // a typical magnitude, for the tolerance
    for (double freq : {0.0, rate / 2, f(rng), f(rng), f(rng)})
      EXPECT_NEAR(ResponseMagnitude(taps, freq, rate), Definition(taps, freq, rate), 1e-12 * scale)
          << n << " taps at " << freq << " Hz";
    const TDenseResponse dense(taps, rate);
    const auto& m = dense.Magnitudes();
    // The band is rate / 2 wide, which is n / 2 steps of rate / n; 8 points in each make 4 n.
    EXPECT_GE(m.size(), 4 * n) << "at least 8 points per rate / N over the whole band";
    EXPECT_DOUBLE_EQ(dense.BinWidth() * double(m.size() - 1), rate / 2);
    for (size_t k : {size_t(0), m.size() / 3, m.size() - 1})
      EXPECT_NEAR(m[k], Definition(taps, double(k) * dense.BinWidth(), rate), 1e-11 * scale) << n << " taps, bin " << k;
  }
  // A zero response has no finite logarithm, so the floor stands in for it.
  EXPECT_EQ(ResponseDb(std::vector<double>{0.0}, 100, 8000), kResponseFloorDb);
  EXPECT_NEAR(ResponseDb(std::vector<double>{0.5}, 100, 8000), -6.0206, 1e-4);
  // Two taps of 0.5 give |cos(pi f / 8000)|: 1 at 0 Hz, 0.7071 (-3.01 dB) at 2000 Hz and a null at
  // 4000 Hz, where the floor must also cover any rounding residue.
  const auto db = ResponseDb(std::vector<double>{0.5, 0.5}, {0.0, 2000.0, 4000.0}, 8000);
  ASSERT_EQ(db.size(), 3u);
  EXPECT_NEAR(db[0], 0, 1e-12);
  EXPECT_NEAR(db[1], 20 * std::log10(std::cos(std::numbers::pi / 4)), 1e-12);
  EXPECT_EQ(db[2], kResponseFloorDb);
}

// The peak over a range against the largest value on a fine grid (ten points or more in
// every rate / N): never below it, and the response's own value at a frequency in the range.
TEST(FIRResponseTest, PeakIsTheLargestValueOverTheRange) {
  const double rate = 48000;
  for (size_t n : {5, 301, 2001}) {
    const auto taps = RandomTaps(n, 7 + static_cast<unsigned>(n));
    const TDenseResponse dense(taps, rate);
    struct TRange {
      double From, To;
    };
    // The ranges are the whole band, one far narrower than rate / N (24 Hz at 2001 taps), a wide
    // inner one, one ending at half the rate, and a single frequency.
    for (const TRange& r : {TRange{0, rate / 2}, TRange{1000, 1003}, TRange{5000, 9000}, TRange{23990, 24000},
                            TRange{700, 700}}) {
      SCOPED_TRACE(std::to_string(n) + " taps, " + std::to_string(r.From) + " to " + std::to_string(r.To) + " Hz");
      const auto peak = dense.Peak(r.From, r.To);
      EXPECT_GE(peak.Freq, r.From);
      EXPECT_LE(peak.Freq, r.To);
      EXPECT_NEAR(peak.Magnitude, Definition(taps, peak.Freq, rate), 1e-9 * peak.Magnitude);
      // The whole band gives steps of 1.2 Hz. A single frequency gives step 0, with which the loop
      // would never end, hence its step > 0 test.
      const double step = (r.To - r.From) / 20000;
      double fine = 0;
      for (double f = r.From; step > 0 && f <= r.To; f += step) fine = std::max(fine, ResponseMagnitude(taps, f, rate));
      // The summed steps may jump past To, so the end is evaluated by itself; for the range 700 to
      // 700 this is the only sample.
      fine = std::max(fine, ResponseMagnitude(taps, r.To, rate));
      // The bound is one-sided because the true top may lie between two grid points, above both.
      EXPECT_GE(peak.Magnitude, fine * (1 - 1e-9));
    }
  }
}
