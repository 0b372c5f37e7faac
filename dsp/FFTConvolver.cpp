#include "dsp/FFTConvolver.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "dsp/IPPSPrimitives.h"
#include "dsp/RealFFT.h"
#include "dsp/VectorRows.h"

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

// Outputs the head sums side by side.
constexpr size_t kLanes = 8;
// Spectral bins one pass of the multiply-accumulate keeps in registers over all partitions.
constexpr size_t kBinTile = 8;

size_t DivUp(size_t a, size_t b) { return (a + b - 1) / b; }

// The first block (and the head's length), how much longer each next block is, and how
// many of its own blocks the taps must reach for a next level to pay for its transforms.
// Measured at 100 ms of 44.1 kHz: a head of 32 with levels of 32 and 256 ran about 20 % faster
// than the best single level (128), 15 % faster than levels of 32 or 64 and 512, and 5 %
// faster than a head of 64; a third level (2048) cost a third more there.
constexpr size_t kFirstBlock = 32;
constexpr size_t kGrowth = 8;
constexpr size_t kBlocksForNextLevel = 4;

}  // namespace

std::vector<size_t> TFFTConvolver::ChooseBlocks(size_t count) {
  std::vector<size_t> blocks{kFirstBlock};
  while (count >= kBlocksForNextLevel * kGrowth * blocks.back()) blocks.push_back(kGrowth * blocks.back());
  return blocks;
}

namespace {

using namespace vrows;

// out[i] = sum over j of h[j] * x[i + j], j ascending, for kLanes outputs: the head's share,
// x starting len - 1 samples before the first output. The outputs are summed side by side,
// in rows; each one's sum has the same order as one summed alone.
template <typename R>
BANDSTOP_ROW_INLINE void HeadGroup(const double* BANDSTOP_ROW_RESTRICT h, size_t len, const double* x,
                                   double* out) {
  constexpr size_t w = Width<R>, rows = kLanes / w;
  R acc[rows];
  for (size_t r = 0; r < rows; ++r) acc[r] = Splat<R>(0.0);
  for (size_t j = 0; j < len; ++j) {
    const R t = Splat<R>(h[j]);
    for (size_t r = 0; r < rows; ++r) acc[r] += t * Load<R>(x + j + r * w);
  }
  for (size_t r = 0; r < rows; ++r) Store(out + r * w, acc[r]);
}

template <typename R>
BANDSTOP_ROW_INLINE void HeadSums(const double* h, size_t len, const double* x, size_t n, double* out) {
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) HeadGroup<R>(h, len, x + i, out + i);
  for (; i < n; ++i) {
    double acc = 0;
    for (size_t j = 0; j < len; ++j) acc += h[j] * x[i + j];
    out[i] = acc;
  }
}

// The spectra are kept in tiles of kBinTile bins: for each tile, the tile of every piece (or
// ring slot) in turn, kBinTile real parts then kBinTile imaginary parts. One tile of the
// sums then reads two sequential streams, which the caches fetch ahead, instead of four
// arrays per piece.
constexpr size_t kTileDoubles = 2 * kBinTile;

// acc := sum over p of tap spectrum p times the input spectrum p blocks back, p ascending,
// bin by bin, over `tiles` tiles; the input spectra form a ring of `parts` slots with the
// newest at `newest`.
template <typename R>
BANDSTOP_ROW_INLINE void MultiplyAccumulate(size_t tiles, size_t parts, const double* taps, const double* spectra,
                                            size_t newest, double* accRe, double* accIm) {
  constexpr size_t w = Width<R>, rows = kBinTile / w;
  for (size_t t = 0; t < tiles; ++t) {
    R ar[rows], ai[rows];
    for (size_t r = 0; r < rows; ++r) ar[r] = ai[r] = Splat<R>(0.0);
    const double* h = taps + t * parts * kTileDoubles;
    const double* x = spectra + t * parts * kTileDoubles;
    size_t slot = newest;
    for (size_t p = 0; p < parts; ++p) {
      const double* hp = h + p * kTileDoubles;
      const double* xp = x + slot * kTileDoubles;
      for (size_t r = 0; r < rows; ++r) {
        const R a = Load<R>(hp + r * w), b = Load<R>(hp + kBinTile + r * w);
        const R c = Load<R>(xp + r * w), d = Load<R>(xp + kBinTile + r * w);
        ar[r] += a * c - b * d;
        ai[r] += a * d + b * c;
      }
      slot = slot == 0 ? parts - 1 : slot - 1;
    }
    for (size_t r = 0; r < rows; ++r) {
      Store(accRe + t * kBinTile + r * w, ar[r]);
      Store(accIm + t * kBinTile + r * w, ai[r]);
    }
  }
}

