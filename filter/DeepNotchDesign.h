// A deep band-stop: linear phase, Kaiser window, designed for a depth (60 dB unless told
// otherwise) over the band between its edges less a transition zone at each edge, with as
// many taps as that needs up to a cap of about 100 ms of audio. Where the cap cannot reach
// the depth (very narrow or very low bands) it gives what the cap allows and says so.
//
// The edges follow the stored design's rules: an upper edge at or above half the rate is
// designed at 0.49999 of the rate, and a band that has collapsed (lower edge at or above the
// upper one) closes onto the upper edge, 0.99999 of it. The ideal band-stop's edges lie at
// the given edges, so the response is about -6 dB there, as with the stored design; the
// transition zone of each edge reaches half a transition width to either side of it. The
// response never rises above 0 dB: where the passband ripple would, the taps are scaled down
// by the response's peak.
#pragma once

#include <cstddef>
#include <vector>

class TTransformCache;

struct TDeepNotchDesign {
  std::vector<double> Taps;  // an odd count, symmetric: linear phase, delay (count - 1) / 2
  double Rate = 0;
  double Low = 0, High = 0;  // the band as designed (after the rate limit and the collapse rule)
  double Transition = 0;     // width of the transition zone around each edge, Hz
  // Where the depth holds: [Low + Transition / 2, High - Transition / 2], or the band's
  // middle alone when the band is no wider than one transition.
  double StopLow = 0, StopHigh = 0;
  double DepthDb = 0;        // the smallest attenuation over [StopLow, StopHigh], dB (positive)
  double TargetDb = 0;       // the depth asked for
  double PeakDb = 0;         // the largest gain from 0 Hz to half the rate (at most 0)
  bool DepthReached() const { return DepthDb >= TargetDb; }
  bool Capped = false;       // the tap count is the cap's
};

// The cap: the odd tap count of about 100 ms at the rate (2 * floor(rate / 20) + 1).
size_t DeepNotchMaxTaps(double rate);

// The stored design's edge rules, applied to copies of the edges.
void LimitBandToRate(double& low, double& high, double rate);

// The taps centred in `length` taps (one more where that leaves no middle, and never fewer
// than the taps): as many zeros on both sides, the same magnitude response with a delay of (length - 1) / 2 frames, so that
// filters of different lengths (the stored design's and deep ones) share one delay and a
// cross-fade between them mixes aligned sound.
std::vector<double> CentredIn(const std::vector<double>& taps, size_t length);

// Designs the deep band-stop between freqLow and freqHigh (hertz, both > 0) for a stream of
// the given rate. maxTaps 0 means DeepNotchMaxTaps(rate). Without a band or a rate (an edge
// or the rate not above 0, or not a number) the design is one unit tap: no change at all.
// A caller that designs often may pass transforms to keep for the next design.
TDeepNotchDesign DesignDeepNotch(double freqLow, double freqHigh, double rate, double depthDb = 60,
                                 size_t maxTaps = 0, TTransformCache* transforms = nullptr);
