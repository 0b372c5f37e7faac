// From a matched pitch to the band the window's sliders set: a width of 1, 1/2 or 1/4
// octave centred geometrically on the pitch (lower edge f / 2^(w/2), upper edge f * 2^(w/2)),
// or two edges typed in; in whole hertz, limited to the sliders' ranges. The filter's edges
// are the sliders' positions, as a slider move gives them.
#pragma once

#include <optional>
#include <string>

// The ranges of the two sliders (the lower edge's and the upper edge's), as the window has them.
struct TSliderRanges {
  int LowerMin = 20, LowerMax = 15000;
  int UpperMin = 100, UpperMax = 15000;
};

struct TBandChoice {
  // The band asked for (Hz), before rounding and limits.
  double WantedLow = 0, WantedHigh = 0;
  // The sliders' positions.
  int LowerPosition = 0, UpperPosition = 0;
  // The band the filter then cuts: the sliders' positions (Hz).
  double FilterLow = 0, FilterHigh = 0;
  // An edge was moved to a slider's end.
  bool Limited = false;
};

// The widths offered, in octaves; the first is the default.
inline constexpr double BandWidths[] = {1.0, 0.5, 0.25};

// The band of `widthOctaves` around `pitch` (Hz).
TBandChoice BandAround(double pitch, double widthOctaves, const TSliderRanges& ranges = {});
// The band between two typed edges (Hz); none when they are not numbers above 0 with the
// lower one below the upper one, or when nothing of the band is left within the ranges.
std::optional<TBandChoice> BandBetween(double low, double high, const TSliderRanges& ranges = {});
// "1 octave", "1/2 octave", "1/4 octave".
std::string WidthName(double widthOctaves);
