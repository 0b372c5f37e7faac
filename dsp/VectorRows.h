// Rows of doubles for the FFT and the long-filter kernels: a row adds and multiplies entry
// by entry, each entry rounded as a double is, so a kernel written with rows gives the same
// bits at any width. With GCC (Linux and MinGW, 12 or later) and Clang a row is one vector
// register: two doubles for the baseline (SSE2 on x86-64), four for AVX; elsewhere the
// portable row is one double. Rows are rearranged with __builtin_shufflevector, which both
// compilers have (GCC's own __builtin_shuffle is GCC's alone).
// Kernels are templates over the row type, always inlined into the one function per
// instruction set that instantiates them, so a wide row is only ever used inside a function
// compiled for its instruction set.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__GNUC__)
#define BANDSTOP_ROW_INLINE inline __attribute__((always_inline))
#define BANDSTOP_ROW_RESTRICT __restrict__
#else
#define BANDSTOP_ROW_INLINE inline
#define BANDSTOP_ROW_RESTRICT
#endif

// Rows of four are only ever passed between inlined helpers inside AVX functions, so the
// calling convention for 32-byte vectors that GCC and Clang note is never used.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace vrows {

#if defined(__GNUC__)
typedef double TRow2 __attribute__((vector_size(16)));
typedef double TRow4 __attribute__((vector_size(32)));
using TRowPortable = TRow2;
#else
using TRowPortable = double;
#endif

template <typename R>
constexpr size_t Width = sizeof(R) / sizeof(double);

template <typename R>
BANDSTOP_ROW_INLINE R Load(const double* p) {
  R r;
  std::memcpy(&r, p, sizeof r);
  return r;
}

template <typename R>
BANDSTOP_ROW_INLINE void Store(double* p, const R& r) {
  std::memcpy(p, &r, sizeof r);
}

template <typename R>
BANDSTOP_ROW_INLINE R Splat(double v) {
  if constexpr (Width<R> == 1) {
    return v;
  } else {
    return R{} + v;
  }
}

// The row loaded from p .. p + W - 1, last entry first.
template <typename R>
BANDSTOP_ROW_INLINE R LoadReversed(const double* p) {
  const R r = Load<R>(p);
#if defined(__GNUC__)
  if constexpr (Width<R> == 2) {
    return __builtin_shufflevector(r, r, 1, 0);
  } else if constexpr (Width<R> == 4) {
    return __builtin_shufflevector(r, r, 3, 2, 1, 0);
  } else {
    return r;
  }
#else
  return r;
#endif
}

// Four rows a, b, c, d (entry j of each belonging to item j) stored item by item:
// p = a0 b0 c0 d0 a1 b1 c1 d1 ...
template <typename R>
BANDSTOP_ROW_INLINE void StoreInterleaved4(double* p, const R& a, const R& b, const R& c, const R& d) {
#if defined(__GNUC__)
  if constexpr (Width<R> == 2) {
    Store(p, __builtin_shufflevector(a, b, 0, 2));
    Store(p + 2, __builtin_shufflevector(c, d, 0, 2));
    Store(p + 4, __builtin_shufflevector(a, b, 1, 3));
    Store(p + 6, __builtin_shufflevector(c, d, 1, 3));
    return;
  } else if constexpr (Width<R> == 4) {
    const R ab02 = __builtin_shufflevector(a, b, 0, 4, 2, 6);
    const R ab13 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    const R cd02 = __builtin_shufflevector(c, d, 0, 4, 2, 6);
    const R cd13 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
    Store(p, __builtin_shufflevector(ab02, cd02, 0, 1, 4, 5));
    Store(p + 4, __builtin_shufflevector(ab13, cd13, 0, 1, 4, 5));
    Store(p + 8, __builtin_shufflevector(ab02, cd02, 2, 3, 6, 7));
    Store(p + 12, __builtin_shufflevector(ab13, cd13, 2, 3, 6, 7));
    return;
  }
#endif
  if constexpr (Width<R> == 1) {
    p[0] = a;
    p[1] = b;
    p[2] = c;
    p[3] = d;
  }
}

}  // namespace vrows

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

