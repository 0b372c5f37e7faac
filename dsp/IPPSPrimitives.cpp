#include "dsp/IPPSPrimitives.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dsp/AlignedMemory.h"

// The FIR state keeps its delay line twice in a row: the newest input is written at Pos and
// at Pos + Len, and Pos steps backwards. The last Len inputs, newest first, are then always
// Delay[Pos .. Pos + Len - 1], so one output is a plain contiguous dot product with the taps.
//
// The block form (FIRBlock_64f) works on Work instead: the last Len - 1 inputs and then the
// samples of one chunk, oldest first, so that consecutive outputs read neighbouring inputs
// and several of them can be summed side by side. It hands the delay line back afterwards.
struct TIPPSFIRState64f {
  int Len = 0;
  int Pos = 0;
  double* Taps = nullptr;   // Len entries
  double* Delay = nullptr;  // 2 * Len entries
  double* Work = nullptr;   // Len - 1 + kChunk entries
  double* TapsWide = nullptr;  // kWide * Len entries: every tap kWide times, for the block form
};

namespace ownipps {

namespace {
constexpr int kLanes = 8;  // independent partial sums
constexpr int kChunk = 256;  // samples the block form takes at a time
constexpr int kWide = 4;     // outputs the widest block kernel sums side by side
constexpr double kPi = 3.141592653589793238462643383279502884;

// Vectors of the state start on a cache line; each is released with AlignedFree.
double* AllocDoubles(size_t n) { return static_cast<double*>(AlignedAllocate(n * sizeof(double), 64)); }
}  // namespace

TIPPStatus BANDSTOP_IPPS_CALL FIRInitAlloc_64f(TIPPSFIRState64f** state, const double* taps, int tapsLen,
                                               const double* delayLine) {
  if (!state || !taps) return IPPS_NULL_POINTER;
  *state = nullptr;
  if (tapsLen < 1) return IPPS_SIZE_ERROR;
  auto* s = new (std::nothrow) TIPPSFIRState64f;
  if (!s) return IPPS_NO_MEMORY;
  s->Len = tapsLen;
  s->Taps = AllocDoubles(static_cast<size_t>(tapsLen));
  s->Delay = AllocDoubles(2 * static_cast<size_t>(tapsLen));
  s->Work = AllocDoubles(static_cast<size_t>(tapsLen) - 1 + kChunk);
  s->TapsWide = AllocDoubles(kWide * static_cast<size_t>(tapsLen));
  if (!s->Taps || !s->Delay || !s->Work || !s->TapsWide) {
    FIRFree_64f(s);
    return IPPS_NO_MEMORY;
  }
  std::memcpy(s->Taps, taps, sizeof(double) * static_cast<size_t>(tapsLen));
  for (int k = 0; k < tapsLen; ++k)
    for (int i = 0; i < kWide; ++i) s->TapsWide[kWide * k + i] = taps[k];
  // With Pos = 0 the next sample goes to Delay[Len - 1] and reads Delay[Len - 1 + k]: the input
  // k samples back then sits at Delay[k - 1] and Delay[k - 1 + Len].
  for (int k = 0; k < tapsLen; ++k) {
    const double v = delayLine ? delayLine[k] : 0.0;  // delayLine[k]: the input k + 1 samples back
    s->Delay[k] = v;
    s->Delay[k + tapsLen] = v;
  }
  s->Pos = 0;
  *state = s;
  return IPPS_OK;
}

TIPPStatus BANDSTOP_IPPS_CALL FIROne_64f(double src, double* dst, TIPPSFIRState64f* state) {
  if (!state || !dst) return IPPS_NULL_POINTER;
  const int len = state->Len;
  int pos = state->Pos - 1;
  if (pos < 0) pos += len;
  state->Pos = pos;
  double* d = state->Delay + pos;
  d[0] = src;
  d[len] = src;
  const double* t = state->Taps;

  // The newest input is taken from src rather than read back from the line just written.
  // Taps 1 .. body go to eight partial sums by (k - 1) mod 8, in ascending k; the last
  // (Len - 1) mod 8 taps form a ninth sum; all are then combined in one fixed order.
  const double* tk = t + 1;
  const double* dk = d + 1;
  const int rest = len - 1;
  const int body = rest - rest % kLanes;
  double s0 = t[0] * src, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
  for (int k = 0; k < body; k += kLanes) {
    s0 += tk[k] * dk[k];
    s1 += tk[k + 1] * dk[k + 1];
    s2 += tk[k + 2] * dk[k + 2];
    s3 += tk[k + 3] * dk[k + 3];
    s4 += tk[k + 4] * dk[k + 4];
    s5 += tk[k + 5] * dk[k + 5];
    s6 += tk[k + 6] * dk[k + 6];
    s7 += tk[k + 7] * dk[k + 7];
  }
  double tail = 0;
  for (int k = body; k < rest; ++k) tail += tk[k] * dk[k];
  *dst = (((s0 + s4) + (s2 + s6)) + ((s1 + s5) + (s3 + s7))) + tail;
  return IPPS_OK;
}

namespace {

#if defined(__GNUC__)
#define BANDSTOP_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define BANDSTOP_ALWAYS_INLINE inline
#endif

// Rows of W doubles that add and multiply entry by entry, each entry rounded on its own as
// a double is: the compiler's vector types where it has them (one instruction a row), a
// plain array otherwise. A row of one is a double.
#if defined(__GNUC__)
typedef double TRow2 __attribute__((vector_size(16)));
typedef double TRow4 __attribute__((vector_size(32)));
#else
template <int W>
struct TRowN {
  double V[W];
  TRowN& operator+=(const TRowN& b) {
    for (int i = 0; i < W; ++i) V[i] += b.V[i];
    return *this;
  }
  friend TRowN operator+(TRowN a, const TRowN& b) { return a += b; }
  friend TRowN operator*(TRowN a, const TRowN& b) {
    for (int i = 0; i < W; ++i) a.V[i] *= b.V[i];
    return a;
  }
};
using TRow2 = TRowN<2>;
using TRow4 = TRowN<4>;
#endif

// The helpers below are always inlined, and rows of four only ever into the AVX kernel, so
// the calling convention for 32-byte rows that GCC warns about is never used.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// A row from p (any alignment).
template <typename R>
BANDSTOP_ALWAYS_INLINE R LoadRow(const double* p) {
  R r;
  std::memcpy(&r, p, sizeof r);
  return r;
}

// FIROne_64f's sum for sizeof(R) / 8 neighbouring outputs at once: entry i is the output for
// the input at x[i], with earlier inputs at x[i - 1], x[i - 2], ... Every partial sum is a
// row with one entry per output, and each entry takes exactly the products and additions
// FIROne_64f makes, in the same order, so every output has the same bits as there.
// tw holds every tap kWide times in a row (tw[kWide * k + i] = tap k), so that one load
// gives a tap in every entry.
template <typename R>
BANDSTOP_ALWAYS_INLINE void DotRows(const double* tw, const double* x, int len, double* y) {
  const int rest = len - 1;
  const int body = rest - rest % kLanes;
  const R zero{};
  R s0 = LoadRow<R>(tw) * LoadRow<R>(x), s1 = zero, s2 = zero, s3 = zero, s4 = zero, s5 = zero, s6 = zero,
    s7 = zero;
  for (int k = 0; k < body; k += kLanes) {
    const double* tk = tw + kWide * (1 + k);
    const double* xk = x - 1 - k;  // entry i of row xk - j: the input 1 + k + j before output i
    s0 += LoadRow<R>(tk) * LoadRow<R>(xk);
    s1 += LoadRow<R>(tk + kWide) * LoadRow<R>(xk - 1);
    s2 += LoadRow<R>(tk + 2 * kWide) * LoadRow<R>(xk - 2);
    s3 += LoadRow<R>(tk + 3 * kWide) * LoadRow<R>(xk - 3);
    s4 += LoadRow<R>(tk + 4 * kWide) * LoadRow<R>(xk - 4);
    s5 += LoadRow<R>(tk + 5 * kWide) * LoadRow<R>(xk - 5);
    s6 += LoadRow<R>(tk + 6 * kWide) * LoadRow<R>(xk - 6);
    s7 += LoadRow<R>(tk + 7 * kWide) * LoadRow<R>(xk - 7);
  }
  R tail = zero;
  for (int k = body; k < rest; ++k) tail += LoadRow<R>(tw + kWide * (1 + k)) * LoadRow<R>(x - 1 - k);
  const R r = (((s0 + s4) + (s2 + s6)) + ((s1 + s5) + (s3 + s7))) + tail;
  std::memcpy(y, &r, sizeof r);
}

// DotRows for two neighbouring rows (2 * w outputs from x[0]), which then share every tap
// load: fewer loads per output, where loads are what limits the two-wide kernel. The two
// rows' sixteen partial sums do not all fit in the registers at once, so the taps are taken
// in two passes, first for the sums 0 to 3 and then for 4 to 7: each sum still takes its
// own taps in ascending order, and no sum depends on another before the final combination,
// so every output keeps its bits.
template <typename R>
BANDSTOP_ALWAYS_INLINE void DotRowPair(const double* tw, const double* x, int len, double* y) {
  constexpr int w = static_cast<int>(sizeof(R) / sizeof(double));
  const int rest = len - 1;
  const int body = rest - rest % kLanes;
  const R zero{};
  const R t0 = LoadRow<R>(tw);
  R a0 = t0 * LoadRow<R>(x), a1 = zero, a2 = zero, a3 = zero;      // row a: outputs 0 .. w - 1
  R b0 = t0 * LoadRow<R>(x + w), b1 = zero, b2 = zero, b3 = zero;  // row b: outputs w .. 2w - 1
  for (int k = 0; k < body; k += kLanes) {
    const double* tk = tw + kWide * (1 + k);
    const double* xk = x - 1 - k;
    R t = LoadRow<R>(tk);
    a0 += t * LoadRow<R>(xk);
    b0 += t * LoadRow<R>(xk + w);
    t = LoadRow<R>(tk + kWide);
    a1 += t * LoadRow<R>(xk - 1);
    b1 += t * LoadRow<R>(xk - 1 + w);
    t = LoadRow<R>(tk + 2 * kWide);
    a2 += t * LoadRow<R>(xk - 2);
    b2 += t * LoadRow<R>(xk - 2 + w);
    t = LoadRow<R>(tk + 3 * kWide);
    a3 += t * LoadRow<R>(xk - 3);
    b3 += t * LoadRow<R>(xk - 3 + w);
  }
  R a4 = zero, a5 = zero, a6 = zero, a7 = zero;
  R b4 = zero, b5 = zero, b6 = zero, b7 = zero;
  for (int k = 0; k < body; k += kLanes) {
    const double* tk = tw + kWide * (5 + k);  // taps 5 + k .. 8 + k
    const double* xk = x - 5 - k;
    R t = LoadRow<R>(tk);
    a4 += t * LoadRow<R>(xk);
    b4 += t * LoadRow<R>(xk + w);
    t = LoadRow<R>(tk + kWide);
    a5 += t * LoadRow<R>(xk - 1);
    b5 += t * LoadRow<R>(xk - 1 + w);
    t = LoadRow<R>(tk + 2 * kWide);
    a6 += t * LoadRow<R>(xk - 2);
    b6 += t * LoadRow<R>(xk - 2 + w);
    t = LoadRow<R>(tk + 3 * kWide);
    a7 += t * LoadRow<R>(xk - 3);
    b7 += t * LoadRow<R>(xk - 3 + w);
  }
  R ta = zero, tb = zero;
  for (int k = body; k < rest; ++k) {
    const R t = LoadRow<R>(tw + kWide * (1 + k));
    ta += t * LoadRow<R>(x - 1 - k);
    tb += t * LoadRow<R>(x - 1 - k + w);
  }
  const R ra = (((a0 + a4) + (a2 + a6)) + ((a1 + a5) + (a3 + a7))) + ta;
  const R rb = (((b0 + b4) + (b2 + b6)) + ((b1 + b5) + (b3 + b7))) + tb;
  std::memcpy(y, &ra, sizeof ra);
  std::memcpy(y + w, &rb, sizeof rb);
}

// n outputs of one chunk: two rows at a time where Pair is set, then rows, then the last
// few one by one.
template <typename R, bool Pair>
BANDSTOP_ALWAYS_INLINE void ChunkRows(const double* tw, const double* x, int n, int len, double* y) {
  constexpr int w = static_cast<int>(sizeof(R) / sizeof(double));
  int i = 0;
  if (Pair)
    for (; i + 2 * w <= n; i += 2 * w) DotRowPair<R>(tw, x + i, len, y + i);
  for (; i + w <= n; i += w) DotRows<R>(tw, x + i, len, y + i);
  for (; i < n; ++i) DotRows<double>(tw, x + i, len, y + i);
}

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

using TChunkKernel = void (*)(const double* tw, const double* x, int n, int len, double* y);

// Rows of two outputs, the width of the baseline vector registers (SSE2 on x86-64), taken in
// pairs (about 7 % faster on the whole path than single rows).
void ChunkPortable(const double* tw, const double* x, int n, int len, double* y) {
  ChunkRows<TRow2, true>(tw, x, n, len, y);
}

#if defined(__GNUC__) && defined(__x86_64__)
#define BANDSTOP_FIR_AVX 1
// Four outputs at a time in 256-bit registers, for processors that have AVX. AVX has no
// fused multiply-add, and the build forbids contracting a product and a sum into one, so
// every product and every sum is still rounded on its own: the bits stay those above.
__attribute__((target("avx"))) void ChunkAvx(const double* tw, const double* x, int n, int len, double* y) {
  ChunkRows<TRow4, false>(tw, x, n, len, y);  // pairs of rows measured no faster here
}
#endif

TChunkKernel KernelOf(TFIRKernel kernel) {
  switch (kernel) {
    case TFIRKernel::Portable: return &ChunkPortable;
#ifdef BANDSTOP_FIR_AVX
    case TFIRKernel::Avx: return FIRKernelAvailable(TFIRKernel::Avx) ? &ChunkAvx : nullptr;
#endif
    default: return nullptr;
  }
}

}  // namespace

bool FIRKernelAvailable(TFIRKernel kernel) {
  switch (kernel) {
    case TFIRKernel::Portable: return true;
    case TFIRKernel::Avx:
#ifdef BANDSTOP_FIR_AVX
    {
      static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;  // the processor's and the system's support
      }();
      return has;
    }
#else
      return false;
#endif
  }
  return false;
}

