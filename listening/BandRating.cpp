/*
 * Rates a track by the share of its power inside a filter's band. The TBandGains constructor does
 * the costly work once, measuring the taps' response and averaging it over each band the stop band
 * touches. RateTrack then only sums over those parts, matching them to the track's bands by index,
 * which is why both must be of the same sample rate.
 */
#include "listening/BandRating.h"

#include <algorithm>
#include <cmath>

#include "dsp/FIRResponse.h"

namespace {

constexpr double kFloorDb = -300;

// The taps from the first that is not 0 to the last: zeros around a design change only its
// delay, and measuring fewer taps costs less.
std::vector<double> Trimmed(const std::vector<double>& taps) {
  const auto first = std::find_if(taps.begin(), taps.end(), [](double t) { return t != 0; });
  const auto last = std::find_if(taps.rbegin(), taps.rend(), [](double t) { return t != 0; });
  if (first == taps.end()) return {};
  // The base of a reverse iterator is one past its element, so the last tap that is not 0 is
  // included: 0, 3, 0, 1, 0 gives 3, 0, 1.
  return std::vector<double>(first, last.base());
}

double PowerDb(double ratio) { return ratio > 0 ? std::max(kFloorDb, 10 * std::log10(ratio)) : kFloorDb; }

}  // namespace

const char* RatingName(TBandRatingLevel level) {
  switch (level) {
    case TBandRatingLevel::Good: return "good";
    case TBandRatingLevel::Fair: return "fair";
    case TBandRatingLevel::Poor: break;
  }
  return "poor";
}

TBandGains::TBandGains(const TFilterSnapshot& design)
    : FRate(design.SampleRate), FLow(design.FreqLow), FHigh(std::min(design.FreqHigh, design.SampleRate / 2.0)),
      FSerial(design.Serial) {
  // A band wholly above half the rate ends here without parts, and RateTrack then rates it poor.
  if (FRate <= 0 || FHigh <= FLow) return;
  const std::vector<double> taps = Trimmed(design.Taps);
  // The response sampled at 2 Hz or closer, so that even the narrow low bands get points.
  const size_t perLobe = std::max<size_t>(8, size_t(std::ceil(FRate / 2.0 / double(std::max<size_t>(taps.size(), 1)))));
  std::vector<double> power;
  double binWidth = 1;
  if (!taps.empty()) {
    const TDenseResponse dense(taps, FRate, perLobe);
    binWidth = dense.BinWidth();
    power.reserve(dense.Magnitudes().size());
    for (double m : dense.Magnitudes()) power.push_back(m * m);
  }
  const auto gainOver = [&](double a, double b) {
    if (power.empty()) return 1.0;  // no taps: the sound passes
    const size_t last = power.size() - 1;
    const size_t k0 = size_t(std::clamp(std::ceil(a / binWidth), 0.0, double(last)));
    const size_t k1 = size_t(std::clamp(std::floor(b / binWidth), 0.0, double(last)));
    // The second test is for a range beyond the last point, where both indexes are clamped to a
    // point below a. With points 2 Hz apart, 31 to 37 Hz averages points 16 to 18, while 33 to
    // 33.8 Hz holds none.
    if (k1 >= k0 && k1 * binWidth >= a) {
      double sum = 0;
      for (size_t k = k0; k <= k1; ++k) sum += power[k];
      return sum / double(k1 - k0 + 1);
    }
    // No point inside: between the two around the middle.
    const double x = std::clamp((a + b) / 2 / binWidth, 0.0, double(last));
    // Stops one short of the last point so that i + 1 exists; at the very end t is 1.
    const size_t i = std::min(size_t(x), last - (last > 0 ? 1 : 0));
    const double t = x - double(i);
    return last == 0 ? power[0] : power[i] * (1 - t) + power[i + 1] * t;
  };
  const int bands = BandCount(FRate);
  for (int b = 0; b < bands; ++b) {
    const double lo = BandLowEdge(b), hi = BandHighEdge(b, FRate);
    const double a = std::max(lo, FLow), z = std::min(hi, FHigh);
    if (z <= a) continue;
    // The share is linear in Hz: a band from 100 to 106 cut at 103 counts half. Parts are added in
    // rising band order, which RateTrack's early break relies on.
    FParts.push_back({b, (z - a) / (hi - lo), gainOver(a, z)});
  }
}

TBandRating RateTrack(const TTrackSpectrum& spectrum, const TBandGains& gains) {
  TBandRating r;
  const double total = spectrum.TotalPower();
  double inside = 0, passed = 0;
  for (const TBandGains::TPart& part : gains.Parts()) {
    if (part.Band >= int(spectrum.BandPower.size())) break;
    const double p = spectrum.BandPower[size_t(part.Band)] * part.Share;
    inside += p;
    passed += p * part.Gain;
  }
  // Above the sound: the band starts where the track has nothing left, or holds nothing.
  r.BandHasSound = total > 0 && spectrum.HighestBand >= 0 && !gains.Parts().empty() &&
                   gains.Low() < spectrum.SoundTopHz() && inside > 0;
  if (total > 0 && inside > 0) {
    r.SharePercent = 100 * inside / total;
    r.ShareDb = PowerDb(inside / total);
    // Passing 0.002 of 0.2 is a depth of 20 dB; passing nothing gives 300.
    r.DepthDb = passed > 0 ? -PowerDb(passed / inside) : -kFloorDb;
  }
  const double share = total > 0 ? inside / total : 0;
  // Depth plays no part here: a share of 0.03 is fair however well the filter works.
  r.Level = !r.BandHasSound ? TBandRatingLevel::Poor
            : share >= kGoodShare ? TBandRatingLevel::Good
            : share >= kFairShare ? TBandRatingLevel::Fair
                                  : TBandRatingLevel::Poor;
  return r;
}

std::string RatingText(const TBandRating& rating) {
  if (!rating.BandHasSound) return "the band lies above this file's sound";
  return RatingName(rating.Level);
}
