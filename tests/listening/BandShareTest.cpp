// The share of a track's power in the band, measured on MP3s of known spectrum (tones of equal
// amplitude, band-limited white noise), the depth the filter's taps reach on them, the
// highest band with content, and the rating's thresholds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/FIRResponse.h"
#include "filter/ALBandStop.h"
#include "framework/LPComponent.h"
#include "listening/BandRating.h"
#include "listening/TrackAnalysis.h"
#include "tests/listening/ListeningFiles.h"

namespace {

using listeningtest::MakeSoxMp3;

TTrackAnalysis Analyse(const std::string& path) {
  std::atomic<bool> cancel{false};
  TTrackAnalysis a = AnalyseTrack(path, cancel);
  EXPECT_EQ(a.Status, TAnalysisStatus::Analysed) << path << ": " << a.Reason;
  return a;
}

// The filter's design for a band at a rate, as the rating takes it.
TBandGains GainsFor(double low, double high, int rate, bool deep = false) {
  auto band = MakeComponent<TALBandStop>();
  band->SetFreqHigh(high);
  band->SetFreqLow(low);
  band->SetDeepNotch(deep);
  return TBandGains(band->DesignAt(rate));
}

std::vector<double> Trimmed(const std::vector<double>& taps) {
  size_t a = 0, z = taps.size();
  while (a < z && taps[a] == 0) ++a;
  while (z > a && taps[z - 1] == 0) --z;
  return std::vector<double>(taps.begin() + long(a), taps.begin() + long(z));
}

double Db(double ratio) { return 10 * std::log10(ratio); }

struct TShareCase {
  const char* Name;
  int Rate;
  int Channels;
  std::vector<double> Tones;  // of one amplitude each; none: Sox makes the signal
  const char* Sox;
  const char* Lame;  // how lame encodes it
  double Low, High;  // the band
  double ShareDb;    // the power in the band relative to the whole track
};

class BandShare : public testing::TestWithParam<TShareCase> {};

TEST_P(BandShare, MatchesTheKnownSpectrum) {
  const TShareCase& c = GetParam();
  const std::string path = testsupport::ScratchDir() + "/" + c.Name + ".mp3";
  if (c.Tones.empty())
    MakeSoxMp3(path, c.Rate, c.Channels, c.Sox, c.Lame);
  else
    listeningtest::MakeToneMp3(path, testsupport::ToneSpec{c.Tones, 6.0, c.Rate, c.Channels, 0.15}, c.Lame);
  const TTrackAnalysis a = Analyse(path);
  EXPECT_EQ(a.Spectrum.SampleRate, c.Rate);
  EXPECT_EQ(a.Spectrum.Channels, c.Channels);
  const TBandRating r = RateTrack(a.Spectrum, GainsFor(c.Low, c.High, c.Rate));
  EXPECT_TRUE(r.BandHasSound);
  EXPECT_NEAR(r.ShareDb, c.ShareDb, 0.5);
  EXPECT_NEAR(r.SharePercent, 100 * std::pow(10, r.ShareDb / 10), 1e-9);
}

// The noise is white between the sinc filter's edges.
INSTANTIATE_TEST_SUITE_P(
    Signals, BandShare,
    testing::Values(
        TShareCase{"tone_in_band", 44100, 2, {2500}, "", "-b 192", 1500, 3500, 0.0},
        // Tones of one amplitude, one of them in the band.
        TShareCase{"two_tones", 44100, 2, {700, 2500}, "", "-b 192", 1500, 3500, Db(1.0 / 2)},
        TShareCase{"three_tones", 48000, 1, {300, 2000, 6000}, "", "-b 160", 1500, 3500, Db(1.0 / 3)},
        TShareCase{"tones_22k", 22050, 2, {400, 3000}, "", "-b 64", 2500, 3500, Db(1.0 / 2)},
        // 8 kHz mono: a tone in a band that the filter limits to the Nyquist frequency.
        TShareCase{"tone_8k", 8000, 1, {2500}, "", "-b 32", 1500, 3500, 0.0},
        TShareCase{"noise_low_band", 44100, 2, {}, "synth 8 whitenoise vol 0.5 sinc 200-8000", "-b 192", 1500, 3500,
                   Db(2000.0 / 7800)},
        TShareCase{"noise_high_band", 44100, 2, {}, "synth 8 whitenoise vol 0.5 sinc 200-8000", "-b 192", 3000, 6000,
                   Db(3000.0 / 7800)},
        // A narrow band: a twentieth of the noise's width.
        TShareCase{"noise_narrow_band", 44100, 1, {}, "synth 8 whitenoise vol 0.5 sinc 1000-5000", "-b 192", 2000,
                   2200, Db(200.0 / 4000)}),
    [](const testing::TestParamInfo<TShareCase>& info) { return std::string(info.param.Name); });

// What the filter does to the music in the band: the taps' own response, weighted by the
// music's spectrum there. A tone reads the response at its frequency; white noise the mean
// power gain over the band.
TEST(BandDepth, IsTheFiltersResponseWhereTheMusicIs) {
  const std::string dir = testsupport::ScratchDir();
  const std::string tone = MakeSoxMp3(dir + "/depth_tone.mp3", 44100, 2, "synth 6 sine 2500 vol 0.3");
  const std::string noise = MakeSoxMp3(dir + "/depth_noise.mp3", 44100, 2, "synth 8 whitenoise vol 0.5 sinc 200-8000");
  const TTrackSpectrum toneSpectrum = Analyse(tone).Spectrum;
  const TTrackSpectrum noiseSpectrum = Analyse(noise).Spectrum;
  for (bool deep : {false, true}) {
    SCOPED_TRACE(deep ? "deep notch" : "stored design");
    auto band = MakeComponent<TALBandStop>();
    band->SetFreqHigh(3500);
    band->SetFreqLow(1500);
    band->SetDeepNotch(deep);
    const TFilterSnapshot design = band->DesignAt(44100);
    const std::vector<double> taps = Trimmed(design.Taps);
    const TBandGains gains(design);

    // With the deep notch the response at the tone lies some 100 dB down, and the little
    // else the MP3 has in the band (its coding noise, the edges) is what remains: the depth
    // on the track is then the design's at least, no more than at the tone.
    const TBandRating atTone = RateTrack(toneSpectrum, gains);
    if (deep) {
      EXPECT_GT(atTone.DepthDb, 60);
      EXPECT_LT(atTone.DepthDb, -ResponseDb(taps, 2500, 44100));
    } else {
      EXPECT_NEAR(atTone.DepthDb, -ResponseDb(taps, 2500, 44100), 0.5);
    }

    double meanGain = 0;
    const int points = 4000;
    for (int i = 0; i < points; ++i) {
      const double m = ResponseMagnitude(taps, design.FreqLow + (design.FreqHigh - design.FreqLow) * (i + 0.5) / points,
                                         44100);
      meanGain += m * m / points;
    }
    const TBandRating overNoise = RateTrack(noiseSpectrum, gains);
    EXPECT_NEAR(overNoise.DepthDb, -Db(meanGain), 0.5);
  }
}

// An encoder that cuts everything above a frequency leaves nothing there for the filter.
TEST(BandDepth, ABandAboveTheSoundIsSaidSo) {
  const std::string path = MakeSoxMp3(testsupport::ScratchDir() + "/lowpass.mp3", 44100, 2,
                                      "synth 8 whitenoise vol 0.5", "-b 128 --lowpass 12 --resample 44.1");
  const TTrackSpectrum s = Analyse(path).Spectrum;
  EXPECT_GT(s.SoundTopHz(), 11500);
  EXPECT_LT(s.SoundTopHz(), 14000);

  const TBandRating above = RateTrack(s, GainsFor(15000, 18000, 44100));
  EXPECT_FALSE(above.BandHasSound);
  EXPECT_EQ(above.Level, TBandRatingLevel::Poor);
  EXPECT_EQ(RatingText(above), "the band lies above this file's sound");

  const TBandRating below = RateTrack(s, GainsFor(1500, 3500, 44100));
  EXPECT_TRUE(below.BandHasSound);
  EXPECT_NE(RatingText(below), "the band lies above this file's sound");
}

// The rating's thresholds on spectra made by hand: some power at 100 Hz and a share of it
// at 2.5 kHz, rated for 1500-3500 Hz.
TEST(BandRatingLevels, FollowTheShareInTheBand) {
  struct TCase {
    double Share;
    TBandRatingLevel Level;
  };
  const TBandGains gains = GainsFor(1500, 3500, 44100);
  TTrackSpectrum s;
  s.SampleRate = 44100;
  s.Channels = 2;
  s.BandPower.assign(size_t(BandCount(44100)), 0.0);
  int low = 0, mid = 0;
  while (BandHighEdge(low, 44100) < 100) ++low;
  while (BandHighEdge(mid, 44100) < 2500) ++mid;
  for (const TCase& c : {TCase{0.30, TBandRatingLevel::Good}, TCase{0.051, TBandRatingLevel::Good},
                         TCase{0.049, TBandRatingLevel::Fair}, TCase{0.011, TBandRatingLevel::Fair},
                         TCase{0.009, TBandRatingLevel::Poor}, TCase{1e-5, TBandRatingLevel::Poor}}) {
    SCOPED_TRACE(c.Share);
    s.BandPower[size_t(low)] = 1 - c.Share;
    s.BandPower[size_t(mid)] = c.Share;
    s.HighestBand = mid;
    const TBandRating r = RateTrack(s, gains);
    EXPECT_TRUE(r.BandHasSound);
    EXPECT_NEAR(r.SharePercent, 100 * c.Share, 1e-6);
    EXPECT_EQ(r.Level, c.Level);
    EXPECT_EQ(RatingText(r), RatingName(c.Level));
  }
  // Silence has no sound anywhere.
  std::fill(s.BandPower.begin(), s.BandPower.end(), 0.0);
  s.HighestBand = -1;
  EXPECT_FALSE(RateTrack(s, gains).BandHasSound);
}

}  // namespace