const char* FIRKernelName(TFIRKernel kernel) {
  return kernel == TFIRKernel::Avx ? "AVX, four outputs at a time" : "portable, two outputs at a time";
}

TFIRKernel BestFIRKernel() {
  static const TFIRKernel best = FIRKernelAvailable(TFIRKernel::Avx) ? TFIRKernel::Avx : TFIRKernel::Portable;
  return best;
}

namespace {
std::atomic<TFIRKernel>& Selected() {
  static std::atomic<TFIRKernel> selected{BestFIRKernel()};
  return selected;
}
}  // namespace

bool SelectFIRKernel(TFIRKernel kernel) {
  if (!FIRKernelAvailable(kernel)) return false;
  Selected().store(kernel, std::memory_order_relaxed);
  return true;
}

TFIRKernel SelectedFIRKernel() { return Selected().load(std::memory_order_relaxed); }

TIPPStatus BANDSTOP_IPPS_CALL FIRBlock_64f(const double* src, double* dst, int len, TIPPSFIRState64f* state) {
  return FIRBlockWith_64f(SelectedFIRKernel(), src, dst, len, state);
}

TIPPStatus FIRBlockWith_64f(TFIRKernel kernel, const double* src, double* dst, int len, TIPPSFIRState64f* state) {
  if (!state || !src || !dst) return IPPS_NULL_POINTER;
  if (len < 0) return IPPS_SIZE_ERROR;
  const TChunkKernel chunk = KernelOf(kernel);
  if (!chunk) return IPPS_NOT_SUPPORTED;
  if (len == 0) return IPPS_OK;
  const int taps = state->Len;
  const int h = taps - 1;  // earlier inputs at the front of Work
  double* w = state->Work;
  // The delay line holds the input k + 1 samples back at Delay[Pos + k]; Work wants them
  // oldest first.
  for (int k = 0; k < h; ++k) w[h - 1 - k] = state->Delay[state->Pos + k];
  for (int done = 0; done < len;) {
    const int n = len - done < kChunk ? len - done : kChunk;
    if (done > 0) std::memmove(w, w + kChunk, sizeof(double) * static_cast<size_t>(h));  // the chunk before's tail
    std::memcpy(w + h, src + done, sizeof(double) * static_cast<size_t>(n));  // before dst is written: dst may be src
    const double* x = w + h;
    chunk(state->TapsWide, x, n, taps, dst + done);
    done += n;
    if (done == len) {
      // Back to the delay line: with Pos = 0 the input k + 1 back sits at Delay[k] and Delay[k + Len].
      for (int k = 0; k < taps; ++k) state->Delay[k] = state->Delay[k + taps] = x[n - 1 - k];
      state->Pos = 0;
    }
  }
  return IPPS_OK;
}

