// The two band edges, in hertz, on the FIR engine, kept ordered by their setters.
#pragma once

#include "filter/ALCommonFIRFilter.h"

class TALBandFilter : public TALCommonFIRFilter {
 public:
  explicit TALBandFilter(TObject* owner = nullptr);
  std::string ClassName() const override { return "TALBandFilter"; }

  double FreqLow() const { return FFreqLow; }
  // Ignores values that are not numbers or not above 0; raises FreqHigh when it is reached.
  void SetFreqLow(double value);
  double FreqHigh() const { return FFreqHigh; }
  // Ignores values that are not numbers or not above 0; lowers FreqLow when it is reached.
  void SetFreqHigh(double value);

 protected:
  double FFreqLow = 1500;
  double FFreqHigh = 3500;
};
