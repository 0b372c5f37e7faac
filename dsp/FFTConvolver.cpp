#include "dsp/FFTConvolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "dsp/IPPSPrimitives.h"
#include "dsp/RealFFT.h"
#include "dsp/VectorRows.h"

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

// Outputs the head sums side by side, and spectral bins one pass of the multiply-accumulate
// keeps in registers over all pieces: a cache line of either.
template <typename T>
constexpr size_t kLanes = 64 / sizeof(T);
template <typename T>
constexpr size_t kBinTile = 64 / sizeof(T);

size_t DivUp(size_t a, size_t b) { return (a + b - 1) / b; }

// The dense rule: the first block (and the head's length), how much longer each next block
// is, and how many of its own blocks the taps must reach for a next level to pay for its
// transforms. Measured at 100 ms of 44.1 kHz in double precision: a head of 32 with levels
// of 32 and 256 ran about 20 % faster than the best single level (128), 15 % faster than
// levels of 32 or 64 and 512, and 5 % faster than a head of 64; a third level (2048) cost a
// third more there. In single precision a head of 64 with levels of 64 and 512 ran best,
// 3 % ahead of 32 and 256 and 10 % ahead of 128 and 1024 or of 128 alone.
template <typename T>
constexpr size_t kFirstBlock = 32;
template <>
constexpr size_t kFirstBlock<float> = 64;
constexpr size_t kGrowth = 8;
constexpr size_t kBlocksForNextLevel = 4;

}  // namespace

template <typename T>
std::vector<size_t> TBasicFFTConvolver<T>::ChooseBlocks(size_t count) {
  std::vector<size_t> blocks{kFirstBlock<T>};
  while (count >= kBlocksForNextLevel * kGrowth * blocks.back()) blocks.push_back(kGrowth * blocks.back());
  return blocks;
}

namespace {

// What one sample costs, in nanoseconds on the machine the figures were fitted on (x86-64
// with AVX, 21 plans on five tap sets, within 3 % of the measured time for half of them;
// only the proportions matter): a level of block B costs Transform * 2 log2(2 B) for its
// forward and inverse transforms of 2 B points, PieceBin * (B + 1) / B for each computed
// piece and Step / B for the rest of its step; the head costs HeadTap per tap summed.
struct TCostModel {
  double Transform;
  double PieceBin;
  double Step;
  double HeadTap;
};
template <typename T>
constexpr TCostModel kCost = {1.14, 1.15, 189, 0.26};
template <>
constexpr TCostModel kCost<float> = {0.65, 0.74, 209, 0.13};
// A plan replaces the dense rule's only where the model finds it cheaper by more than the
// model's own spread.
constexpr double kClearlyCheaper = 0.95;

// Where the taps are not zero: prefix counts, so that any range is counted at once.
class TSupport {
 public:
  TSupport(const double* taps, size_t count) : FCount(count + 1, 0) {
    for (size_t i = 0; i < count; ++i) FCount[i + 1] = FCount[i] + (taps[i] != 0 ? 1 : 0);
  }
  size_t Size() const { return FCount.size() - 1; }
  bool Any(size_t from, size_t to) const {
    to = std::min(to, Size());
    return from < to && FCount[to] > FCount[from];
  }
  // The first and one past the last tap in [from, to) that is not zero (from == to: none).
  std::pair<size_t, size_t> Span(size_t from, size_t to) const {
    to = std::min(to, Size());
    if (!Any(from, to)) return {from, from};
    size_t a = from, b = to;
    while (FCount[a + 1] == FCount[a]) ++a;
    while (FCount[b - 1] == FCount[b]) --b;
    return {a, b};
  }