TIPPStatus BANDSTOP_IPPS_CALL FIRFree_64f(TIPPSFIRState64f* state) {
  if (!state) return IPPS_NULL_POINTER;
  AlignedFree(state->Taps);
  AlignedFree(state->Delay);
  AlignedFree(state->Work);
  AlignedFree(state->TapsWide);
  delete state;
  return IPPS_OK;
}

TIPPStatus BANDSTOP_IPPS_CALL Copy_64f(const double* src, double* dst, int len) {
  if (!src || !dst) return IPPS_NULL_POINTER;
  if (len < 1) return IPPS_SIZE_ERROR;
  std::memmove(dst, src, sizeof(double) * static_cast<size_t>(len));
  return IPPS_OK;
}

TIPPStatus BANDSTOP_IPPS_CALL MulC_64f_I(double value, double* srcDst, int len) {
  if (!srcDst) return IPPS_NULL_POINTER;
  if (len < 1) return IPPS_SIZE_ERROR;
  for (int i = 0; i < len; ++i) srcDst[i] *= value;
  return IPPS_OK;
}

TIPPStatus BANDSTOP_IPPS_CALL DivC_64f_I(double value, double* srcDst, int len) {
  if (!srcDst) return IPPS_NULL_POINTER;
  if (len < 1) return IPPS_SIZE_ERROR;
  if (value == 0.0) return IPPS_DIV_BY_ZERO;
  for (int i = 0; i < len; ++i) srcDst[i] /= value;
  return IPPS_OK;
}

