// The band-stop design: the taps and the response they give, the windows, and the rules
// that keep the band edges ordered and inside the stream's rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>

#include "dsp/LPIPPSLoader.h"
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

// The largest magnitude of the response from 0 Hz to the Nyquist frequency: 8 points per
// tap find every peak to within 2 %, then a fine look around each one near the largest.
double PeakGain(const std::vector<double>& taps) {
  const size_t n = taps.size();
  auto gain = [&](double w) {
    std::complex<double> h = 0, turn = std::polar(1.0, -w), at = 1;
    for (size_t k = 0; k < n; ++k, at *= turn) h += taps[k] * at;
    return std::abs(h);
  };
  const size_t points = 8 * n;
  std::vector<double> grid(points + 1);
  for (size_t i = 0; i <= points; ++i) grid[i] = gain(kPi * double(i) / points);
  const double best = *std::max_element(grid.begin(), grid.end());
  double peak = best;
  for (size_t i = 0; i <= points; ++i) {
    if (grid[i] < 0.95 * best || (i > 0 && grid[i - 1] > grid[i]) || (i < points && grid[i + 1] > grid[i])) continue;
    for (int j = -32; j <= 32; ++j) {
      const double w = kPi * (double(i) + j / 32.0) / points;
      if (w >= 0 && w <= kPi) peak = std::max(peak, gain(w));
    }
  }
  return peak;
}
double PeakDb(const std::vector<double>& taps) { return 20 * std::log10(PeakGain(taps)); }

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
    Source->OutputPin().Connect(Band->InputPin());
    Band->OutputPin()->Connect(Sink->InputPin.get());
  }
  ~TDesigned() {
    Sink.reset();
    Band.reset();
  }
  const std::vector<double>& Start(uint32_t rate, uint16_t channels = 1) {
    Source->OutputPin().Notify(
        MakeOperation<TOWStartWaveOperation>(MakePcmFormat(rate, 16, channels, DefaultChannelMask(channels)), rate, false));
    return Band->CurrentTaps();
  }
};

std::vector<double> Design(int n, TSLWindowType w, double low, double high, double rate, double alpha) {
  std::vector<double> t;
  DesignBandStop(t, n, w, low, high, rate, alpha);
  return t;
}