 private:
  std::vector<size_t> FCount;
};

// The levels of a plan: level i takes taps [blocks[i], end) in pieces of blocks[i], end
// being the next level's block or the tap count.
struct TLevelShape {
  size_t Block;
  size_t Partitions;
  std::vector<size_t> Computed;  // the pieces whose taps are not all zero
};
std::vector<TLevelShape> Shapes(const TSupport& support, const std::vector<size_t>& blocks) {
  const size_t count = support.Size();
  std::vector<TLevelShape> levels;
  for (size_t i = 0; i < blocks.size() && blocks[i] < count; ++i) {
    const size_t b = blocks[i];
    const size_t end = i + 1 < blocks.size() && blocks[i + 1] < count ? blocks[i + 1] : count;
    TLevelShape level{b, DivUp(end - b, b), {}};
    for (size_t p = 0; p < level.Partitions; ++p)
      if (support.Any(b + p * b, std::min(end, b + (p + 1) * b))) level.Computed.push_back(p);
    levels.push_back(std::move(level));
  }
  return levels;
}

double PlanCost(const TCostModel& c, const TSupport& support, const std::vector<size_t>& blocks) {
  const auto [a, b] = support.Span(0, blocks[0]);
  double cost = c.HeadTap * double(b - a);
  for (const auto& level : Shapes(support, blocks)) {
    if (level.Computed.empty()) continue;
    const double B = double(level.Block);
    cost += c.Transform * 2 * std::log2(2 * B) + c.PieceBin * double(level.Computed.size()) * (B + 1) / B + c.Step / B;
  }
  return cost;
}

using namespace vrows;

// out[i] = sum over j of h[j] * x[i + j], j ascending, for kLanes outputs: the head's share,
// x starting len - 1 samples before the first output. The outputs are summed side by side,
// in rows; each one's sum has the same order as one summed alone.
template <typename R, typename T = Element<R>>
BANDSTOP_ROW_INLINE void HeadGroup(const T* BANDSTOP_ROW_RESTRICT h, size_t len, const T* x, T* out) {
  constexpr size_t w = Width<R>, rows = kLanes<T> / w;
  R acc[rows];
  for (size_t r = 0; r < rows; ++r) acc[r] = Splat<R>(T(0));
  for (size_t j = 0; j < len; ++j) {
    const R t = Splat<R>(h[j]);
    for (size_t r = 0; r < rows; ++r) acc[r] += t * Load<R>(x + j + r * w);
  }
  for (size_t r = 0; r < rows; ++r) Store(out + r * w, acc[r]);
}

template <typename R, typename T = Element<R>>
BANDSTOP_ROW_INLINE void HeadSums(const T* h, size_t len, const T* x, size_t n, T* out) {
  size_t i = 0;
  for (; i + kLanes<T> <= n; i += kLanes<T>) HeadGroup<R>(h, len, x + i, out + i);
  for (; i < n; ++i) {
    T acc = 0;
    for (size_t j = 0; j < len; ++j) acc += h[j] * x[i + j];
    out[i] = acc;
  }
}

// The spectra are kept in tiles of kBinTile bins: for each tile, the tile of every piece (or
// ring slot) in turn, kBinTile real parts then kBinTile imaginary parts. One tile of the
// sums then reads two sequential streams, which the caches fetch ahead, instead of four
// arrays per piece.
template <typename T>
constexpr size_t kTileValues = 2 * kBinTile<T>;

// acc := sum over q of the spectrum of computed piece q times the input spectrum in ring
// slot slotOf[q], q ascending, bin by bin, over `tiles` tiles; the tap spectra are tiled by
// computed piece (`pieces` of them), the input spectra by ring slot (`slots` of them).
template <typename R, typename T = Element<R>>
BANDSTOP_ROW_INLINE void MultiplyAccumulate(size_t tiles, size_t pieces, size_t slots, const size_t* slotOf,
                                            const T* taps, const T* spectra, T* accRe, T* accIm) {
  constexpr size_t w = Width<R>, rows = kBinTile<T> / w, tile = kTileValues<T>;
  for (size_t t = 0; t < tiles; ++t) {
    R ar[rows], ai[rows];
    for (size_t r = 0; r < rows; ++r) ar[r] = ai[r] = Splat<R>(T(0));
    const T* h = taps + t * pieces * tile;
    const T* x = spectra + t * slots * tile;
    for (size_t q = 0; q < pieces; ++q) {
      const T* hp = h + q * tile;
      const T* xp = x + slotOf[q] * tile;
      for (size_t r = 0; r < rows; ++r) {
        const R a = Load<R>(hp + r * w), b = Load<R>(hp + kBinTile<T> + r * w);
        const R c = Load<R>(xp + r * w), d = Load<R>(xp + kBinTile<T> + r * w);
        ar[r] += a * c - b * d;
        ai[r] += a * d + b * c;
      }
    }
    for (size_t r = 0; r < rows; ++r) {
      Store(accRe + t * kBinTile<T> + r * w, ar[r]);
      Store(accIm + t * kBinTile<T> + r * w, ai[r]);
    }
  }
}

template <typename T>
void HeadSumsPortable(const T* h, size_t len, const T* x, size_t n, T* out) {
  HeadSums<typename TRowsOf<T>::Portable>(h, len, x, n, out);
}
template <typename T>
void MultiplyAccumulatePortable(size_t tiles, size_t pieces, size_t slots, const size_t* slotOf, const T* taps,
                                const T* spectra, T* accRe, T* accIm) {
  MultiplyAccumulate<typename TRowsOf<T>::Portable>(tiles, pieces, slots, slotOf, taps, spectra, accRe, accIm);
}

#if defined(__GNUC__) && defined(__x86_64__)
#define BANDSTOP_CONVOLVER_AVX 1
// Rows of 32 bytes for processors with AVX (no fused multiply-add: the bits stay the same).
template <typename T>
__attribute__((target("avx"))) void HeadSumsAvx(const T* h, size_t len, const T* x, size_t n, T* out) {
  HeadSums<typename TRowsOf<T>::Avx>(h, len, x, n, out);
}
template <typename T>
__attribute__((target("avx"))) void MultiplyAccumulateAvx(size_t tiles, size_t pieces, size_t slots,
                                                          const size_t* slotOf, const T* taps, const T* spectra,
                                                          T* accRe, T* accIm) {
  MultiplyAccumulate<typename TRowsOf<T>::Avx>(tiles, pieces, slots, slotOf, taps, spectra, accRe, accIm);
}
#endif

}  // namespace

