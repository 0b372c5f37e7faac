// A long FIR filter for one channel, as a partitioned FFT convolution with no latency of its
// own: out[n] = sum over k of taps[k] * in[n - k], sample for sample the direct convolution of
// the stream so far (to rounding), whatever lengths the stream is cut into. It takes and
// gives doubles and computes in double precision (TFFTConvolver) or in single precision
// (TFFTConvolverSingle: the input, the transforms and the sums as floats, which is enough for
// 16-bit sound and about twice as fast).
//
// The taps are split by position. The first few (the head, as long as the first block) are
// summed directly, sample by sample. The rest belong to levels, each with a block length B
// and taps from B to the next level's block: at every multiple of B samples the level
// transforms the last 2 B inputs once, keeps the spectra of its recent blocks, and multiplies
// each by the spectrum of one B-tap piece of its taps (overlap-save with a frequency-domain
// delay line). A piece that starts at least B taps in only needs inputs that have already
// arrived, so the level's share of the next B outputs is complete before they are asked for,
// and nothing is held back. Short blocks come first, long ones further out, which keeps both
// the direct head and the number of spectra small (ChooseBlocks).
//
// Taps that are zero cost nothing: the head sums only from its first to its last tap that is
// not zero, a piece whose taps are all zero is left out of the sums (its input spectra are
// still kept, as the pieces behind it need them), and a level with no such piece is left out
// altogether. A filter centred in a longer run of zeros (a short design delayed to line up
// with a long one) then costs what its own taps cost, and, since a level's block may be as
// long as the zeros ahead of the taps, often less.
//
// The output for a sample does not depend on how the stream is cut: every level works at
// fixed multiples of its block length counted from the start (or the last Reset), and every
// sum is formed in one order. Several engines are independent of each other (each owns all
// its buffers), so two can run side by side on one input, e.g. for a cross-fade between an
// old and a new filter. Process allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

template <typename T>
class TBasicRealFFT;

template <typename T>
class TBasicFFTConvolver {
 public:
  // One level of the plan: taps [Block, Block + Partitions * Block) in pieces of Block, of
  // which Computed are not all zero (the others are left out of the sums).
  struct TLevelPlan {
    size_t Block;
    size_t Partitions;
    size_t Computed;
  };

  // The taps are copied. No taps at all is one tap of 0.
  explicit TBasicFFTConvolver(const std::vector<double>& taps);
  TBasicFFTConvolver(const double* taps, size_t count);
  // With the levels' blocks given (rising powers of two; the first is also the head's
  // length, and level i takes the taps from its block to the next one's): for tests and
  // tuning. Throws std::invalid_argument on anything else.
  TBasicFFTConvolver(const double* taps, size_t count, const std::vector<size_t>& blocks);
  // The blocks the engine chooses for count taps with none of them zero (ChooseBlocks for
  // taps of that length that are all in use).
  static std::vector<size_t> ChooseBlocks(size_t count);
  // The blocks the engine chooses for these taps: of the plans it weighs, the one that costs
  // least per sample by a model of this precision's measured costs (a transform, a piece's
  // products, a directly summed tap), counting only the taps and pieces that are not zero.
  static std::vector<size_t> ChooseBlocks(const double* taps, size_t count);
  ~TBasicFFTConvolver();
  TBasicFFTConvolver(const TBasicFFTConvolver&) = delete;
  TBasicFFTConvolver& operator=(const TBasicFFTConvolver&) = delete;

  size_t TapCount() const { return FTapCount; }
  // Samples the engine adds beyond the taps' own delay: none.
  static constexpr size_t AddedLatency() { return 0; }
  // The taps summed directly (from the first to the last that is not zero), and the levels
  // behind them (for measuring and tuning).
  size_t HeadLength() const { return FHead.size(); }
  std::vector<TLevelPlan> Plan() const;

  // Filters n samples. out may be in (in place); n may be anything, 0 included.
  void Process(const double* in, double* out, size_t n);
  // Starts afresh and takes in the recent input (oldest first) as if it had been processed,
  // without output: with at least TapCount() - 1 samples, the next output is the direct
  // convolution of the whole stream; with fewer, the input before them counts as silence.
  void Prime(const double* recent, size_t n);
  // Forgets all input: the stream starts again from silence.
  void Reset();

 private:
  struct TLevel;
  void Run(const double* in, double* out, size_t n);
  void StepLevel(TLevel& level);

  // The vector kernels (rows of the selected width).
  using THeadSums = void (*)(const T* h, size_t len, const T* x, size_t n, T* out);
  using TMultiplyAccumulate = void (*)(size_t tiles, size_t pieces, size_t slots, const size_t* slotOf, const T* taps,
                                       const T* spectra, T* accRe, T* accIm);
  THeadSums FHeadSums = nullptr;
  TMultiplyAccumulate FMultiplyAccumulate = nullptr;

  size_t FTapCount = 1;
  std::vector<T> FHead;              // the head's taps from its last non-zero one back to its first
  size_t FHeadEnd = 0;               // one past the head's last non-zero tap
  std::vector<std::unique_ptr<TLevel>> FLevels;
  size_t FChunk = 1;                 // the first block (the head works in chunks up to its boundaries)
  std::vector<T> FSums;              // the head's sums of one chunk
  std::vector<T> FInput;             // recent input, oldest first, ending at FInputEnd
  size_t FInputEnd = 0;
  size_t FKeep = 0;                  // input kept when FInput is slid back to its start
  std::vector<T> FOutput;            // the levels' shares of the coming outputs, a ring of the longest block
  uint64_t FPosition = 0;            // samples since the start or the last Reset
};

extern template class TBasicFFTConvolver<double>;
extern template class TBasicFFTConvolver<float>;

class TFFTConvolver : public TBasicFFTConvolver<double> {
 public:
  using TBasicFFTConvolver<double>::TBasicFFTConvolver;
};

class TFFTConvolverSingle : public TBasicFFTConvolver<float> {
 public:
  using TBasicFFTConvolver<float>::TBasicFFTConvolver;
};