void HeadSumsPortable(const double* h, size_t len, const double* x, size_t n, double* out) {
  HeadSums<TRowPortable>(h, len, x, n, out);
}
void MultiplyAccumulatePortable(size_t tiles, size_t parts, const double* taps, const double* spectra, size_t newest,
                                double* accRe, double* accIm) {
  MultiplyAccumulate<TRowPortable>(tiles, parts, taps, spectra, newest, accRe, accIm);
}

#if defined(__GNUC__) && defined(__x86_64__)
#define BANDSTOP_CONVOLVER_AVX 1
// Rows of four for processors with AVX (no fused multiply-add: the bits stay the same).
__attribute__((target("avx"))) void HeadSumsAvx(const double* h, size_t len, const double* x, size_t n,
                                                double* out) {
  HeadSums<TRow4>(h, len, x, n, out);
}
__attribute__((target("avx"))) void MultiplyAccumulateAvx(size_t tiles, size_t parts, const double* taps,
                                                          const double* spectra, size_t newest, double* accRe,
                                                          double* accIm) {
  MultiplyAccumulate<TRow4>(tiles, parts, taps, spectra, newest, accRe, accIm);
}
#endif

}  // namespace

struct TFFTConvolver::TLevel {
  TLevel(size_t block, size_t partitions)
      : Block(block),
        Partitions(partitions),
        Bins(block + 1),
        Tiles(DivUp(Bins, kBinTile)),
        FFT(2 * block),
        Taps(Tiles * partitions * kTileDoubles),
        Spectra(Tiles * partitions * kTileDoubles),
        Re(Tiles * kBinTile),
        Im(Tiles * kBinTile),
        Time(2 * block) {}

  // One spectrum (Re, Im) into slot `slot` of a tiled store of `Partitions` slots.
  void Scatter(std::vector<double>& store, size_t slot) {
    for (size_t t = 0; t < Tiles; ++t) {
      double* d = store.data() + (t * Partitions + slot) * kTileDoubles;
      std::copy_n(Re.data() + t * kBinTile, kBinTile, d);
      std::copy_n(Im.data() + t * kBinTile, kBinTile, d + kBinTile);
    }
  }

  size_t Block;       // also where the level's taps start
  size_t Partitions;  // pieces of Block taps
  size_t Bins;
  size_t Tiles;       // tiles of kBinTile bins; those past the last bin stay 0 in Taps
  size_t Newest = 0;  // the ring slot of the newest input spectrum
  TRealFFT FFT;
  std::vector<double> Taps;     // each piece's spectrum, divided by the transform length, tiled
  std::vector<double> Spectra;  // spectra of the last Partitions input frames, a ring, tiled
  std::vector<double> Re, Im;   // one spectrum as the transform takes and gives it
  std::vector<double> Time;
};

TFFTConvolver::TFFTConvolver(const std::vector<double>& taps) : TFFTConvolver(taps.data(), taps.size()) {}

TFFTConvolver::TFFTConvolver(const double* taps, size_t count)
    : TFFTConvolver(taps, count, ChooseBlocks(count == 0 || taps == nullptr ? 1 : count)) {}

TFFTConvolver::TFFTConvolver(const double* taps, size_t count, const std::vector<size_t>& blocks) {
  const double zero = 0;
  if (count == 0 || taps == nullptr) {
    taps = &zero;
    count = 1;
  }
  for (size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i] < 2 || (blocks[i] & (blocks[i] - 1)) != 0 || (i > 0 && blocks[i] <= blocks[i - 1]))
      throw std::invalid_argument("TFFTConvolver: blocks must be rising powers of two");
  if (blocks.empty()) throw std::invalid_argument("TFFTConvolver: no blocks");
  FTapCount = count;
  FHeadSums = &HeadSumsPortable;
  FMultiplyAccumulate = &MultiplyAccumulatePortable;
#ifdef BANDSTOP_CONVOLVER_AVX
  if (ownipps::SelectedFIRKernel() == ownipps::TFIRKernel::Avx) {
    FHeadSums = &HeadSumsAvx;
    FMultiplyAccumulate = &MultiplyAccumulateAvx;
  }