template <typename T>
std::vector<size_t> TBasicFFTConvolver<T>::ChooseBlocks(const double* taps, size_t count) {
  if (count == 0 || taps == nullptr) return ChooseBlocks(1);
  const TSupport support(taps, count);
  const std::vector<size_t> dense = ChooseBlocks(count);
  std::vector<size_t> best = dense;
  double least = PlanCost(kCost<T>, support, dense);
  const double bound = least * kClearlyCheaper;
  // The plans weighed: rising powers of two from 16 to 8192, one to three levels.
  constexpr size_t kSmallest = 16, kLargest = 8192;
  auto weigh = [&](const std::vector<size_t>& blocks) {
    const double cost = PlanCost(kCost<T>, support, blocks);
    if (cost < least && cost < bound) least = cost, best = blocks;
  };
  for (size_t a = kSmallest; a <= kLargest; a *= 2) {
    weigh({a});
    for (size_t b = 2 * a; b <= kLargest; b *= 2) {
      weigh({a, b});
      for (size_t c = 2 * b; c <= kLargest; c *= 2) weigh({a, b, c});
    }
  }
  return best;
}

template <typename T>
struct TBasicFFTConvolver<T>::TLevel {
  TLevel(size_t block, size_t partitions, std::vector<size_t> computed)
      : Block(block),
        Partitions(partitions),
        Slots(computed.empty() ? 1 : computed.back() + 1),
        Computed(std::move(computed)),
        Bins(block + 1),
        Tiles(DivUp(Bins, kBinTile<T>)),
        FFT(2 * block),
        Taps(Tiles * Computed.size() * kTileValues<T>),
        Spectra(Tiles * Slots * kTileValues<T>),
        SlotOf(Computed.size()),
        Re(Tiles * kBinTile<T>),
        Im(Tiles * kBinTile<T>),
        Time(2 * block) {}

  // One spectrum (Re, Im) into slot `slot` of a tiled store of `slots` slots.
  void Scatter(std::vector<T>& store, size_t slots, size_t slot) {
    for (size_t t = 0; t < Tiles; ++t) {
      T* d = store.data() + (t * slots + slot) * kTileValues<T>;
      std::copy_n(Re.data() + t * kBinTile<T>, kBinTile<T>, d);
      std::copy_n(Im.data() + t * kBinTile<T>, kBinTile<T>, d + kBinTile<T>);
    }
  }

