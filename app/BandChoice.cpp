/*
 * Turns a wanted band in hertz into whole slider positions. BandBetween checks, rounds and clamps
 * two edges and gives nothing when no band is left. BandAround derives the edges from a pitch and
 * a width, asks BandBetween first, and builds a band itself when that gives none.
 */
#include "app/BandChoice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::optional<TBandChoice> BandBetween(double low, double high, const TSliderRanges& r) {
  if (!std::isfinite(low) || !std::isfinite(high) || low <= 0 || high <= low) return std::nullopt;
  TBandChoice c;
  c.WantedLow = low;
  c.WantedHigh = high;
  const long lo = std::lround(low), hi = std::lround(high);
  c.LowerPosition = static_cast<int>(std::clamp<long>(lo, r.LowerMin, r.LowerMax));
  c.UpperPosition = static_cast<int>(std::clamp<long>(hi, r.UpperMin, r.UpperMax));
  c.Limited = c.LowerPosition != lo || c.UpperPosition != hi;
  // Rounding or a limit that closes the band leaves nothing to cut.
  if (c.LowerPosition >= c.UpperPosition) return std::nullopt;
  c.FilterLow = c.LowerPosition;
  c.FilterHigh = c.UpperPosition;
  return c;
}

TBandChoice BandAround(double pitch, double widthOctaves, const TSliderRanges& r) {
  const double half = std::exp2(widthOctaves / 2);
  if (auto c = BandBetween(pitch / half, pitch * half, r)) return *c;
  // A pitch at the very end of the ranges: the narrowest band the sliders have there.
  TBandChoice c;
  c.WantedLow = pitch / half;
  c.WantedHigh = pitch * half;
  // Pitch 20000 with width 0.25 asks for about 18340 to 21810 Hz; with the default ranges both
  // clamp to 15000 and BandBetween gives none. Here the upper becomes 15000 and the lower, held 1
  // Hz below it, 14999.
  c.UpperPosition = std::clamp(static_cast<int>(std::lround(pitch * half)), r.UpperMin + 1, r.UpperMax);
  c.LowerPosition = std::clamp(std::min(static_cast<int>(std::lround(pitch / half)), c.UpperPosition - 1), r.LowerMin,
                               r.LowerMax);
  c.FilterLow = c.LowerPosition;
  c.FilterHigh = c.UpperPosition;
  c.Limited = true;
  return c;
}

std::string WidthName(double w) {
  if (w == 1) return "1 octave";
  if (w == 0.5) return "1/2 octave";
  if (w == 0.25) return "1/4 octave";
  char text[32];
  std::snprintf(text, sizeof text, "%g octave", w);
  return text;
}
