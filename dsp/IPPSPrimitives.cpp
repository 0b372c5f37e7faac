#include "dsp/IPPSPrimitives.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// The FIR state keeps its delay line twice in a row: the newest input is written at Pos and
// at Pos + Len, and Pos steps backwards. The last Len inputs, newest first, are then always
// Delay[Pos .. Pos + Len - 1], so one output is a plain contiguous dot product with the taps.
//
// The block form (FIRBlock_64f) works on Work instead: the last Len - 1 inputs and then the
// samples of one chunk, oldest first, so that consecutive outputs read neighbouring inputs
// and two of them can be summed side by side. It hands the delay line back afterwards.
struct TIPPSFIRState64f {
  int Len = 0;
  int Pos = 0;
  double* Taps = nullptr;   // Len entries
  double* Delay = nullptr;  // 2 * Len entries
  double* Work = nullptr;   // Len - 1 + kChunk entries
  double* TapPairs = nullptr;  // 2 * Len entries: every tap twice, for the block form
};

namespace ownipps {

namespace {
constexpr int kLanes = 8;  // independent partial sums
constexpr int kChunk = 256;  // samples the block form takes at a time
constexpr double kPi = 3.141592653589793238462643383279502884;

double* AllocDoubles(size_t n) {
  // One aligned block; freed with std::free.
  const size_t bytes = ((n * sizeof(double) + 63) / 64) * 64;
  return static_cast<double*>(std::aligned_alloc(64, bytes == 0 ? 64 : bytes));
}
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
  s->TapPairs = AllocDoubles(2 * static_cast<size_t>(tapsLen));
  if (!s->Taps || !s->Delay || !s->Work || !s->TapPairs) {
    FIRFree_64f(s);
    return IPPS_NO_MEMORY;
  }
  std::memcpy(s->Taps, taps, sizeof(double) * static_cast<size_t>(tapsLen));
  for (int k = 0; k < tapsLen; ++k) s->TapPairs[2 * k] = s->TapPairs[2 * k + 1] = taps[k];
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

// FIROne_64f's sum for the input at x[0], with earlier inputs at x[-1], x[-2], ...
inline double DotOne(const double* t, const double* x, int len) {
  const int rest = len - 1;
  const int body = rest - rest % kLanes;
  double s0 = t[0] * x[0], s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
  for (int k = 0; k < body; k += kLanes) {
    const double* tk = t + 1 + k;
    const double* xk = x - 1 - k;
    s0 += tk[0] * xk[0];
    s1 += tk[1] * xk[-1];
    s2 += tk[2] * xk[-2];
    s3 += tk[3] * xk[-3];
    s4 += tk[4] * xk[-4];
    s5 += tk[5] * xk[-5];
    s6 += tk[6] * xk[-6];
    s7 += tk[7] * xk[-7];
  }
  double tail = 0;
  for (int k = body; k < rest; ++k) tail += t[1 + k] * x[-1 - k];
  return (((s0 + s4) + (s2 + s6)) + ((s1 + s5) + (s3 + s7))) + tail;
}

// The same sum for two neighbouring outputs at once (inputs x[0] and x[1]). Every partial
// sum is a pair, one entry per output, and each entry takes exactly the additions DotOne
// makes, in the same order; the pairs are what the vectoriser turns into one instruction.
// tp holds every tap twice (tp[2k] = tp[2k + 1] = tap k), 16-byte aligned, so that a tap
// reaches both entries with one aligned load.
inline void DotTwo(const double* tp, const double* x, int len, double* y) {
  tp = static_cast<const double*>(__builtin_assume_aligned(tp, 16));
  const int rest = len - 1;
  const int body = rest - rest % kLanes;
  double s[kLanes][2] = {};
  s[0][0] = tp[0] * x[0];
  s[0][1] = tp[1] * x[1];
  for (int k = 0; k < body; k += kLanes) {
    const double* tk = tp + 2 * (1 + k);
    const double* xk = x - 1 - k;
    for (int j = 0; j < kLanes; ++j) {
      s[j][0] += tk[2 * j] * xk[-j];
      s[j][1] += tk[2 * j + 1] * xk[1 - j];
    }
  }
  double tail[2] = {0, 0};
  for (int k = body; k < rest; ++k) {
    tail[0] += tp[2 * (1 + k)] * x[-1 - k];
    tail[1] += tp[2 * (1 + k) + 1] * x[-k];
  }
  for (int i = 0; i < 2; ++i)
    y[i] = (((s[0][i] + s[4][i]) + (s[2][i] + s[6][i])) + ((s[1][i] + s[5][i]) + (s[3][i] + s[7][i]))) + tail[i];
}

}  // namespace

TIPPStatus BANDSTOP_IPPS_CALL FIRBlock_64f(const double* src, double* dst, int len, TIPPSFIRState64f* state) {
  if (!state || !src || !dst) return IPPS_NULL_POINTER;
  if (len < 0) return IPPS_SIZE_ERROR;
  if (len == 0) return IPPS_OK;
  const int taps = state->Len;
  const int h = taps - 1;  // earlier inputs at the front of Work
  double* w = state->Work;
  const double* t = state->Taps;
  const double* tp = state->TapPairs;
  // The delay line holds the input k + 1 samples back at Delay[Pos + k]; Work wants them
  // oldest first.
  for (int k = 0; k < h; ++k) w[h - 1 - k] = state->Delay[state->Pos + k];
  for (int done = 0; done < len;) {
    const int n = len - done < kChunk ? len - done : kChunk;
    if (done > 0) std::memmove(w, w + kChunk, sizeof(double) * static_cast<size_t>(h));  // the chunk before's tail
    std::memcpy(w + h, src + done, sizeof(double) * static_cast<size_t>(n));  // before dst is written: dst may be src
    const double* x = w + h;
    int i = 0;
    for (; i + 1 < n; i += 2) DotTwo(tp, x + i, taps, dst + done + i);
    if (i < n) dst[done + i] = DotOne(t, x + i, taps);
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
  std::free(state->Taps);
  std::free(state->Delay);
  std::free(state->Work);
  std::free(state->TapPairs);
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
