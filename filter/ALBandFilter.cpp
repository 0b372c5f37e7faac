/*
 * Holds two band edges and keeps the low one under the high one: a setter that reaches the other
 * edge pushes it away by the gap factor, then asks for a redesign. Stored properties pass through
 * the same setters.
 */
#include "filter/ALBandFilter.h"

#include <cmath>

namespace {
// The edges keep a relative gap of this factor; products are formed in extended precision.
constexpr long double kEdgeGap = 0.99999L;
}  // namespace

TALBandFilter::TALBandFilter(TObject* owner) : TALCommonFIRFilter(owner) {
  DefineProperty("FreqLow", [this](const TStoredValue& v) { SetFreqLow(v.AsDouble()); });
  DefineProperty("FreqHigh", [this](const TStoredValue& v) { SetFreqHigh(v.AsDouble()); });
}

void TALBandFilter::SetFreqLow(double value) {
  auto hold = Lock().WriteLock();
  if (value == FFreqLow || std::isnan(value) || value <= 0) return;
  FFreqLow = value;
  // From the default 3500, setting the low edge to 4000 moves this to about 4000.04.
  if (FFreqLow >= FFreqHigh) FFreqHigh = static_cast<double>(static_cast<long double>(FFreqLow) / kEdgeGap);
  RequestRedesign();
}

void TALBandFilter::SetFreqHigh(double value) {
  auto hold = Lock().WriteLock();
  if (value == FFreqHigh || std::isnan(value) || value <= 0) return;
  FFreqHigh = value;
  // From the default 1500, a high edge of 1000 moves this to 999.99.
  if (FFreqLow >= FFreqHigh) FFreqLow = static_cast<double>(static_cast<long double>(FFreqHigh) * kEdgeGap);
  RequestRedesign();
}
