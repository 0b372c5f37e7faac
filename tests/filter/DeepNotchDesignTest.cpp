// The deep band-stop design over the rates MP3 files have and bands across the sliders'
// range: the depth it reaches, checked on a grid of its own response, the depth it reports
// where the cap cannot reach 60 dB, and a response never above 0 dB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dsp/FIRResponse.h"
#include "filter/ALBandStop.h"
#include "filter/DeepNotchDesign.h"

namespace {

const std::vector<double> kRates = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

struct TBand {
  double Low, High;
};

// The largest gain over [from, to] on an even grid of `points` points, summed tap by tap.
double GridPeakDb(const std::vector<double>& taps, double rate, double from, double to, int points) {
  double peak = 0;
  for (int i = 0; i <= points; ++i) {
    const double f = points == 0 ? from : from + (to - from) * i / points;
    peak = std::max(peak, ResponseMagnitude(taps, f, rate));
  }
  return 20 * std::log10(peak);
}

std::string Name(const TBand& b, double rate) {
  return std::to_string(int(b.Low)) + "-" + std::to_string(int(b.High)) + " Hz at " + std::to_string(int(rate));
}

void ExpectLinearPhase(const TDeepNotchDesign& d) {
  const auto& t = d.Taps;
  ASSERT_EQ(t.size() % 2, 1u);
  ASSERT_LE(t.size(), DeepNotchMaxTaps(d.Rate));
  for (size_t i = 0; i < t.size() / 2; ++i) ASSERT_EQ(t[i], t[t.size() - 1 - i]) << "tap " << i;
}

}  // namespace

TEST(DeepNotchDesignTest, TheCapIsAHundredMillisecondsOfOddTaps) {
  EXPECT_EQ(DeepNotchMaxTaps(8000), 801u);
  EXPECT_EQ(DeepNotchMaxTaps(22050), 2205u);
  EXPECT_EQ(DeepNotchMaxTaps(44100), 4411u);
  EXPECT_EQ(DeepNotchMaxTaps(48000), 4801u);
  const auto d = DesignDeepNotch(1000, 1100, 44100, 60, 1000);  // a cap of its own: the odd count below
  EXPECT_EQ(d.Taps.size(), 999u);
  EXPECT_TRUE(d.Capped);
  // No rate or no band: one unit tap, never a tap that is not a number.
  for (const auto& none : {DesignDeepNotch(1000, 1100, 0), DesignDeepNotch(std::nan(""), 1100, 44100),
                           DesignDeepNotch(1000, -5, 44100)})
    EXPECT_EQ(none.Taps, std::vector<double>{1.0});
}

// Bands that 100 ms of taps can cut by 60 dB: every one reaches it with the taps it needs,
// and a grid of the response over the stop zone agrees with the depth reported.
TEST(DeepNotchDesignTest, ReachesSixtyDecibelsBetweenTheEdgesLessTheTransitions) {
  const std::vector<TBand> bands = {{1500, 3500}, {1633, 1819}, {1000, 1100}, {100, 300},   {300, 15000},
                                    {4000, 8000}, {8000, 12000}, {6000, 30000}, {2900, 4000}, {60, 200}};
  for (double rate : kRates) {
    for (const auto& b : bands) {
      if (b.Low >= rate / 2) continue;  // collapses onto the Nyquist limit: see below
      SCOPED_TRACE(Name(b, rate));
      const auto d = DesignDeepNotch(b.Low, b.High, rate);
      ExpectLinearPhase(d);
      EXPECT_TRUE(d.DepthReached()) << d.DepthDb << " dB";
      EXPECT_GE(d.DepthDb, 60);
      EXPECT_EQ(d.Low, b.Low);
      EXPECT_EQ(d.High, std::min(b.High, static_cast<double>(rate * 0.49999L)));
      // The stop zone is the band less half a transition at each edge.
      EXPECT_DOUBLE_EQ(d.StopLow, d.Low + d.Transition / 2);
      EXPECT_DOUBLE_EQ(d.StopHigh, d.High - d.Transition / 2);
      EXPECT_GT(d.Transition, 0);
      EXPECT_LE(d.Transition, (d.High - d.Low) / 4 * 1.0000001 + 40);
      // An even grid summed tap by tap, and a refined peak on an FFT grid finer than the design's.
      EXPECT_LE(GridPeakDb(d.Taps, rate, d.StopLow, d.StopHigh, 600), -60);
      const double fine = 20 * std::log10(TDenseResponse(d.Taps, rate, 16).Peak(d.StopLow, d.StopHigh).Magnitude);
      EXPECT_LE(fine, -60);
      EXPECT_NEAR(-fine, d.DepthDb, 0.1) << "the reported depth is the response's";
      EXPECT_GE(CentreDepthDb(d.Taps, d.Low, d.High, rate), 60);
      // Only as many taps as needed: a wide band is not designed at the cap.
      if (b.High - b.Low >= 1000 && b.Low >= 1000) {
        EXPECT_FALSE(d.Capped);
      }
    }
  }
}

