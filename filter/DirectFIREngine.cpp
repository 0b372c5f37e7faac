/*
 * Filters samples through an FIR state taken from the bound primitives. Process advances the
 * state's delay line, Prime refills that line by running samples through Process and dropping the
 * output, and Reset swaps in a new state.
 */
#include "filter/DirectFIREngine.h"

#include <algorithm>

#include "dsp/LPIPPSLoader.h"

TDirectFIREngine::TDirectFIREngine(const std::vector<double>& taps) : FTaps(taps) { CreateState(); }

TDirectFIREngine::~TDirectFIREngine() { FreeState(); }

void TDirectFIREngine::CreateState() {
  const TIPPSPrimitives& ipps = IPPS();
  FOne = ipps.FIROne_64f;
  // Kept beside the state, so the library that made it also frees it, even if the binding has
  // changed since.
  FFree = ipps.FIRFree_64f;
  FOwn = FOne == &ownipps::FIROne_64f;
  ipps.FIRInitAlloc_64f(&FState, FTaps.data(), static_cast<int>(FTaps.size()), nullptr);
}

void TDirectFIREngine::FreeState() {
  if (FState) FFree(FState);
  FState = nullptr;
}

void TDirectFIREngine::Process(const double* in, double* out, size_t n) {
  if (!FState) {
    std::copy(in, in + n, out);
  } else if (FOwn) {
    ownipps::FIRBlock_64f(in, out, static_cast<int>(n), FState);
  } else {
    for (size_t i = 0; i < n; ++i) {
      // Copied before out[i] is written, since in and out may be the same array.
      const double x = in[i];
      out[i] = x;  // a state that gives nothing leaves the input
      FOne(x, &out[i], FState);
    }
  }
}

void TDirectFIREngine::Prime(const double* recent, size_t n) {
  // The state's delay line holds the last TapCount() - 1 inputs: that many samples (silence
  // first where there are fewer) replace all it held.
  constexpr size_t kChunk = 256;
  double x[kChunk], y[kChunk];
  const size_t line = FTaps.empty() ? 0 : FTaps.size() - 1;
  // With 5 taps the line is 4 long, so one recent sample is preceded by 3 zeros.
  for (size_t silence = n < line ? line - n : 0; silence > 0;) {
    const size_t k = std::min(silence, kChunk);
    std::fill(x, x + k, 0.0);
    Process(x, y, k);
    silence -= k;
  }
  for (size_t done = 0; done < n; done += kChunk) {
    const size_t k = std::min(n - done, kChunk);
    Process(recent + done, y, k);
  }
}

void TDirectFIREngine::Reset() {
  // Freed first, because CreateState overwrites both FState and FFree.
  FreeState();
  CreateState();
}
