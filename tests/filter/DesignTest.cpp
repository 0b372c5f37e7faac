// The band-stop design: the taps and the response they give, the windows, and the rules
// that keep the band edges ordered and inside the stream's rate.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "filter/ALBandStop.h"
#include "tests/filter/FilterRig.h"

using namespace filterrig;

constexpr double kPi = std::numbers::pi;

namespace {

double ResponseDb(const std::vector<double>& taps, double freq, double rate) {
  std::complex<double> h = 0;
  for (size_t n = 0; n < taps.size(); ++n) h += taps[n] * std::polar(1.0, -2 * kPi * freq * double(n) / rate);
  return 20 * std::log10(std::abs(h));
}

double AlternatingSum(const std::vector<double>& taps) {
  double s = 0;
  for (size_t i = 0; i < taps.size(); ++i) s += i % 2 == 0 ? taps[i] : -taps[i];
  return s;
}

// A band stop that has started a stream at the given rate, so its taps are designed.
struct TDesigned {
  TLPComponentPtr<TTestSource> Source = MakeComponent<TTestSource>();
  TLPComponentPtr<TALBandStop> Band = MakeComponent<TALBandStop>();
  TLPComponentPtr<TTestSink> Sink = MakeComponent<TTestSink>();
  explicit TDesigned(const std::function<void(TALBandStop&)>& setup = {}) {
    if (setup) setup(*Band);
    Source->OutputPin->Connect(Band->InputPin());
    Band->OutputPin()->Connect(Sink->InputPin.get());
  }
  ~TDesigned() {
    Sink.reset();
    Band.reset();
  }
  const std::vector<double>& Start(uint32_t rate, uint16_t channels = 1) {
    Source->OutputPin->Notify(
        MakeOperation<TOWStartWaveOperation>(MakePcmFormat(rate, 16, channels, DefaultChannelMask(channels)), rate, false));
    return Band->CurrentTaps();
  }
};

std::vector<double> Design(int n, TSLWindowType w, double low, double high, double rate, double alpha) {
  std::vector<double> t;
  DesignBandStop(t, n, w, low, high, rate, alpha);
  return t;
}

}  // namespace

TEST(DesignTest, DefaultsAt44100Hz) {
  TDesigned d;
  const auto taps = d.Start(44100);
  ASSERT_EQ(taps.size(), 41u);
  EXPECT_NEAR(taps[20], 0.91, 0.005);
  EXPECT_NEAR(taps[0], -0.0005, 0.0002);
  EXPECT_NEAR(taps[19], -0.084, 0.001);
  EXPECT_EQ(taps[19], taps[21]);
  for (size_t i = 0; i < 20; ++i) EXPECT_NEAR(taps[i], taps[40 - i], 1e-15) << "symmetric at " << i;

  struct TPoint {
    double Freq, Db;
  };
  for (const auto& p : {TPoint{2500, -13.9}, TPoint{1500, -6.0}, TPoint{3500, -6.0}, TPoint{0, -0.37}, TPoint{22050, 0.0}})
    EXPECT_NEAR(ResponseDb(taps, p.Freq, 44100), p.Db, 0.05) << p.Freq << " Hz";
  // The normaliser sets the gain at the Nyquist frequency to 1 (centre index even).
  EXPECT_NEAR(AlternatingSum(taps), 1.0, 1e-12);
}

TEST(DesignTest, FortyThreeTapsGiveAnAlternatingSumNearMinusOne) {
  TDesigned d([](TALBandStop& b) { b.SetNumTaps(43); });
  const auto taps = d.Start(44100);
  ASSERT_EQ(taps.size(), 43u);
  const double s = AlternatingSum(taps);
  EXPECT_NEAR(s, -1.0, 1e-4);
  EXPECT_GT(std::fabs(s + 1.0), 1e-6);  // it differs from -1, by about 2e-5
}

