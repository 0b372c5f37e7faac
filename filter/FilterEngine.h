// One channel's filter engine: the taps of one design applied to one channel of doubles.
// The filter component keeps one engine per channel for the design in use (and, while it
// fades between designs, the previous design's engines beside them); which implementation
// runs a design is chosen once, when the design is made (MakeFilterEngine), never per block.
//
// Every engine gives out[n] = sum over k of taps[k] * in[n - k] over the stream it has
// taken (to the rounding of the precision it computes in), whatever lengths the stream is cut
// into, and adds no delay of its own. A result
// that is not a number means the engine has no usable taps: the caller passes that sample
// unchanged. Engines are independent (each owns its buffers), so two can run side by side
// on one input. Process allocates nothing.
//
// A new engine is one more implementation of this interface and one more kind in
// MakeFilterEngine.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

class TFilterEngine {
 public:
  virtual ~TFilterEngine() = default;
  // Continues from the recent input (oldest first) as if it had been processed, without
  // output: with at least TapCount() - 1 samples, the next output is the convolution of the
  // whole stream; with fewer, the input before them counts as silence.
  virtual void Prime(const double* recent, size_t n) = 0;
  // Filters n samples; out may be in (in place); n may be 0.
  virtual void Process(const double* in, double* out, size_t n) = 0;
  // Forgets all input: the stream starts again from silence.
  virtual void Reset() = 0;
  virtual size_t TapCount() const = 0;
};

// How a design is run: the direct form (short designs), or a partitioned FFT convolution
// (long designs, where the direct form would cost too much), in double precision or in
// single precision. Single precision is about twice as fast and its rounding stays far below
// one step of 16-bit sound (a small fraction of it at full scale), so it serves containers of
// up to 16 bits; deeper ones need double precision to stay within a step.
enum class TFilterEngineKind { Direct, FFT, FFTSingle };

// The engine of that kind for the taps (copied).
std::unique_ptr<TFilterEngine> MakeFilterEngine(TFilterEngineKind kind, const std::vector<double>& taps);

// One engine per channel; an empty slot passes its channel unchanged.
using TFilterEngines = std::vector<std::unique_ptr<TFilterEngine>>;