// Reference designs computed apart from this code, with SciPy 1.10 (Debian 12's
// python3-scipy): the windowed ideal band stop of scipy.signal.firwin(n, [low, high],
// window, pass_zero='bandstop', fs=rate, scale=False), divided by the magnitude of its
// alternating sum (its gain at the Nyquist frequency), or, where that would leave a gain
// above +0.2 dB, by the peak of its response (scipy.optimize.minimize_scalar around the
// largest of 20001 points of |H|). Kaiser's beta is our alpha (in single precision) times (n - 1) / 2. Each list is
// the first half of the taps and the centre one, printed with repr().
struct TReference {
  const char* What;
  int NumTaps;
  TSLWindowType Window;
  double Alpha, Low, High, Rate;
  std::vector<double> Half;
};
const std::vector<TReference>& References() {
  static const std::vector<TReference> refs = {
      {"Hamming 41, 1500-3500 Hz at 44100", 41, TSLWindowType::wtHamming, 1, 1500, 3500, 44100,
       {-0.000489205892315613, -0.0010696472113272738, -0.0019622278361844186, -0.0031293744969508363,
        -0.0042303956584525595, -0.0045349066324329255, -0.003027551942246601, 0.00127524717931391,
        0.00887025721084893, 0.019328679705661978, 0.03105966145306819, 0.041423981635278335, 0.04724340756376418,
        0.0456150488781086, 0.034816797412913256, 0.0150260809749545, -0.011401299298865554, -0.040232831419519874,
        -0.06621268990611093, -0.08426517720138885, 0.9095406966105574}},
      {"Blackman 41, 500-700 Hz at 48000", 41, TSLWindowType::wtBlackman, -0.16, 500, 700, 48000,
       {5.537050546977741e-34, -1.4497452370332208e-06, -1.1873739500530062e-05, -4.151903423792276e-05,
        -0.00010279844743681827, -0.00021054126525381828, -0.00038142582955382685, -0.0006325648497805626,
        -0.000979375613692611, -0.0014330134493574075, -0.0019977533352382878, -0.0026687528718192114,
        -0.0034306101904844357, -0.004257043556307482, -0.005111876709791117, -0.0059513355823270575,
        -0.006727474012202505, -0.007392376558917331, -0.007902661250099767, -0.008223743647529178,
        0.9916670171344658}},
      // Scaled by its Nyquist gain, its ripple would reach +0.25 dB: scaled by its peak.
      {"Kaiser 21 alpha 0.3, 2000-6000 Hz at 32000, scaled by its peak", 21, TSLWindowType::wtKaiser, 0.3, 2000,
       6000, 32000,
       {-1.3866017201955232e-18, 0.005643375347508727, -1.9372666427199158e-17, -0.01240170007504008,
        -1.6912419324727875e-17, 0.05897286990843712, 0.12704038449794353, 0.1209816908244862,
        -5.155493701799778e-17, -0.16598562221793386, 0.7314980034291968}},
      {"Hamming 41, 2000 Hz to the limit at 8000, scaled by its peak", 41, TSLWindowType::wtHamming, 1, 2000,
       8000 * 0.49999, 8000,
       {1.5969747206654137e-06, -0.0014341281975790718, 2.046403483767861e-06, 0.0024294951164676656,
        3.350696472506055e-06, -0.004552402642238548, 5.382180499704035e-06, 0.008086743542473079,
        7.9419998146833e-06, -0.013527538562468334, 1.0779581492316575e-05, 0.02159051820233683,
        1.3617163262626944e-05, -0.03400225587982253, 1.6176982826222407e-05, 0.054963330575295344,
        1.8208467174686962e-05, -0.10061202083461879, 1.9512760431937233e-05, 0.3158889640098885,
        0.49907469374562674}},
  };
  return refs;
}

// The taps are symmetric and their first half and centre are `half`.
void ExpectTaps(const std::vector<double>& taps, const std::vector<double>& half, double tolerance,
                const std::string& what) {
  ASSERT_EQ(taps.size(), 2 * half.size() - 1) << what;
  const size_t m = half.size() - 1;
  for (size_t i = 0; i <= m; ++i) {
    EXPECT_NEAR(taps[i], half[i], tolerance) << what << ", tap " << i;
    EXPECT_NEAR(taps[i], taps[2 * m - i], 1e-15) << what << ": symmetric at " << i;
  }
}

}  // namespace

TEST(DesignTest, TapsMatchReferenceDesigns) {
  for (const auto& r : References()) {
    ExpectTaps(Design(r.NumTaps, r.Window, r.Low, r.High, r.Rate, r.Alpha), r.Half, 1e-12, r.What);
    // The component designs the same for a stream of that rate.
    TDesigned d([&](TALBandStop& b) {
      b.SetNumTaps(r.NumTaps);
      b.SetWindowType(r.Window);
      b.SetAlpha(r.Alpha);
      b.SetFreqHigh(r.High);
      b.SetFreqLow(r.Low);
    });
    ExpectTaps(d.Start(static_cast<uint32_t>(r.Rate)), r.Half, 1e-12, std::string(r.What) + " (component)");
  }
}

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