TEST(DesignTest, KaiserTooWideForItsAlphaDesignsUnwindowed) {
  // 0.5 x 20 x 40 = 400 > 308: no window at all.
  EXPECT_EQ(Design(41, TSLWindowType::wtKaiser, 1500, 3500, 44100, 20),
            Design(41, TSLWindowType::wtRect, 1500, 3500, 44100, 20));
  // A moderate alpha does window.
  EXPECT_NE(Design(41, TSLWindowType::wtKaiser, 1500, 3500, 44100, 0.2),
            Design(41, TSLWindowType::wtRect, 1500, 3500, 44100, 0.2));
}

TEST(DesignTest, RectangularIsTheNormalisedTruncatedBandStop) {
  const int n = 41, m = 20;
  const double wl = 1500.0 / 44100 * 2, wh = 3500.0 / 44100 * 2;
  std::vector<double> b(n);
  for (int i = 0; i < n; ++i) {
    const int k = i - m;
    b[i] = k == 0 ? wh - wl : (std::sin(k * kPi * wh) - std::sin(k * kPi * wl)) / (k * kPi);
  }
  double s = 1;
  for (int i = 0; i < n; ++i) s -= (i % 2 == 0 ? 1 : -1) * b[i];
  const auto taps = Design(n, TSLWindowType::wtRect, 1500, 3500, 44100, 1);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(taps[i], ((i == m ? 1.0 : 0.0) - b[i]) / std::fabs(s), 1e-14) << i;
}

TEST(DesignTest, EveryWindowFollowsItsFormula) {
  struct TCase {
    TSLWindowType Type;
    double Alpha;
    std::function<double(double n, double l)> W;
  };
  const std::vector<TCase> cases = {
      {TSLWindowType::wtRect, 0, [](double, double) { return 1.0; }},
      {TSLWindowType::wtBartlett, 0,
       [](double n, double l) { return n <= (l - 1) / 2 ? 2 * n / (l - 1) : 2 - 2 * n / (l - 1); }},
      {TSLWindowType::wtBlackman, -0.16,
       [](double n, double l) {
         return 0.84 / 2 - 0.5 * std::cos(2 * kPi * n / (l - 1)) + 0.08 * std::cos(4 * kPi * n / (l - 1));
       }},
      {TSLWindowType::wtBlackman, 1.0,
       [](double n, double l) {
         return 1.0 - 0.5 * std::cos(2 * kPi * n / (l - 1)) - 0.5 * std::cos(4 * kPi * n / (l - 1));
       }},
      {TSLWindowType::wtHamming, 0, [](double n, double l) { return 0.54 - 0.46 * std::cos(2 * kPi * n / (l - 1)); }},
      {TSLWindowType::wtHanning, 0, [](double n, double l) { return 0.5 - 0.5 * std::cos(2 * kPi * n / (l - 1)); }},
      {TSLWindowType::wtKaiser, 0.3,
       [](double n, double l) {
         const double a = 0.3f;  // Kaiser takes alpha in single precision
         return std::cyl_bessel_i(0.0, a * std::sqrt(n * (l - 1 - n))) / std::cyl_bessel_i(0.0, a * (l - 1) / 2);
       }},
      {TSLWindowType::wtKaiser, 15.0,  // 0.5 x 15 x 40 = 300: still applied
       [](double n, double l) {
         return std::cyl_bessel_i(0.0, 15.0 * std::sqrt(n * (l - 1 - n))) / std::cyl_bessel_i(0.0, 15.0 * (l - 1) / 2);
       }},
  };
  for (int len : {41, 8, 5}) {
    for (const auto& c : cases) {
      std::vector<double> v(len, 2.0);
      ApplyWindow(v, c.Type, c.Alpha);
      for (int n = 0; n < len; ++n) {
        const double want = 2.0 * c.W(n, len);
        EXPECT_NEAR(v[n], want, 1e-12 * std::max(1.0, std::fabs(want)))
            << WindowTypeName(c.Type) << " alpha " << c.Alpha << " length " << len << " at " << n;
      }
      if (len % 2 == 1) {
        EXPECT_NEAR(v[len / 2], 2.0, 1e-15) << WindowTypeName(c.Type) << ": factor 1 at the centre";
      }
    }
  }
  // Kaiser's alpha is taken in single precision.
  std::vector<double> single(41, 1.0), rounded(41, 1.0);
  ApplyWindow(single, TSLWindowType::wtKaiser, 0.1);
  ApplyWindow(rounded, TSLWindowType::wtKaiser, static_cast<double>(0.1f));
  EXPECT_EQ(single, rounded);
}

