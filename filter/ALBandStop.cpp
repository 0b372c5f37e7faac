#include "filter/ALBandStop.h"

#include <algorithm>
#include <cmath>

#include "dsp/FIRResponse.h"
#include "dsp/LPIPPSLoader.h"
#include "filter/DeepNotchDesign.h"

namespace {
constexpr long double kPiL = 3.141592653589793238462643383279502884L;
// Edges at or above half the rate are designed at this fraction of the rate.
constexpr long double kNyquistLimit = 0.49999L;
constexpr long double kEdgeGap = 0.99999L;
// The largest gain a design may have anywhere from 0 Hz to the Nyquist frequency: +0.2 dB,
// a small ripple above unity.
constexpr double kMaxGain = 1.0232929922807541;  // 10^(0.2 / 20)

// The peak of the magnitude response from 0 Hz to the Nyquist frequency; not a number when
// a tap is not one (so that such taps are seen).
double PeakGain(const TSLAReal& taps, double rate) {
  for (double t : taps)
    if (!std::isfinite(t)) return std::nan("");
  return TDenseResponse(taps, rate).Peak(0, rate / 2).Magnitude;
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
  if (!(PeakGain(taps, rate) <= kMaxGain)) {
    taps = unscaled;
    ipps.DivC_64f_I(PeakGain(unscaled, rate), taps.data(), n);
  }
}

TALBandStop::TALBandStop(TObject* owner)
    : TALBandFilter(owner), DesignTransforms(std::make_unique<TTransformCache>()) {
  SettingsChanged();
}

TALBandStop::~TALBandStop() {
  // Waits for a block still being filtered on another thread before the transforms go; a
  // design after this makes its own.
  auto stop = Lock().StopLock();
  DesignTransforms.reset();
}

void TALBandStop::SetDeepNotch(bool value) {
  auto hold = Lock().WriteLock();
  if (!hold || value == FDeepNotch.load()) return;
  FDeepNotch.store(value);
  RequestRedesign();
}

void TALBandStop::DesignFor(const TSettings& settings, double rate, TSLAReal& taps, double& low, double& high,
                            TTransformCache* transforms) {
  low = settings.FreqLow;
  high = settings.FreqHigh;
  if (settings.Deep) {
    // Every deep design is centred in the cap's length: one delay for all of them, so a fade
    // from one to the next mixes aligned sound. The design itself has only the taps its band
    // needs; the engine spends nothing on the zeros around them.
    const TDeepNotchDesign design = DesignDeepNotch(low, high, rate, 60, 0, transforms);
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

TALBandStop::TSettings TALBandStop::CurrentSettings() const {
  TSettings settings;
  settings.FreqLow = FFreqLow;
  settings.FreqHigh = FFreqHigh;
  settings.NumTaps = NumTaps();
  settings.Window = WindowType();
  settings.Alpha = Alpha();
  settings.Deep = FDeepNotch.load();
  return settings;
}

void TALBandStop::DesignTaps(TSLAReal& taps) {
  auto hold = Lock().WriteLock();
  if (!hold) return;
  const TSettings settings = CurrentSettings();
  DesignFor(settings, StreamFormat.Format.nSamplesPerSec, taps, DesignedLow, DesignedHigh, DesignTransforms.get());
  DesignedDeep = settings.Deep;
}

void TALBandStop::SettingsChanged() {
  const TSettings settings = CurrentSettings();
  std::lock_guard<std::mutex> lock(SettingsMutex);
  SettingsCopy = settings;
  ++SettingsVersion;
}

void TALBandStop::DescribeDesign(TFilterSnapshot& snapshot) const {
  snapshot.FreqLow = DesignedLow;
  snapshot.FreqHigh = DesignedHigh;
  snapshot.Deep = DesignedDeep;
}

uint64_t TALBandStop::DesignVersion() const {
  std::lock_guard<std::mutex> lock(SettingsMutex);
  return SettingsVersion;
}

TFilterSnapshot TALBandStop::DesignAt(int rate) const {
  TSettings settings;
  TFilterSnapshot design;
  {
    std::lock_guard<std::mutex> lock(SettingsMutex);
    settings = SettingsCopy;
    design.Serial = SettingsVersion;
  }
  design.Taps.assign(static_cast<size_t>(settings.NumTaps), 0.0);
  DesignFor(settings, rate, design.Taps, design.FreqLow, design.FreqHigh);
  design.SampleRate = rate;
  design.Deep = settings.Deep;
  design.Enabled = EnabledForReaders();
  return design;
}

TFilterSnapshot TALBandStop::Snapshot() const {
  TFilterSnapshot snapshot;
  if (PublishedSnapshot(snapshot)) return snapshot;
  // No stream: the design for 44100 Hz, made here (outside every lock) and kept until the
  // settings change.
  uint64_t version;
  {
    std::lock_guard<std::mutex> lock(SettingsMutex);
    if (IdleDesignVersion == SettingsVersion && !IdleDesign.Taps.empty()) {
      snapshot = IdleDesign;
      snapshot.Enabled = EnabledForReaders();
      return snapshot;
    }
    version = SettingsVersion;
  }
  constexpr int kIdleRate = 44100;
  snapshot = DesignAt(kIdleRate);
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