TIPPStatus BANDSTOP_IPPS_CALL WinBartlett_64f_I(double* srcDst, int len) {
  if (!srcDst) return IPPS_NULL_POINTER;
  if (len < 3) return IPPS_SIZE_ERROR;
  const double n1 = len - 1;
  for (int n = 0; n < len; ++n) srcDst[n] *= 2 * n <= len - 1 ? 2.0 * n / n1 : 2.0 - 2.0 * n / n1;
  return IPPS_OK;
}

TIPPStatus BANDSTOP_IPPS_CALL WinBlackman_64f_I(double* srcDst, int len, double alpha) {
  if (!srcDst) return IPPS_NULL_POINTER;
  if (len < 3) return IPPS_SIZE_ERROR;
  const double n1 = len - 1;
  for (int n = 0; n < len; ++n)
    srcDst[n] *= (alpha + 1) / 2 - 0.5 * std::cos(2 * kPi * n / n1) - (alpha / 2) * std::cos(4 * kPi * n / n1);
  return IPPS_OK;
}

TIPPStatus BANDSTOP_IPPS_CALL WinHamming_64f_I(double* srcDst, int len) {
  if (!srcDst) return IPPS_NULL_POINTER;
  if (len < 3) return IPPS_SIZE_ERROR;
  const double n1 = len - 1;
  for (int n = 0; n < len; ++n) srcDst[n] *= 0.54 - 0.46 * std::cos(2 * kPi * n / n1);
  return IPPS_OK;
}

