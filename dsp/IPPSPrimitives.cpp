#include "dsp/IPPSPrimitives.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// The FIR state keeps its delay line twice in a row: the newest input is written at Pos and
// at Pos + Len, and Pos steps backwards. The last Len inputs, newest first, are then always
// Delay[Pos .. Pos + Len - 1], so one output is a plain contiguous dot product with the taps.
struct TIPPSFIRState64f {
  int Len = 0;
  int Pos = 0;
  double* Taps = nullptr;   // Len entries
  double* Delay = nullptr;  // 2 * Len entries
};

namespace ownipps {

namespace {
constexpr int kLanes = 8;  // independent partial sums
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
  if (!s->Taps || !s->Delay) {
    FIRFree_64f(s);
    return IPPS_NO_MEMORY;
  }
  std::memcpy(s->Taps, taps, sizeof(double) * static_cast<size_t>(tapsLen));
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

TIPPStatus BANDSTOP_IPPS_CALL FIRFree_64f(TIPPSFIRState64f* state) {
  if (!state) return IPPS_NULL_POINTER;
  std::free(state->Taps);
  std::free(state->Delay);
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
