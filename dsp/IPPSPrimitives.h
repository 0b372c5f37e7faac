// The signal primitives the filter uses: window functions, scaling, copying and a
// single-rate FIR filter that takes one sample at a time. The function types carry the
// calling convention and argument order of the optional external library, so that an
// exported entry point and our own implementation are interchangeable.
#pragma once

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define BANDSTOP_IPPS_CALL __stdcall
#else
#define BANDSTOP_IPPS_CALL
#endif

using TIPPStatus = int;

// Results of our own implementations (callers in this program ignore them).
constexpr TIPPStatus IPPS_OK = 0;
constexpr TIPPStatus IPPS_SIZE_ERROR = -6;
constexpr TIPPStatus IPPS_NULL_POINTER = -8;
constexpr TIPPStatus IPPS_NO_MEMORY = -9;
constexpr TIPPStatus IPPS_DIV_BY_ZERO = -10;
constexpr TIPPStatus IPPS_HUGE_WINDOW = -39;
constexpr TIPPStatus IPPS_NOT_SUPPORTED = -9999;

// Opaque FIR state; whoever creates one also advances and frees it.
struct TIPPSFIRState64f;

using TIPPSFIRInitAlloc64f = TIPPStatus(BANDSTOP_IPPS_CALL*)(TIPPSFIRState64f** state, const double* taps,
                                                              int tapsLen, const double* delayLine);
using TIPPSFIROne64f = TIPPStatus(BANDSTOP_IPPS_CALL*)(double src, double* dst, TIPPSFIRState64f* state);
using TIPPSFIRFree64f = TIPPStatus(BANDSTOP_IPPS_CALL*)(TIPPSFIRState64f* state);
using TIPPSCopy64f = TIPPStatus(BANDSTOP_IPPS_CALL*)(const double* src, double* dst, int len);
using TIPPSMulC64fI = TIPPStatus(BANDSTOP_IPPS_CALL*)(double value, double* srcDst, int len);
using TIPPSDivC64fI = TIPPStatus(BANDSTOP_IPPS_CALL*)(double value, double* srcDst, int len);
using TIPPSWin64fI = TIPPStatus(BANDSTOP_IPPS_CALL*)(double* srcDst, int len);
using TIPPSWinAlpha64fI = TIPPStatus(BANDSTOP_IPPS_CALL*)(double* srcDst, int len, double alpha);
using TIPPSWinKaiser64fI = TIPPStatus(BANDSTOP_IPPS_CALL*)(double* srcDst, int len, float alpha);

// Our own implementations.
namespace ownipps {

// Creates a state holding a copy of the taps and a delay line (zeros when delayLine is null;
// otherwise delayLine[k] is the input k+1 samples back).
TIPPStatus BANDSTOP_IPPS_CALL FIRInitAlloc_64f(TIPPSFIRState64f** state, const double* taps, int tapsLen,
                                               const double* delayLine);
// *dst := sum over k of taps[k] * input[n-k]; the state advances by one sample.
// The sum is formed in a fixed order (tap 0 times src, then eight independent partial sums
// taking taps 1, 2, ... in turn and a last sum for the taps left over, combined in one fixed
// way), so a result depends only on the taps and the inputs, never on how a stream is cut.
TIPPStatus BANDSTOP_IPPS_CALL FIROne_64f(double src, double* dst, TIPPSFIRState64f* state);
// The block form of FIROne_64f, ours only (it needs our state): the same as calling
// FIROne_64f(src[i], &dst[i], state) for i = 0 .. len - 1 in turn, bit for bit, since every
// output is summed in FIROne_64f's order. dst may be src. It runs the selected kernel.
TIPPStatus BANDSTOP_IPPS_CALL FIRBlock_64f(const double* src, double* dst, int len, TIPPSFIRState64f* state);
// The block form's kernels: Portable sums two outputs side by side, Avx four (x86-64 with
// AVX only). All give the same bits.
enum class TFIRKernel { Portable, Avx };
bool FIRKernelAvailable(TFIRKernel kernel);
TFIRKernel BestFIRKernel();
// The kernel FIRBlock_64f runs: the best one unless another was selected (for measuring the
// baseline on a processor that has more). False, and no change, when this processor lacks it.
bool SelectFIRKernel(TFIRKernel kernel);
TFIRKernel SelectedFIRKernel();
const char* FIRKernelName(TFIRKernel kernel);
// FIRBlock_64f with a chosen kernel; IPPS_NOT_SUPPORTED when this processor lacks it.
TIPPStatus FIRBlockWith_64f(TFIRKernel kernel, const double* src, double* dst, int len, TIPPSFIRState64f* state);
TIPPStatus BANDSTOP_IPPS_CALL FIRFree_64f(TIPPSFIRState64f* state);

TIPPStatus BANDSTOP_IPPS_CALL Copy_64f(const double* src, double* dst, int len);
TIPPStatus BANDSTOP_IPPS_CALL MulC_64f_I(double value, double* srcDst, int len);
// value 0 leaves the vector unchanged.
TIPPStatus BANDSTOP_IPPS_CALL DivC_64f_I(double value, double* srcDst, int len);

// Windows multiply the vector in place; len must be at least 3.
TIPPStatus BANDSTOP_IPPS_CALL WinBartlett_64f_I(double* srcDst, int len);
TIPPStatus BANDSTOP_IPPS_CALL WinBlackman_64f_I(double* srcDst, int len, double alpha);
TIPPStatus BANDSTOP_IPPS_CALL WinHamming_64f_I(double* srcDst, int len);
TIPPStatus BANDSTOP_IPPS_CALL WinHann_64f_I(double* srcDst, int len);
// Refuses (vector unchanged) when 0.5 * |alpha| * (len - 1) > 308.
TIPPStatus BANDSTOP_IPPS_CALL WinKaiser_64f_I(double* srcDst, int len, float alpha);

// Modified Bessel function of the first kind, order 0.
double BesselI0(double x);

}  // namespace ownipps
