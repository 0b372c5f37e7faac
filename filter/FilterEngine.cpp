/*
 * Turns a kind and a design's taps into one new engine behind the common interface; a kind without
 * its own return gets the direct form.
 */
#include "filter/FilterEngine.h"

#include "filter/DirectFIREngine.h"
#include "filter/FFTFIREngine.h"

std::unique_ptr<TFilterEngine> MakeFilterEngine(TFilterEngineKind kind, const std::vector<double>& taps) {
  switch (kind) {
    case TFilterEngineKind::FFT: return std::make_unique<TFFTFIREngine>(taps);
    case TFilterEngineKind::FFTSingle: return std::make_unique<TFFTFIREngineSingle>(taps);
    case TFilterEngineKind::Direct: break;
  }
  return std::make_unique<TDirectFIREngine>(taps);
}