TEST(DesignTest, EdgesAtOrAboveHalfTheRateAreDesignedJustBelowIt) {
  struct TCase {
    uint32_t Rate;
    double High;
    double DesignedHigh;
  };
  const std::vector<TCase> cases = {
      {44100, 30000, static_cast<double>(44100 * 0.49999L)},
      {44100, 22050, static_cast<double>(44100 * 0.49999L)},
      {8000, 3500, 3500},
      {8000, 4500, static_cast<double>(8000 * 0.49999L)},
  };
  for (const auto& c : cases) {
    TDesigned d([&](TALBandStop& b) { b.SetFreqHigh(c.High); });
    const auto taps = d.Start(c.Rate);
    EXPECT_EQ(taps, Design(41, TSLWindowType::wtHamming, 1500, c.DesignedHigh, c.Rate, 1)) << c.Rate << " " << c.High;
    EXPECT_EQ(d.Band->FreqHigh(), c.High) << "the property keeps its value";
  }
  // A low edge above the limited high edge is moved just below it.
  TDesigned d([](TALBandStop& b) {
    b.SetFreqHigh(30000);
    b.SetFreqLow(25000);
  });
  const double high = static_cast<double>(8000 * 0.49999L);
  EXPECT_EQ(d.Start(8000),
            Design(41, TSLWindowType::wtHamming, static_cast<double>(high * 0.99999L), high, 8000, 1));
}

TEST(BandEdgeTest, SettersKeepTheEdgesOrdered) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    const char* What;
    std::vector<std::pair<char, double>> Steps;  // 'L' FreqLow, 'H' FreqHigh
    double Low, High;
  };
  const std::vector<TCase> cases = {
      {"high below low", {{'H', 1000}}, static_cast<double>(1000 * 0.99999L), 1000},
      {"low above high", {{'L', 5000}}, 5000, static_cast<double>(5000 / 0.99999L)},
      {"window order", {{'H', 1000}, {'L', 2000}}, 2000, static_cast<double>(2000 / 0.99999L)},
      {"low zero", {{'L', 0}}, 1500, 3500},
      {"low negative", {{'L', -5}}, 1500, 3500},
      {"low not a number", {{'L', nan}}, 1500, 3500},
      {"high zero", {{'H', 0}}, 1500, 3500},
      {"high not a number", {{'H', nan}}, 1500, 3500},
      {"plain", {{'L', 800}, {'H', 1200}}, 800, 1200},
  };
  for (const auto& c : cases) {
    auto band = MakeComponent<TALBandStop>();
    for (const auto& [which, v] : c.Steps) which == 'L' ? band->SetFreqLow(v) : band->SetFreqHigh(v);
    EXPECT_EQ(band->FreqLow(), c.Low) << c.What;
    EXPECT_EQ(band->FreqHigh(), c.High) << c.What;
  }
}

TEST(BandEdgeTest, NumTapsIsOddAndAtLeastFive) {
  for (auto [in, out] : std::vector<std::pair<int, int>>{{2, 5}, {4, 5}, {5, 5}, {-3, 5}, {6, 7}, {40, 41}, {41, 41}}) {
    auto band = MakeComponent<TALBandStop>();
    band->SetNumTaps(in);
    EXPECT_EQ(band->NumTaps(), out) << in;
  }
}