// Bands too narrow or too low for 100 ms of taps: the design uses the cap and reports the
// depth its response really has (at the band's middle, where no stop zone is left).
TEST(DeepNotchDesignTest, ReportsTheDepthReachedWhereTheCapFallsShort) {
  struct TCase {
    TBand Band;
    double AtMostDb;  // the depth is below this
  };
  const std::vector<TCase> cases = {{{3000, 3010}, 20}, {{20, 50}, 45}, {{1000, 1030}, 50}, {{1, 20000}, 60},
                                    {{2000, 2000.02}, 1}};
  for (double rate : kRates) {
    for (const auto& c : cases) {
      SCOPED_TRACE(Name(c.Band, rate));
      const auto d = DesignDeepNotch(c.Band.Low, c.Band.High, rate);
      ExpectLinearPhase(d);
      EXPECT_TRUE(d.Capped);
      EXPECT_EQ(d.Taps.size(), DeepNotchMaxTaps(rate));
      EXPECT_FALSE(d.DepthReached());
      EXPECT_LT(d.DepthDb, c.AtMostDb);
      EXPECT_GE(d.DepthDb, 0);
      const double grid = GridPeakDb(d.Taps, rate, d.StopLow, d.StopHigh, d.StopLow == d.StopHigh ? 0 : 600);
      EXPECT_NEAR(-grid, d.DepthDb, 0.5);
      if (d.StopLow == d.StopHigh) {
        EXPECT_DOUBLE_EQ(d.StopLow, (d.Low + d.High) / 2);
        EXPECT_NEAR(CentreDepthDb(d.Taps, d.Low, d.High, rate), d.DepthDb, 1e-9);
      }
    }
  }
}

// Every band, also those touching either end, reaching or passing half the rate, and
// collapsed: the response stays at or below 0 dB (+0.2 dB at the very most) from 0 Hz to
// half the rate, on a grid of its own finer than the design's.
TEST(DeepNotchDesignTest, NeverAboveZeroDecibels) {
  const std::vector<TBand> bands = {{1500, 3500}, {1, 600},     {1, 20000},   {20, 50},     {3999, 4001},
                                    {3000, 4000}, {5000, 5512}, {7000, 7999}, {10000, 11025}, {15000, 22050},
                                    {20000, 24000}, {2000, 1000}, {30000, 40000}, {2000, 2000.02}, {16000, 16001}};
  for (double rate : kRates) {
    for (const auto& b : bands) {
      SCOPED_TRACE(Name(b, rate));
      const auto d = DesignDeepNotch(b.Low, b.High, rate);
      ExpectLinearPhase(d);
      EXPECT_LE(d.PeakDb, 0);
      const TDenseResponse fine(d.Taps, rate, 16);
      const auto peak = fine.Peak(0, rate / 2);
      EXPECT_LE(20 * std::log10(peak.Magnitude), 0.2) << "at " << peak.Freq << " Hz";
      EXPECT_LE(20 * std::log10(peak.Magnitude), 1e-6) << "at " << peak.Freq << " Hz";
    }
  }
}

// The band designed follows the stored design's rules, and the depth at its centre is what
// a view shows for the stored taps as well.
TEST(DeepNotchDesignTest, EdgesFollowTheStoredDesignsRules) {
  struct TCase {
    double Low, High, Rate, WantLow, WantHigh;
  };
  const double nyq44 = static_cast<double>(44100 * 0.49999L);
  const double nyq8 = static_cast<double>(8000 * 0.49999L);
  for (const TCase& c : {TCase{1500, 30000, 44100, 1500, nyq44}, TCase{1500, 3500, 8000, 1500, 3500},
                         TCase{1500, 4500, 8000, 1500, nyq8},
                         TCase{5000, 6000, 8000, static_cast<double>(nyq8 * 0.99999L), nyq8},
                         TCase{2000, 2000, 44100, static_cast<double>(2000 * 0.99999L), 2000}}) {
    double low = c.Low, high = c.High;
    LimitBandToRate(low, high, c.Rate);
    EXPECT_EQ(low, c.WantLow) << c.Low << "-" << c.High << " at " << c.Rate;
    EXPECT_EQ(high, c.WantHigh) << c.Low << "-" << c.High << " at " << c.Rate;
    const auto d = DesignDeepNotch(c.Low, c.High, c.Rate);
    EXPECT_EQ(d.Low, c.WantLow);
    EXPECT_EQ(d.High, c.WantHigh);
  }
  std::vector<double> stored;
  DesignBandStop(stored, 41, TSLWindowType::wtHamming, 1500, 3500, 44100, 1);
  EXPECT_NEAR(CentreDepthDb(stored, 1500, 3500, 44100), 13.93, 0.02);
  const auto deep = DesignDeepNotch(1500, 3500, 44100);
  EXPECT_GT(CentreDepthDb(deep.Taps, deep.Low, deep.High, 44100), 60);
  // About -6 dB at the edges, as the stored design.
  EXPECT_NEAR(ResponseDb(deep.Taps, 1500, 44100), -6.02, 0.1);
  EXPECT_NEAR(ResponseDb(deep.Taps, 3500, 44100), -6.02, 0.1);
  // Untouched outside the transition zones.
  for (double f : {0.0, 1000.0, 1500 - deep.Transition / 2, 3500 + deep.Transition / 2, 10000.0, 22050.0})
    EXPECT_NEAR(ResponseDb(deep.Taps, f, 44100), 0, 0.02) << f << " Hz";
}

// Padded to the cap, the stored design keeps its response and takes the deep design's delay.
TEST(DeepNotchDesignTest, CentringKeepsTheResponseAndSharesTheDelay) {
  std::vector<double> stored;
  DesignBandStop(stored, 41, TSLWindowType::wtHamming, 1500, 3500, 44100, 1);
  const auto padded = CentredIn(stored, DeepNotchMaxTaps(44100));
  ASSERT_EQ(padded.size(), 4411u);
  for (size_t i = 0; i < 41; ++i) ASSERT_EQ(padded[2185 + i], stored[i]);
  for (double f : {0.0, 1500.0, 2500.0, 9000.0, 22050.0})
    EXPECT_NEAR(ResponseDb(padded, f, 44100), ResponseDb(stored, f, 44100), 1e-9) << f << " Hz";
  EXPECT_EQ(CentredIn(stored, 100).size(), 101u);  // an even length has no middle tap
  EXPECT_EQ(CentredIn(stored, 10), stored);
}
