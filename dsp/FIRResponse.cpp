#include "dsp/FIRResponse.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>

#include "dsp/RealFFT.h"

namespace {

constexpr long double kTwoPiL = 6.283185307179586476925286766559005768L;
// Taps between exact phasors; the rotation in between loses a few bits at most.
constexpr size_t kRotationRun = 64;
// Golden-section steps of a refinement: the bracket of two bins shrinks to 1e-4 of a bin.
constexpr int kRefineSteps = 20;
// Sampled peaks refined per range: the largest few local maxima and the ends.
constexpr size_t kRefinedPeaks = 4;

}  // namespace

double ResponseMagnitude(const std::vector<double>& taps, double freq, double rate) {
  const long double w = kTwoPiL * static_cast<long double>(freq) / static_cast<long double>(rate);
  const std::complex<double> step = std::polar(1.0, static_cast<double>(-w));
  std::complex<double> sum = 0, phasor = 1;
  for (size_t n = 0; n < taps.size(); ++n) {
    if (n % kRotationRun == 0) phasor = std::polar(1.0, static_cast<double>(-w * static_cast<long double>(n)));
    sum += taps[n] * phasor;
    phasor *= step;
  }
  return std::abs(sum);
}

double ResponseDb(const std::vector<double>& taps, double freq, double rate) {
  const double m = ResponseMagnitude(taps, freq, rate);
  return m > 0 ? std::max(kResponseFloorDb, 20 * std::log10(m)) : kResponseFloorDb;
}

std::vector<double> ResponseDb(const std::vector<double>& taps, const std::vector<double>& freqs, double rate) {
  std::vector<double> db(freqs.size());
  for (size_t i = 0; i < freqs.size(); ++i) db[i] = ResponseDb(taps, freqs[i], rate);
  return db;
}

double CentreDepthDb(const std::vector<double>& taps, double low, double high, double rate) {
  return -ResponseDb(taps, (low + high) / 2, rate);
}

namespace {

// |H| of symmetric taps of odd count, by Clenshaw's recurrence on the cosine series around
// the middle tap: real arithmetic, half the terms. Used to search, not to report.
double SymmetricMagnitude(const std::vector<double>& taps, double freq, double rate) {
  const size_t m = taps.size() / 2;
  const double c = std::cos(kTwoPiL * static_cast<long double>(freq) / static_cast<long double>(rate));
  double b1 = 0, b2 = 0;
  for (size_t k = m; k >= 1; --k) {
    const double b0 = 2 * taps[m + k] + 2 * c * b1 - b2;
    b2 = b1;
    b1 = b0;
  }
  return std::fabs(taps[m] + c * b1 - b2);
}

bool SymmetricOdd(const std::vector<double>& taps) {
  if (taps.size() % 2 == 0) return false;
  for (size_t i = 0, j = taps.size() - 1; i < j; ++i, --j)
    if (taps[i] != taps[j]) return false;
  return true;
}

}  // namespace

TRealFFT& TTransformCache::OfSize(size_t points) {
  for (auto& f : FMade)
    if (f->Size() == points) return *f;
  FMade.push_back(std::make_unique<TRealFFT>(points));
  return *FMade.back();
}

TTransformCache::TTransformCache() = default;
TTransformCache::~TTransformCache() = default;

TDenseResponse::TDenseResponse(const std::vector<double>& taps, double rate, size_t perLobe, TTransformCache* cache)
    : FTaps(taps), FRate(rate), FSymmetric(SymmetricOdd(taps)) {
  size_t points = 1024;
  while (points < perLobe * std::max<size_t>(taps.size(), 1)) points *= 2;
  FBinWidth = rate / double(points);
  std::vector<double> x(points, 0.0), re(points / 2 + 1), im(points / 2 + 1);
  std::copy(taps.begin(), taps.end(), x.begin());
  if (cache)
    cache->OfSize(points).Forward(x.data(), re.data(), im.data());
  else
    TRealFFT(points).Forward(x.data(), re.data(), im.data());
  FMagnitudes.resize(re.size());
  // A plain root of the sum of squares: taps never come near overflow, and hypot costs
  // several times as much over tens of thousands of bins.
  for (size_t k = 0; k < re.size(); ++k) FMagnitudes[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
}

TResponsePeak TDenseResponse::Peak(double fromFreq, double toFreq) const {
  const double nyquist = FRate / 2;
  fromFreq = std::clamp(fromFreq, 0.0, nyquist);
  toFreq = std::clamp(toFreq, fromFreq, nyquist);
  auto at = [&](double f) { return TResponsePeak{f, ResponseMagnitude(FTaps, f, FRate)}; };
  // The search may use the faster form; every value it returns is evaluated by the definition.
  auto search = [&](double f) {
    return TResponsePeak{f, FSymmetric ? SymmetricMagnitude(FTaps, f, FRate) : ResponseMagnitude(FTaps, f, FRate)};
  };
  TResponsePeak best = std::max(at(fromFreq), at(toFreq), [](auto& a, auto& b) { return a.Magnitude < b.Magnitude; });
  if (toFreq == fromFreq) return best;

  // Local maxima of the samples inside the range, largest first.
  const auto& m = FMagnitudes;
  const size_t first = static_cast<size_t>(std::ceil(fromFreq / FBinWidth));
  const size_t last = std::min(m.size() - 1, static_cast<size_t>(std::floor(toFreq / FBinWidth)));
  std::vector<size_t> peaks;
  for (size_t k = first; k <= last && k < m.size(); ++k) {
    const bool left = k == 0 || m[k] >= m[k - 1];
    const bool right = k + 1 == m.size() || m[k] >= m[k + 1];
    if (left && right) peaks.push_back(k);
  }
  std::sort(peaks.begin(), peaks.end(), [&](size_t a, size_t b) { return m[a] > m[b]; });
  if (peaks.size() > kRefinedPeaks) peaks.resize(kRefinedPeaks);

  // Each between its neighbours (inside the range), by golden-section search; a range
  // narrower than a bin is searched whole.
  std::vector<std::pair<double, double>> brackets;
  for (size_t k : peaks)
    brackets.emplace_back(std::max(fromFreq, (double(k) - 1) * FBinWidth),
                          std::min(toFreq, (double(k) + 1) * FBinWidth));
  if (peaks.empty()) brackets.emplace_back(fromFreq, toFreq);
  const double g = (std::sqrt(5.0) - 1) / 2;
  for (auto [a, b] : brackets) {
    TResponsePeak c = search(b - g * (b - a)), d = search(a + g * (b - a));
    for (int i = 0; i < kRefineSteps; ++i) {
      if (c.Magnitude >= d.Magnitude) {
        b = d.Freq;
        d = c;
        c = search(b - g * (b - a));
      } else {
        a = c.Freq;
        c = d;
        d = search(a + g * (b - a));
      }
    }
    for (const auto& p : {at(c.Freq), at(d.Freq)})
      if (p.Magnitude > best.Magnitude) best = p;
  }
  for (size_t k : peaks)  // a refinement never ends below its own sample
    if (m[k] > best.Magnitude) best = at(double(k) * FBinWidth);
  return best;
}