TEST(DesignTest, RectangularIsTheTruncatedBandStopNeverAboveUnity) {
  // The plain truncated band stop, divided by |S| where that keeps its ripple within +0.2 dB
  // and by its own peak where it does not (its ripple reaches +2 dB in some bands).
  struct TBand {
    double Low, High;
    bool Rescaled;
  };
  for (const auto& band : {TBand{1500, 3500, true}, TBand{500, 700, false}, TBand{18000, 21000, false}, TBand{1120, 2200, true}}) {
    const int n = 41, m = 20;
    const double wl = band.Low / 44100 * 2, wh = band.High / 44100 * 2;
    std::vector<double> inverted(n);
    for (int i = 0; i < n; ++i) {
      const int k = i - m;
      const double b = k == 0 ? wh - wl : (std::sin(k * kPi * wh) - std::sin(k * kPi * wl)) / (k * kPi);
      inverted[i] = (k == 0 ? 1.0 : 0.0) - b;
    }
    const double s = std::fabs(AlternatingSum(inverted));
    std::vector<double> asWritten(inverted);
    for (double& t : asWritten) t /= s;
    EXPECT_EQ(PeakDb(asWritten) > 0.2, band.Rescaled) << band.Low << "-" << band.High;
    const double divisor = band.Rescaled ? PeakGain(inverted) : s;
    const auto taps = Design(n, TSLWindowType::wtRect, band.Low, band.High, 44100, 1);
    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(taps[i], inverted[i] / divisor, 1e-6) << band.Low << "-" << band.High << " tap " << i;
    EXPECT_LE(PeakDb(taps), 0.2);
  }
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

// ---- never louder ----

// The band the window sets from its two sliders: the upper edge first, then the lower.
void SetSliders(TALBandStop& band, double upper, double lower) {
  band.SetFreqHigh(upper);
  band.SetFreqLow(lower);
}

// Slider positions (upper, lower) over the whole range, with the bands that touch either end
// of it and those whose upper edge lies at, just below or above the Nyquist frequency, where
// dividing by the gain there used to lift the sound by up to 114 dB.
std::vector<std::pair<double, double>> SliderSettings(double rate, bool dense) {
  const double nyquist = rate / 2;
  std::vector<double> uppers = {100, 3500, 15000, nyquist, nyquist + 1};
  std::vector<double> lowers = {20, 2000, 14999, nyquist - 80, nyquist - 5};
  if (dense) {
    for (double u : {1000.0, 4000.0, 4001.0, 5000.0, 5512.0, 5513.0, 8000.0, 11025.0, 12000.0, nyquist - 300,
                     nyquist - 3})
      uppers.push_back(u);
    for (double l : {100.0, 500.0, 1000.0, 3120.0, 3999.0, 5400.0, 7900.0, 10000.0, 15000.0, nyquist - 900,
                     nyquist - 300, nyquist - 20, nyquist - 1})
      lowers.push_back(l);
  }
  std::vector<std::pair<double, double>> settings;
  for (double u : uppers)
    for (double l : lowers)
      if (u >= 100 && u <= 15000 && l >= 20 && l <= 15000) settings.emplace_back(u, l);
  return settings;
}

TEST(NeverLouderTest, NoSettingAtAnyRateRaisesAnyFrequencyAboveTheRipple) {
  struct TVariant {
    const char* What;
    int NumTaps;
    TSLWindowType Window;
    double Alpha;
  };
  const std::vector<TVariant> variants = {
      {"defaults", 41, TSLWindowType::wtHamming, 1},
      {"5 taps", 5, TSLWindowType::wtHamming, 1},
      {"7 taps", 7, TSLWindowType::wtHanning, 1},
      {"43 taps", 43, TSLWindowType::wtHamming, 1},
      {"101 taps", 101, TSLWindowType::wtBlackman, -0.16},
      {"rectangular", 41, TSLWindowType::wtRect, 1},
      {"Bartlett", 41, TSLWindowType::wtBartlett, 1},
      {"Blackman alpha 1", 41, TSLWindowType::wtBlackman, 1},
      {"Blackman alpha 5", 41, TSLWindowType::wtBlackman, 5},
      {"Kaiser alpha 0.5", 41, TSLWindowType::wtKaiser, 0.5},
      {"Kaiser alpha 8", 41, TSLWindowType::wtKaiser, 8},
      {"Kaiser alpha 20 (no window)", 41, TSLWindowType::wtKaiser, 20},
  };
  for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u}) {
    double worst = -1e9;
    for (const auto& v : variants) {
      TDesigned d([&](TALBandStop& b) {
        b.SetNumTaps(v.NumTaps);
        b.SetWindowType(v.Window);
        b.SetAlpha(v.Alpha);
      });
      for (const auto& [upper, lower] : SliderSettings(rate, v.NumTaps == 41 && v.Window == TSLWindowType::wtHamming)) {
        SetSliders(*d.Band, upper, lower);
        const double peak = PeakDb(d.Start(rate));
        worst = std::max(worst, peak);
        EXPECT_LE(peak, 0.2) << rate << " Hz, " << v.What << ", sliders " << upper << " / " << lower;
      }
    }
    RecordProperty("worst gain dB at " + std::to_string(rate) + " Hz", std::to_string(worst));
  }
}

