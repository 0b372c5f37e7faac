#include "filter/DeepNotchDesign.h"

#include <algorithm>
#include <cmath>

#include "dsp/FIRResponse.h"
#include "dsp/IPPSPrimitives.h"

namespace {

constexpr long double kPiL = 3.141592653589793238462643383279502884L;
// The stored design's edge rules (80-bit constants, products in extended precision).
constexpr long double kNyquistLimit = 0.49999L;
constexpr long double kEdgeGap = 0.99999L;

// The design aims this far past the depth asked for, so that Kaiser's estimate of the length
// seldom falls short; where it does, the length grows by a tenth and the design is redone.
constexpr double kMarginDb = 3;
constexpr double kGrowth = 1.1;
constexpr int kMaxRounds = 12;
// The transition zone wanted: a quarter of the band, and no more than a tenth of the lower
// edge, so that a low edge keeps a narrow transition on a log-frequency scale.
constexpr double kTransitionOfBand = 0.25;
constexpr double kTransitionOfLowEdge = 0.1;
constexpr size_t kMinTaps = 5;

size_t OddAtLeast(double n) {
  const size_t k = n >= 1e9 ? size_t(1e9) : static_cast<size_t>(std::ceil(std::max(n, 1.0)));
  return k % 2 == 1 ? k : k + 1;
}

// Kaiser's window parameter for a stop band of a dB.
double KaiserBeta(double a) {
  if (a > 50) return 0.1102 * (a - 8.7);
  if (a > 21) return 0.5842 * std::pow(a - 21, 0.4) + 0.07886 * (a - 21);
  return 0;
}

// Kaiser's estimate: the taps for a dB with transitions of the given width, and back.
double KaiserTaps(double a, double transition, double rate) {
  return (a - 7.95) / (2.285 * 2 * double(kPiL) * transition / rate) + 1;
}
double KaiserTransition(double a, size_t taps, double rate) {
  return (a - 7.95) * rate / (2.285 * 2 * double(kPiL) * double(taps - 1));
}

// n taps (odd): a unit impulse at the centre less the ideal band-pass between the edges,
// windowed by Kaiser's window of parameter beta.
std::vector<double> BandStopTaps(size_t n, double low, double high, double rate, double beta) {
  const size_t m = (n - 1) / 2;
  const double wl = low / rate * 2;
  const double wh = high / rate * 2;
  std::vector<double> taps(n);
  const double i0Beta = ownipps::BesselI0(beta);
  for (size_t k = 0; k <= m; ++k) {
    // (sin(k pi wh) - sin(k pi wl)) / (k pi), as a product that keeps its digits for narrow bands.
    const double a = double(k) * double(kPiL);
    const double bandPass = k == 0 ? wh - wl : 2 * std::sin(a * (wh - wl) / 2) * std::cos(a * (wh + wl) / 2) / a;
    const double r = double(k) / double(m);
    const double window = ownipps::BesselI0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / i0Beta;
    const double v = -bandPass * window;
    taps[m + k] = v;
    taps[m - k] = v;
  }
  taps[m] += 1;
  return taps;
}

double ToDb(double magnitude) {
  return magnitude > 0 ? std::max(kResponseFloorDb, 20 * std::log10(magnitude)) : kResponseFloorDb;
}

}  // namespace

size_t DeepNotchMaxTaps(double rate) { return 2 * static_cast<size_t>(std::floor(std::max(rate, 0.0) / 20)) + 1; }

void LimitBandToRate(double& low, double& high, double rate) {
  if (high / rate >= 0.5) high = static_cast<double>(rate * kNyquistLimit);
  if (low >= high) low = static_cast<double>(high * kEdgeGap);
}

std::vector<double> CentredIn(const std::vector<double>& taps, size_t length) {
  length = std::max(length, taps.size());
  if ((length - taps.size()) % 2 != 0) ++length;  // as many zeros on each side
  std::vector<double> out(length, 0.0);
  std::copy(taps.begin(), taps.end(), out.begin() + static_cast<long>((length - taps.size()) / 2));
  return out;
}

TDeepNotchDesign DesignDeepNotch(double freqLow, double freqHigh, double rate, double depthDb, size_t maxTaps,
                                 TTransformCache* transforms) {
  TDeepNotchDesign d;
  d.Rate = rate;
  d.TargetDb = depthDb;
  if (!(rate > 0) || !(freqLow > 0) || !(freqHigh > 0)) {
    d.Taps = {1.0};  // no band to design: the sound passes unchanged
    return d;
  }
  LimitBandToRate(freqLow, freqHigh, rate);
  d.Low = freqLow;
  d.High = freqHigh;
  const size_t cap = std::max(kMinTaps, maxTaps > 0 ? OddAtLeast(double(maxTaps) - 1) : DeepNotchMaxTaps(rate));

  const double width = d.High - d.Low;
  double wanted = width * kTransitionOfBand;
  if (d.Low > 0) wanted = std::min(wanted, d.Low * kTransitionOfLowEdge);
  const double aim = depthDb + kMarginDb;
  const double beta = KaiserBeta(aim);
  size_t n = wanted > 0 ? OddAtLeast(KaiserTaps(aim, wanted, rate)) : cap;
  n = std::clamp(n, kMinTaps, cap);

  for (int round = 0;; ++round) {
    d.Capped = n == cap;
    d.Transition = std::max(wanted, KaiserTransition(aim, n, rate));
    if (width > d.Transition) {
      d.StopLow = d.Low + d.Transition / 2;
      d.StopHigh = d.High - d.Transition / 2;
    } else {
      d.StopLow = d.StopHigh = (d.Low + d.High) / 2;
    }
    d.Taps = BandStopTaps(n, d.Low, d.High, rate, beta);
    const TDenseResponse response(d.Taps, rate, 8, transforms);
    d.DepthDb = -ToDb(response.Peak(d.StopLow, d.StopHigh).Magnitude);
    if (d.DepthReached() || n == cap || round + 1 == kMaxRounds) {
      const double peak = response.Peak(0, rate / 2).Magnitude;
      if (peak > 1) {
        // The passband ripple would rise above the input: scale it back to 0 dB.
        for (auto& t : d.Taps) t /= peak;
        d.DepthDb += ToDb(peak);
        d.PeakDb = 0;
      } else {
        d.PeakDb = ToDb(peak);
      }
      return d;
    }
    n = std::min(cap, OddAtLeast(double(n) * kGrowth + 2));
  }
}
