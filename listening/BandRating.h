// How much of a track lies in the band, and what the filter does to it there: the share of
// the track's power inside the band, the depth the filter's own taps reach on that part of
// the track, and a plain rating of the share.
//
// The rating says how much there is in the band for the filter to take out:
//   good  at least 5 % of the track's power lies in the band (-13 dB or more),
//   fair  at least 1 % (-20 dB),
//   poor  less, or the band lies above the track's sound (an encoder cut everything there).
#pragma once

#include <string>
#include <vector>

#include "filter/FilterSnapshot.h"
#include "listening/BandSpectrum.h"

constexpr double kGoodShare = 0.05;
constexpr double kFairShare = 0.01;

enum class TBandRatingLevel { Good, Fair, Poor };

// "good", "fair", "poor".
const char* RatingName(TBandRatingLevel level);

// A filter design at one rate as the rating needs it: for each 1/12-octave band, the part of
// its width inside the stop band and the filter's mean power gain over that part. Made once
// per design and rate, used for every track of that rate.
class TBandGains {
 public:
  // The taps and the band the filter uses at design.SampleRate.
  explicit TBandGains(const TFilterSnapshot& design);

  int Rate() const { return FRate; }
  double Low() const { return FLow; }
  double High() const { return FHigh; }
  // The serial of the design this was made from.
  uint64_t Serial() const { return FSerial; }

  struct TPart {
    int Band = 0;
    double Share = 0;  // of the band's width inside [Low, High]
    double Gain = 1;   // mean |H|^2 over that part
  };
  const std::vector<TPart>& Parts() const { return FParts; }

 private:
  int FRate = 0;
  double FLow = 0, FHigh = 0;
  uint64_t FSerial = 0;
  std::vector<TPart> FParts;
};

struct TBandRating {
  // False where the band lies above the track's sound (or the track is silent): nothing
  // there for the filter to take out.
  bool BandHasSound = false;
  double ShareDb = -300;     // the power inside the band relative to the whole track
  double SharePercent = 0;
  double DepthDb = 0;        // how far the filter takes that power down (0 with no power there)
  TBandRatingLevel Level = TBandRatingLevel::Poor;
};

// The rating of a track for the band of gains; gains must be made for the track's rate.
TBandRating RateTrack(const TTrackSpectrum& spectrum, const TBandGains& gains);

// The words shown for a rating: "good", "fair" or "poor", or for a band above the track's
// sound "the band lies above this file's sound".
std::string RatingText(const TBandRating& rating);