#endif
  FChunk = blocks[0];
  const size_t head = std::min(count, FChunk);
  FHead.assign(head, 0);
  for (size_t j = 0; j < head; ++j) FHead[j] = taps[head - 1 - j];

  // Level i takes the taps from its block to the next level's block (the last one to the end).
  for (size_t i = 0; i < blocks.size() && blocks[i] < count; ++i) {
    const size_t end = i + 1 < blocks.size() && blocks[i + 1] < count ? blocks[i + 1] : count;
    FLevels.push_back(std::make_unique<TLevel>(blocks[i], DivUp(end - blocks[i], blocks[i])));
  }

  // Each level's pieces as spectra, with the inverse transform's factor folded in.
  for (auto& level : FLevels) {
    const size_t b = level->Block;
    const double scale = 1.0 / double(2 * b);
    std::vector<double> piece(2 * b);
    for (size_t p = 0; p < level->Partitions; ++p) {
      std::fill(piece.begin(), piece.end(), 0.0);
      for (size_t i = 0; i < b; ++i) {
        const size_t k = b + p * b + i;
        if (k < count) piece[i] = taps[k] * scale;
      }
      level->FFT.Forward(piece.data(), level->Re.data(), level->Im.data());
      level->Scatter(level->Taps, p);
    }
  }

  const size_t longest = FLevels.empty() ? FChunk : FLevels.back()->Block;
  FKeep = std::max(head - 1, 2 * longest);
  FInput.assign(4 * FKeep + FChunk, 0.0);  // slid back to its start once every 3 FKeep samples or so
  FOutput.assign(longest, 0.0);
  FSums.assign(FChunk, 0.0);
  Reset();
}

TFFTConvolver::~TFFTConvolver() = default;

std::vector<TFFTConvolver::TLevelPlan> TFFTConvolver::Plan() const {
  std::vector<TLevelPlan> plan;
  for (const auto& level : FLevels) plan.push_back({level->Block, level->Partitions});
  return plan;
}

void TFFTConvolver::Reset() {
  std::fill(FInput.begin(), FInput.end(), 0.0);
  FInputEnd = FKeep;
  std::fill(FOutput.begin(), FOutput.end(), 0.0);
  for (auto& level : FLevels) {
    std::fill(level->Spectra.begin(), level->Spectra.end(), 0.0);
    level->Newest = 0;
  }
  FPosition = 0;
}

void TFFTConvolver::Prime(const double* recent, size_t n) {
  Reset();
  // Only the last TapCount() - 1 samples can reach an output still to come.
  const size_t useful = std::min(n, FTapCount - 1);
  Run(recent + (n - useful), nullptr, useful);
}

void TFFTConvolver::Process(const double* in, double* out, size_t n) {
  if (n > 0) Run(in, out, n);
}

void TFFTConvolver::Run(const double* in, double* out, size_t n) {
  const size_t head = FHead.size();
  const size_t ring = FOutput.size();
  double* sums = FSums.data();
  while (n > 0) {
    const size_t c = std::min(n, FChunk - FPosition % FChunk);
    if (FInputEnd + c > FInput.size()) {
      std::memmove(FInput.data(), FInput.data() + FInputEnd - FKeep, FKeep * sizeof(double));
      FInputEnd = FKeep;
    }
    std::memcpy(FInput.data() + FInputEnd, in, c * sizeof(double));  // before out is written: out may be in
    FInputEnd += c;
    double* shares = FOutput.data() + FPosition % ring;
    if (out) {
      FHeadSums(FHead.data(), head, FInput.data() + FInputEnd - c - (head - 1), c, sums);
      if (FLevels.empty()) {
        std::memcpy(out, sums, c * sizeof(double));
      } else {
        for (size_t i = 0; i < c; ++i) out[i] = sums[i] + shares[i];
      }
      out += c;
    }
    if (!FLevels.empty()) std::fill(shares, shares + c, 0.0);
    FPosition += c;
    in += c;
    n -= c;
    if (FPosition % FChunk == 0)
      for (auto& level : FLevels)
        if (FPosition % level->Block == 0) StepLevel(*level);
  }
}

void TFFTConvolver::StepLevel(TLevel& level) {
  const size_t b = level.Block;
  level.Newest = (level.Newest + 1) % level.Partitions;
  level.FFT.Forward(FInput.data() + FInputEnd - 2 * b, level.Re.data(), level.Im.data());
  level.Scatter(level.Spectra, level.Newest);
  // Piece p meets the spectrum p blocks back.
  FMultiplyAccumulate(level.Tiles, level.Partitions, level.Taps.data(), level.Spectra.data(), level.Newest,
                      level.Re.data(), level.Im.data());
  level.FFT.InverseTimesSize(level.Re.data(), level.Im.data(), level.Time.data());
  // The second half of the frame is the level's share of the next b outputs.
  double* shares = FOutput.data() + FPosition % FOutput.size();
  const double* t = level.Time.data() + b;
  for (size_t i = 0; i < b; ++i) shares[i] += t[i];
}
