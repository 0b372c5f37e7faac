#include "filter/ALBandStop.h"

#include <algorithm>
#include <cmath>

#include "dsp/LPIPPSLoader.h"
#include "filter/DeepNotchDesign.h"

namespace {
constexpr long double kPiL = 3.141592653589793238462643383279502884L;
constexpr double kPi = 3.141592653589793238462643383279502884;
// Edges at or above half the rate are designed at this fraction of the rate.
constexpr long double kNyquistLimit = 0.49999L;
constexpr long double kEdgeGap = 0.99999L;
// The largest gain a design may have anywhere from 0 Hz to the Nyquist frequency: +0.2 dB,
// a small ripple above unity.
constexpr double kMaxGain = 1.0232929922807541;  // 10^(0.2 / 20)

// The magnitude of the response of symmetric taps at w radians per sample: the taps of a
// linear-phase filter give a real cosine series around the centre, summed here by
// Clenshaw's recurrence (no cosine per term).
double Magnitude(const TSLAReal& taps, double w) {
  const int m = static_cast<int>(taps.size()) / 2;
  const double c = std::cos(w);
  double b1 = 0, b2 = 0;
  for (int k = m; k >= 1; --k) {
    const double b0 = (taps[m + k] + taps[m - k]) + 2 * c * b1 - b2;
    b2 = b1;
    b1 = b0;
  }
  return std::fabs(taps[m] + c * b1 - b2);
}

// The peak of the magnitude response from 0 Hz to the Nyquist frequency. On a grid of 8
// points per degree M of the series, every peak lies within pi / (16 (M + 1)) of a grid
// point, where the curve (|A''| <= M^2 max |A|) lowers it by less than 2 %; so only grid
// peaks within 2 % of the highest can be the true peak, and each of those is located by a
// golden-section search between its grid neighbours.
double PeakGain(const TSLAReal& taps) {
  const int m = static_cast<int>(taps.size()) / 2;
  const int k = 8 * (m + 1);
  const double step = kPi / k;
  std::vector<double> grid(static_cast<size_t>(k) + 1);
  double best = 0;
  for (int i = 0; i <= k; ++i) {
    grid[i] = Magnitude(taps, i * step);
    if (!(grid[i] <= best)) best = grid[i];  // a not-a-number result wins, so it is seen
  }
  if (!std::isfinite(best)) return best;
  const double nearPeak = best / 1.02;
  double peak = best;
  for (int i = 0; i <= k; ++i) {
    if (grid[i] < nearPeak || (i > 0 && grid[i - 1] > grid[i]) || (i < k && grid[i + 1] > grid[i])) continue;
    double a = std::max(0.0, (i - 1) * step), b = std::min(kPi, (i + 1) * step);
    const double g = 0.6180339887498949;
    double x1 = b - g * (b - a), x2 = a + g * (b - a);
    double f1 = Magnitude(taps, x1), f2 = Magnitude(taps, x2);
    for (int it = 0; it < 24; ++it) {
      if (f1 < f2) {
        a = x1, x1 = x2, f1 = f2;
        x2 = a + g * (b - a), f2 = Magnitude(taps, x2);
      } else {
        b = x2, x2 = x1, f2 = f1;
        x1 = b - g * (b - a), f1 = Magnitude(taps, x1);
      }
    }
    peak = std::max({peak, f1, f2});
  }
  return peak;
}
}  // namespace

void ApplyWindow(TSLAReal& taps, TSLWindowType window, double alpha) {
  const TIPPSPrimitives& ipps = IPPS();
  double* t = taps.data();
  const int len = static_cast<int>(taps.size());
  switch (window) {
    case TSLWindowType::wtRect: break;
    case TSLWindowType::wtBartlett: ipps.WinBartlett_64f_I(t, len); break;
    case TSLWindowType::wtBlackman: ipps.WinBlackman_64f_I(t, len, alpha); break;
    case TSLWindowType::wtHamming: ipps.WinHamming_64f_I(t, len); break;
    case TSLWindowType::wtHanning: ipps.WinHann_64f_I(t, len); break;
    case TSLWindowType::wtKaiser: ipps.WinKaiser_64f_I(t, len, static_cast<float>(alpha)); break;
  }
}

void DesignBandStop(TSLAReal& taps, int n, TSLWindowType window, double freqLow, double freqHigh, double rate,
                    double alpha) {
  const double wl = freqLow / rate * 2;
  const double wh = freqHigh / rate * 2;
  if (n % 2 == 0) n += 1;
  const int m = (n - 1) / 2;
  taps.assign(static_cast<size_t>(n), 0.0);
  taps[m] = wh - wl;
  const long double width = static_cast<long double>(wh) - wl;
  const long double sum = static_cast<long double>(wh) + wl;
  for (int k = 1; k <= m; ++k) {
    const long double a = static_cast<double>(k * kPiL);
    const double v = static_cast<double>(2.0L * std::sin(a * width / 2) * std::cos(a * sum / 2) / a);
    taps[m + k] = v;
    taps[m - k] = v;
  }
  ApplyWindow(taps, window, alpha);
  const TIPPSPrimitives& ipps = IPPS();
  ipps.MulC_64f_I(-1.0, taps.data(), n);
  double s = 0;
  for (int i = 0; i < n; ++i) s += i % 2 == 0 ? taps[i] : -taps[i];
  taps[m] += 1;
  s += 1;
  const TSLAReal unscaled = taps;
  ipps.DivC_64f_I(std::fabs(s), taps.data(), n);
  // Dividing by |S| sets the gain at the Nyquist frequency to 1. When the stop band reaches
  // near that frequency, S is near 0 and the division lifts the whole response far above
  // unity (above +100 dB at 8 to 24 kHz); a window with large ripple lifts its pass band a little. Such
  // a design is scaled by the peak of its own response instead, which is never near 0 (it is
  // at least the centre tap, 1 - (wh - wl) > 0), so its loudest frequency passes at unity.
  if (!(PeakGain(taps) <= kMaxGain)) {
    taps = unscaled;
    ipps.DivC_64f_I(PeakGain(unscaled), taps.data(), n);
  }
}