TIPPStatus BANDSTOP_IPPS_CALL WinHann_64f_I(double* srcDst, int len) {
  if (!srcDst) return IPPS_NULL_POINTER;
  if (len < 3) return IPPS_SIZE_ERROR;
  const double n1 = len - 1;
  for (int n = 0; n < len; ++n) srcDst[n] *= 0.5 - 0.5 * std::cos(2 * kPi * n / n1);
  return IPPS_OK;
}

double BesselI0(double x) {
  // Power series: sum over k of ((x/2)^k / k!)^2; all terms are positive.
  const long double q = static_cast<long double>(x) * x / 4;
  long double term = 1, sum = 1;
  for (int k = 1; k < 2000; ++k) {
    term *= q / (static_cast<long double>(k) * k);
    sum += term;
    if (term < sum * 1e-19L) break;
  }
  return static_cast<double>(sum);
}

TIPPStatus BANDSTOP_IPPS_CALL WinKaiser_64f_I(double* srcDst, int len, float alpha) {
  if (!srcDst) return IPPS_NULL_POINTER;
  if (len < 3) return IPPS_SIZE_ERROR;
  const double a = alpha;
  const double n1 = len - 1;
  if (0.5 * std::fabs(a) * n1 > 308) return IPPS_HUGE_WINDOW;
  const double denom = BesselI0(a * n1 / 2);
  for (int n = 0; n < len; ++n) srcDst[n] *= BesselI0(a * std::sqrt(double(n) * (n1 - n))) / denom;
  return IPPS_OK;
}

}  // namespace ownipps
