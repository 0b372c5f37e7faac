// A long FIR filter for one channel of doubles, as a partitioned FFT convolution with no
// latency of its own: out[n] = sum over k of taps[k] * in[n - k], sample for sample the
// direct convolution of the stream so far (to rounding), whatever lengths the stream is cut
// into.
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

class TRealFFT;

class TFFTConvolver {
 public:
  // One level of the plan: taps [Block, Block + Partitions * Block) in pieces of Block.
  struct TLevelPlan {
    size_t Block;
    size_t Partitions;
  };

  // The taps are copied. No taps at all is one tap of 0.
  explicit TFFTConvolver(const std::vector<double>& taps);
  TFFTConvolver(const double* taps, size_t count);
  // With the levels' blocks given (rising powers of two; the first is also the head's
  // length, and level i takes the taps from its block to the next one's): for tests and
  // tuning. Throws std::invalid_argument on anything else.
  TFFTConvolver(const double* taps, size_t count, const std::vector<size_t>& blocks);
  // The blocks the engine chooses for count taps: a head and first level of 32, and a level
  // eight times longer wherever the taps reach four of its blocks (32 and 256 at 100 ms).
  static std::vector<size_t> ChooseBlocks(size_t count);
  ~TFFTConvolver();
  TFFTConvolver(const TFFTConvolver&) = delete;
  TFFTConvolver& operator=(const TFFTConvolver&) = delete;

  size_t TapCount() const { return FTapCount; }
  // Samples the engine adds beyond the taps' own delay: none.
  static constexpr size_t AddedLatency() { return 0; }
  // The taps summed directly, and the levels behind them (for measuring and tuning).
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
  using THeadSums = void (*)(const double* h, size_t len, const double* x, size_t n, double* out);
  using TMultiplyAccumulate = void (*)(size_t tiles, size_t parts, const double* taps, const double* spectra,
                                       size_t newest, double* accRe, double* accIm);
  THeadSums FHeadSums = nullptr;
  TMultiplyAccumulate FMultiplyAccumulate = nullptr;

  size_t FTapCount = 1;
  std::vector<double> FHead;         // the head's taps, last first (so a sum reads the input forwards)
  std::vector<std::unique_ptr<TLevel>> FLevels;
  size_t FChunk = 1;                 // the first block (the head works in chunks up to its boundaries)
  std::vector<double> FSums;         // the head's sums of one chunk
  std::vector<double> FInput;        // recent input, oldest first, ending at FInputEnd
  size_t FInputEnd = 0;
  size_t FKeep = 0;                  // input kept when FInput is slid back to its start
  std::vector<double> FOutput;       // the levels' shares of the coming outputs, a ring of the longest block
  uint64_t FPosition = 0;            // samples since the start or the last Reset
};
