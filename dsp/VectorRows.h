// Rows of doubles or floats for the FFT and the long-filter kernels: a row adds and
// multiplies entry by entry, each entry rounded as its element type is, so a kernel written
// with rows gives the same bits at any width. With GCC (Linux and MinGW, 12 or later) and
// Clang a row is one vector register: 16 bytes for the baseline (SSE2 on x86-64: two doubles
// or four floats), 32 for AVX (four doubles or eight floats); elsewhere the portable row is
// one element. Rows are rearranged with __builtin_shufflevector, which both compilers have
// (GCC's own __builtin_shuffle is GCC's alone).
// Kernels are templates over the row type, always inlined into the one function per
// instruction set that instantiates them, so a wide row is only ever used inside a function
// compiled for its instruction set.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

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
typedef float TRowS4 __attribute__((vector_size(16)));
typedef float TRowS8 __attribute__((vector_size(32)));
#endif

// The rows of an element type: the baseline's (Portable) and AVX's.
template <typename T>
struct TRowsOf;
#if defined(__GNUC__)
template <>
struct TRowsOf<double> {
  using Portable = TRow2;
  using Avx = TRow4;
};
template <>
struct TRowsOf<float> {
  using Portable = TRowS4;
  using Avx = TRowS8;
};
#else
template <>
struct TRowsOf<double> {
  using Portable = double;
};
template <>
struct TRowsOf<float> {
  using Portable = float;
};
#endif
using TRowPortable = TRowsOf<double>::Portable;

// The element type of a row (a row of one is its element).
template <typename R>
struct TRowElement {
  using Type = std::remove_cv_t<std::remove_reference_t<decltype(std::declval<R&>()[0])>>;
};
template <>
struct TRowElement<double> {
  using Type = double;
};
template <>
struct TRowElement<float> {
  using Type = float;
};
template <typename R>
using Element = typename TRowElement<R>::Type;

template <typename R>
constexpr size_t Width = sizeof(R) / sizeof(Element<R>);

// The row of half the width (a row of two halves to its element), for strides a full row
// does not fit.
template <typename R>
struct THalfRow {
  using Type = Element<R>;
};
#if defined(__GNUC__)
template <>
struct THalfRow<TRow4> {
  using Type = TRow2;
};
template <>
struct THalfRow<TRowS8> {
  using Type = TRowS4;
};
#endif
template <typename R>
using HalfRow = typename THalfRow<R>::Type;

template <typename R>
BANDSTOP_ROW_INLINE R Load(const Element<R>* p) {
  R r;
  std::memcpy(&r, p, sizeof r);
  return r;
}

template <typename R>
BANDSTOP_ROW_INLINE void Store(Element<R>* p, const R& r) {
  std::memcpy(p, &r, sizeof r);
}

template <typename R>
BANDSTOP_ROW_INLINE R Splat(Element<R> v) {
  if constexpr (Width<R> == 1) {
    return v;
  } else {
    return R{} + v;
  }
}

// The row loaded from p .. p + W - 1, last entry first.
template <typename R>
BANDSTOP_ROW_INLINE R LoadReversed(const Element<R>* p) {
  const R r = Load<R>(p);
#if defined(__GNUC__)
  if constexpr (Width<R> == 2) {
    return __builtin_shufflevector(r, r, 1, 0);
  } else if constexpr (Width<R> == 4) {
    return __builtin_shufflevector(r, r, 3, 2, 1, 0);
  } else if constexpr (Width<R> == 8) {
    return __builtin_shufflevector(r, r, 7, 6, 5, 4, 3, 2, 1, 0);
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
BANDSTOP_ROW_INLINE void StoreInterleaved4(Element<R>* p, const R& a, const R& b, const R& c, const R& d) {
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
  } else if constexpr (Width<R> == 8) {
    const R abLow = __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);  // a0 b0 a1 b1 ...
    const R abHigh = __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
    const R cdLow = __builtin_shufflevector(c, d, 0, 8, 1, 9, 2, 10, 3, 11);
    const R cdHigh = __builtin_shufflevector(c, d, 4, 12, 5, 13, 6, 14, 7, 15);
    Store(p, __builtin_shufflevector(abLow, cdLow, 0, 1, 8, 9, 2, 3, 10, 11));
    Store(p + 8, __builtin_shufflevector(abLow, cdLow, 4, 5, 12, 13, 6, 7, 14, 15));
    Store(p + 16, __builtin_shufflevector(abHigh, cdHigh, 0, 1, 8, 9, 2, 3, 10, 11));
    Store(p + 24, __builtin_shufflevector(abHigh, cdHigh, 4, 5, 12, 13, 6, 7, 14, 15));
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

