#include "filter/ALBandStop.h"

#include <algorithm>
#include <cmath>

#include "dsp/LPIPPSLoader.h"

namespace {
constexpr long double kPiL = 3.141592653589793238462643383279502884L;
// Edges at or above half the rate are designed at this fraction of the rate.
constexpr long double kNyquistLimit = 0.49999L;
constexpr long double kEdgeGap = 0.99999L;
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
  ipps.DivC_64f_I(std::fabs(s), taps.data(), n);
}

TALBandStop::TALBandStop(TObject* owner) : TALBandFilter(owner) {}

void TALBandStop::DesignTaps(TSLAReal& taps) {
  auto hold = Lock().WriteLock();
  if (!hold) return;
  double low = FFreqLow;
  double high = FFreqHigh;
  const double rate = StreamFormat.Format.nSamplesPerSec;
  if (high / rate >= 0.5) high = static_cast<double>(rate * kNyquistLimit);
  if (low >= high) low = static_cast<double>(high * kEdgeGap);
  TSLAReal local;
  DesignBandStop(local, NumTaps(), WindowType(), low, high, rate, Alpha());
  const int n = static_cast<int>(std::min(local.size(), taps.size()));
  IPPS().Copy_64f(local.data(), taps.data(), n);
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