TALBandStop::TALBandStop(TObject* owner) : TALBandFilter(owner) {
  SettingsChanged();
}

void TALBandStop::SetDeepNotch(bool value) {
  auto hold = Lock().WriteLock();
  if (!hold || value == FDeepNotch.load()) return;
  FDeepNotch.store(value);
  RequestRedesign();
}

void TALBandStop::DesignFor(const TSettings& settings, double rate, TSLAReal& taps, double& low, double& high) {
  low = settings.FreqLow;
  high = settings.FreqHigh;
  if (settings.Deep) {
    // Every deep design is centred in the cap's length: one delay for all of them, so a fade
    // from one to the next mixes aligned sound.
    const TDeepNotchDesign design = DesignDeepNotch(low, high, rate);
    taps = CentredIn(design.Taps, DeepNotchMaxTaps(rate));
    low = design.Low;
    high = design.High;
    return;
  }
  if (high / rate >= 0.5) high = static_cast<double>(rate * kNyquistLimit);
  if (low >= high) low = static_cast<double>(high * kEdgeGap);
  TSLAReal local;
  DesignBandStop(local, settings.NumTaps, settings.Window, low, high, rate, settings.Alpha);
  const int n = static_cast<int>(std::min(local.size(), taps.size()));
  IPPS().Copy_64f(local.data(), taps.data(), n);
}

void TALBandStop::DesignTaps(TSLAReal& taps) {
  auto hold = Lock().WriteLock();
  if (!hold) return;
  TSettings settings;
  settings.FreqLow = FFreqLow;
  settings.FreqHigh = FFreqHigh;
  settings.NumTaps = NumTaps();
  settings.Window = WindowType();
  settings.Alpha = Alpha();
  settings.Deep = FDeepNotch.load();
  DesignFor(settings, StreamFormat.Format.nSamplesPerSec, taps, DesignedLow, DesignedHigh);
  DesignedDeep = settings.Deep;
}

void TALBandStop::SettingsChanged() {
  std::lock_guard<std::mutex> lock(SettingsMutex);
  SettingsCopy.FreqLow = FFreqLow;
  SettingsCopy.FreqHigh = FFreqHigh;
  SettingsCopy.NumTaps = NumTaps();
  SettingsCopy.Window = WindowType();
  SettingsCopy.Alpha = Alpha();
  SettingsCopy.Deep = FDeepNotch.load();
  ++SettingsVersion;
}

void TALBandStop::DescribeDesign(TFilterSnapshot& snapshot) const {
  snapshot.FreqLow = DesignedLow;
  snapshot.FreqHigh = DesignedHigh;
  snapshot.Deep = DesignedDeep;
}

TFilterSnapshot TALBandStop::Snapshot() const {
  TFilterSnapshot snapshot;
  if (PublishedSnapshot(snapshot)) return snapshot;
  // No stream: the design for 44100 Hz, made here (outside every lock) and kept until the
  // settings change.
  TSettings settings;
  uint64_t version;
  {
    std::lock_guard<std::mutex> lock(SettingsMutex);
    if (IdleDesignVersion == SettingsVersion && !IdleDesign.Taps.empty()) {
      snapshot = IdleDesign;
      snapshot.Enabled = EnabledForReaders();
      return snapshot;
    }
    settings = SettingsCopy;
    version = SettingsVersion;
  }
  constexpr double kIdleRate = 44100;
  snapshot.Taps.assign(static_cast<size_t>(settings.NumTaps), 0.0);
  DesignFor(settings, kIdleRate, snapshot.Taps, snapshot.FreqLow, snapshot.FreqHigh);
  snapshot.SampleRate = static_cast<int>(kIdleRate);
  snapshot.Deep = settings.Deep;
  snapshot.Serial = CurrentSerial();
  {
    std::lock_guard<std::mutex> lock(SettingsMutex);
    if (version == SettingsVersion) {
      IdleDesign = snapshot;
      IdleDesignVersion = version;
    }
  }
  snapshot.Enabled = EnabledForReaders();
  return snapshot;
}

void RegisterFilterClasses() {
  TLPStreamRoot::RegisterClass("TALBandStop", [](TLPStreamRoot& root, const std::string& name) {
    auto filter = std::make_unique<TALBandStop>(dynamic_cast<TObject*>(&root));
    filter->SetName(name);
    // The pins are known by Form.Component.Pin, so stored links can find them.
    if (!root.RootName().empty()) {
      filter->InputPin()->SetForm(root.RootName());
      filter->OutputPin()->SetForm(root.RootName());
      filter->EnablePin()->SetForm(root.RootName());
    }
    return std::unique_ptr<TLPStreamable>(std::move(filter));
  });
}