  size_t Block;       // also where the level's taps start
  size_t Partitions;  // pieces of Block taps, computed or not
  size_t Slots;       // input spectra kept: as many blocks back as the last computed piece reaches
  std::vector<size_t> Computed;  // the pieces (blocks back) whose taps are not all zero, ascending
  size_t Bins;
  size_t Tiles;       // tiles of kBinTile bins; those past the last bin stay 0 in Taps
  size_t Newest = 0;  // the ring slot of the newest input spectrum
  TBasicRealFFT<T> FFT;
  std::vector<T> Taps;     // each computed piece's spectrum, divided by the transform length, tiled
  std::vector<T> Spectra;  // spectra of the last Slots input frames, a ring, tiled
  std::vector<size_t> SlotOf;  // the ring slot each computed piece meets at this step
  std::vector<T> Re, Im;   // one spectrum as the transform takes and gives it
  std::vector<T> Time;
};

template <typename T>
TBasicFFTConvolver<T>::TBasicFFTConvolver(const std::vector<double>& taps)
    : TBasicFFTConvolver(taps.data(), taps.size()) {}

template <typename T>
TBasicFFTConvolver<T>::TBasicFFTConvolver(const double* taps, size_t count)
    : TBasicFFTConvolver(taps, count, ChooseBlocks(taps, count)) {}

template <typename T>
TBasicFFTConvolver<T>::TBasicFFTConvolver(const double* taps, size_t count, const std::vector<size_t>& blocks) {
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
  FHeadSums = &HeadSumsPortable<T>;
  FMultiplyAccumulate = &MultiplyAccumulatePortable<T>;
#ifdef BANDSTOP_CONVOLVER_AVX
  if (ownipps::SelectedFIRKernel() == ownipps::TFIRKernel::Avx) {
    FHeadSums = &HeadSumsAvx<T>;
    FMultiplyAccumulate = &MultiplyAccumulateAvx<T>;
  }
#endif
  const TSupport support(taps, count);
  FChunk = blocks[0];
  // The head: its taps from the last that is not zero back to the first.
  const auto [headFrom, headTo] = support.Span(0, FChunk);
  FHeadEnd = headTo;
  FHead.assign(headTo - headFrom, 0);
  for (size_t j = 0; j < FHead.size(); ++j) FHead[j] = static_cast<T>(taps[headTo - 1 - j]);

  for (auto& shape : Shapes(support, blocks)) {
    if (shape.Computed.empty()) continue;  // a level of zeros only
    FLevels.push_back(std::make_unique<TLevel>(shape.Block, shape.Partitions, std::move(shape.Computed)));
  }
  // Without a head the chunks may be as long as the shortest level's block.
  if (FHead.empty() && !FLevels.empty()) FChunk = FLevels.front()->Block;

  // Each computed piece as a spectrum, with the inverse transform's factor folded in (in
  // double precision, then rounded once).
  for (auto& level : FLevels) {
    const size_t b = level->Block;
    const double scale = 1.0 / double(2 * b);
    TBasicRealFFT<double> fft(2 * b);
    std::vector<double> piece(2 * b), re(b + 1), im(b + 1);
    for (size_t q = 0; q < level->Computed.size(); ++q) {
      const size_t p = level->Computed[q];
      std::fill(piece.begin(), piece.end(), 0.0);
      for (size_t i = 0; i < b; ++i) {
        const size_t k = b + p * b + i;
        if (k < count) piece[i] = taps[k] * scale;
      }
      fft.Forward(piece.data(), re.data(), im.data());
      std::copy(re.begin(), re.end(), level->Re.begin());
      std::copy(im.begin(), im.end(), level->Im.begin());
      level->Scatter(level->Taps, level->Computed.size(), q);
    }
  }

  const size_t longest = FLevels.empty() ? FChunk : FLevels.back()->Block;
  FKeep = std::max(FHeadEnd > 0 ? FHeadEnd - 1 : 0, 2 * longest);
  FInput.assign(4 * FKeep + FChunk, T(0));  // slid back to its start once every 3 FKeep samples or so
  FOutput.assign(longest, T(0));
  FSums.assign(FChunk, T(0));
  Reset();
}

template <typename T>
TBasicFFTConvolver<T>::~TBasicFFTConvolver() = default;

