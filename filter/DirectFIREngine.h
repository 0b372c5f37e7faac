// The direct form: the FIR state of the bound signal primitives, one multiply-add per tap
// and sample. Our own primitives take a whole run at once (their block form gives the same
// bits as one call a sample); a bound library's state gets one call a sample.
#pragma once

#include <vector>

#include "dsp/IPPSPrimitives.h"
#include "filter/FilterEngine.h"

class TDirectFIREngine : public TFilterEngine {
 public:
  // A state from the primitives bound now; without one (the library refused) every output
  // is its input.
  explicit TDirectFIREngine(const std::vector<double>& taps);
  ~TDirectFIREngine() override;
  TDirectFIREngine(const TDirectFIREngine&) = delete;
  TDirectFIREngine& operator=(const TDirectFIREngine&) = delete;

  void Prime(const double* recent, size_t n) override;
  void Process(const double* in, double* out, size_t n) override;
  void Reset() override;
  size_t TapCount() const override { return FTaps.size(); }

 private:
  void CreateState();
  void FreeState();

  std::vector<double> FTaps;
  TIPPSFIRState64f* FState = nullptr;
  TIPPSFIROne64f FOne = nullptr;
  TIPPSFIRFree64f FFree = nullptr;
  // The state is our own, so the block form can run it.
  bool FOwn = false;
};
