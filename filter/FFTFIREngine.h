// A long design: a partitioned FFT convolution (dsp/FFTConvolver), which costs a few
// operations per sample however long the taps are, in double or in single precision.
#pragma once

#include <vector>

#include "dsp/FFTConvolver.h"
#include "filter/FilterEngine.h"

template <typename TConvolver>
class TConvolverFIREngine : public TFilterEngine {
 public:
  explicit TConvolverFIREngine(const std::vector<double>& taps) : FConvolver(taps) {}

  void Prime(const double* recent, size_t n) override { FConvolver.Prime(recent, n); }
  void Process(const double* in, double* out, size_t n) override { FConvolver.Process(in, out, n); }
  void Reset() override { FConvolver.Reset(); }
  size_t TapCount() const override { return FConvolver.TapCount(); }

 private:
  TConvolver FConvolver;
};

using TFFTFIREngine = TConvolverFIREngine<TFFTConvolver>;
using TFFTFIREngineSingle = TConvolverFIREngine<TFFTConvolverSingle>;