template <typename T>
std::vector<typename TBasicFFTConvolver<T>::TLevelPlan> TBasicFFTConvolver<T>::Plan() const {
  std::vector<TLevelPlan> plan;
  for (const auto& level : FLevels) plan.push_back({level->Block, level->Partitions, level->Computed.size()});
  return plan;
}

template <typename T>
void TBasicFFTConvolver<T>::Reset() {
  std::fill(FInput.begin(), FInput.end(), T(0));
  FInputEnd = FKeep;
  std::fill(FOutput.begin(), FOutput.end(), T(0));
  for (auto& level : FLevels) {
    std::fill(level->Spectra.begin(), level->Spectra.end(), T(0));
    level->Newest = 0;
  }
  FPosition = 0;
}

template <typename T>
void TBasicFFTConvolver<T>::Prime(const double* recent, size_t n) {
  Reset();
  // Only the last TapCount() - 1 samples can reach an output still to come.
  const size_t useful = std::min(n, FTapCount - 1);
  Run(recent + (n - useful), nullptr, useful);
}

template <typename T>
void TBasicFFTConvolver<T>::Process(const double* in, double* out, size_t n) {
  if (n > 0) Run(in, out, n);
}

template <typename T>
void TBasicFFTConvolver<T>::Run(const double* in, double* out, size_t n) {
  const size_t head = FHead.size();
  const size_t ring = FOutput.size();
  T* sums = FSums.data();
  while (n > 0) {
    const size_t c = std::min(n, FChunk - FPosition % FChunk);
    if (FInputEnd + c > FInput.size()) {
      std::memmove(FInput.data(), FInput.data() + FInputEnd - FKeep, FKeep * sizeof(T));
      FInputEnd = FKeep;
    }
    // Taken in before out is written: out may be in.
    T* input = FInput.data() + FInputEnd;
    for (size_t i = 0; i < c; ++i) input[i] = static_cast<T>(in[i]);
    FInputEnd += c;
    const T* shares = FOutput.data() + FPosition % ring;
    if (out) {
      if (head > 0) {
        FHeadSums(FHead.data(), head, FInput.data() + FInputEnd - c - (FHeadEnd - 1), c, sums);
        if (FLevels.empty()) {
          for (size_t i = 0; i < c; ++i) out[i] = sums[i];
        } else {
          for (size_t i = 0; i < c; ++i) out[i] = sums[i] + shares[i];
        }
      } else if (FLevels.empty()) {
        std::fill(out, out + c, 0.0);
      } else {
        for (size_t i = 0; i < c; ++i) out[i] = shares[i];
      }
      out += c;
    }
    if (!FLevels.empty()) std::fill(FOutput.data() + FPosition % ring, FOutput.data() + FPosition % ring + c, T(0));
    FPosition += c;
    in += c;
    n -= c;
    if (FPosition % FChunk == 0)
      for (auto& level : FLevels)
        if (FPosition % level->Block == 0) StepLevel(*level);
  }
}

template <typename T>
void TBasicFFTConvolver<T>::StepLevel(TLevel& level) {
  const size_t b = level.Block;
  level.Newest = (level.Newest + 1) % level.Slots;
  level.FFT.Forward(FInput.data() + FInputEnd - 2 * b, level.Re.data(), level.Im.data());
  level.Scatter(level.Spectra, level.Slots, level.Newest);
  // Piece p meets the spectrum p blocks back.
  for (size_t q = 0; q < level.Computed.size(); ++q)
    level.SlotOf[q] = (level.Newest + level.Slots - level.Computed[q]) % level.Slots;
  FMultiplyAccumulate(level.Tiles, level.Computed.size(), level.Slots, level.SlotOf.data(), level.Taps.data(),
                      level.Spectra.data(), level.Re.data(), level.Im.data());
  level.FFT.InverseTimesSize(level.Re.data(), level.Im.data(), level.Time.data());
  // The second half of the frame is the level's share of the next b outputs.
  T* shares = FOutput.data() + FPosition % FOutput.size();
  const T* t = level.Time.data() + b;
  for (size_t i = 0; i < b; ++i) shares[i] += t[i];
}

template class TBasicFFTConvolver<double>;
template class TBasicFFTConvolver<float>;