// Wherever dividing by the gain at the Nyquist frequency keeps every gain within the ripple,
// that is the design (|alternating sum| 1); elsewhere, and only there, it is scaled by its own
// peak (0 dB). A band wide enough for 41 taps to resolve is cut deeply at its centre.
TEST(NeverLouderTest, NyquistScalingIsKeptWhereverItStaysWithinTheRipple) {
  for (uint32_t rate : {8000u, 44100u}) {
    TDesigned d;
    int nyquistScaled = 0, peakScaled = 0;
    for (double upper = 100; upper <= 15000; upper += 245)
      for (double lower = 20; lower <= 15000; lower += 245) {
        SetSliders(*d.Band, upper, lower);
        const std::vector<double> taps = d.Start(rate);
        const std::string what = std::to_string(rate) + " Hz, sliders " + std::to_string(upper) + " / " +
                                 std::to_string(lower);
        const double s = std::fabs(AlternatingSum(taps));
        const double peak = PeakDb(taps);
        std::vector<double> byNyquist(taps);
        for (double& t : byNyquist) t /= s;
        if (std::fabs(s - 1) < 1e-12) {
          ++nyquistScaled;
          ASSERT_LE(peak, 0.2) << what;
        } else {
          ++peakScaled;
          ASSERT_NEAR(peak, 0.0, 1e-3) << what;
          ASSERT_GT(PeakDb(byNyquist), 0.2) << what << ": scaled by its peak though the Nyquist gain would do";
        }
        const double low = d.Band->FreqLow(), high = std::min(d.Band->FreqHigh(), rate * 0.49999);
        if (high - low >= 2500 && (high + low) / 2 < rate * 0.4) {
          ASSERT_LT(ResponseDb(taps, (high + low) / 2, rate), -12.0) << what << ": depth at the centre";
        }
      }
    EXPECT_GT(nyquistScaled, 1000) << rate << " Hz";
    RecordProperty("designs scaled by their peak at " + std::to_string(rate) + " Hz", std::to_string(peakScaled));
  }
  // The stored band keeps the Nyquist scaling at every rate.
  for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u})
    EXPECT_NEAR(std::fabs(AlternatingSum(Design(41, TSLWindowType::wtHamming, 1500, 3500, rate, 1))), 1.0, 1e-12)
        << "stored band at " << rate << " Hz";
}

TEST(NeverLouderTest, ARescaledDesignPassesItsLoudestFrequencyAtUnityAndStillStops) {
  // An 8 kHz stream with the lower slider at 2000 Hz and the upper one moved from 4000 Hz
  // to 4001 Hz: as written the gain at the Nyquist frequency was divided out to +86 dB.
  TDesigned d;
  SetSliders(*d.Band, 4001, 2000);
  const auto taps = d.Start(8000);
  std::vector<double> byNyquist(taps);
  for (double& t : byNyquist) t /= std::fabs(AlternatingSum(taps));
  EXPECT_GT(PeakDb(byNyquist), 40.0) << "as the gain at the Nyquist frequency would scale it";
  EXPECT_NEAR(PeakDb(taps), 0.0, 0.001);
  EXPECT_NEAR(ResponseDb(taps, 0, 8000), 0.0, 0.1) << "the pass band";
  EXPECT_NEAR(ResponseDb(taps, 500, 8000), 0.0, 0.1) << "the pass band";
  EXPECT_LT(ResponseDb(taps, 3000, 8000), -30.0) << "the stop band";
  EXPECT_LT(ResponseDb(taps, 3990, 8000), -30.0) << "the stop band";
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
