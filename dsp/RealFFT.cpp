#include "dsp/RealFFT.h"

#include <cmath>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "dsp/IPPSPrimitives.h"
#include "dsp/VectorRows.h"

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// One radix-4 stage (or the last radix-2 one) of the half-size complex transform.
template <typename T>
struct TFFTStage {
  size_t Length;  // the sub-transform length this stage splits
  size_t Stride;  // distance between the elements of one sub-transform
  std::vector<T> W1Re, W1Im, W2Re, W2Im, W3Re, W3Im;  // twiddles, Length / 4 each
};

template <typename T>
struct TRealFFTTables {
  size_t Half = 0;  // the complex transform's length
  std::vector<TFFTStage<T>> Stages;
  std::vector<T> RotRe, RotIm;  // e^(-2 pi i k / N), k < N/2: splits the half-size transform
  std::vector<T> ZRe, ZIm, SwapRe, SwapIm;
  ownipps::TFIRKernel Kernel = ownipps::TFIRKernel::Portable;
};

namespace {

using namespace vrows;

// e^(-2 pi i j / n) for j < 3 n / 4 (all that the stages and the split need): a quarter turn
// from the cosine and sine, the rest by turning it (exact), so every entry is within an ulp
// or so and a long transform is set up quickly.
std::vector<std::pair<double, double>> Rotations(size_t n) {
  const size_t quarter = n / 4;
  std::vector<std::pair<double, double>> w(std::max<size_t>(3 * n / 4, 1));
  if (quarter == 0) {  // n = 2: only e^0 is used
    w[0] = {1.0, 0.0};
    return w;
  }
  const double step = 6.283185307179586476925286766559005768 / double(n);
  for (size_t r = 0; r < quarter; ++r) {
    const double c = r == 0 ? 1.0 : std::cos(step * double(r));
    const double si = r == 0 ? 0.0 : std::sin(step * double(r));
    w[r] = {c, -si};                                      // e^(-i phi)
    w[r + quarter] = {-si, -c};                           // times -i
    if (r + 2 * quarter < w.size()) w[r + 2 * quarter] = {-c, si};  // times -1
  }
  return w;
}

// One radix-4 decimation-in-frequency butterfly of a self-sorting (Stockham) transform, for a
// row of W butterflies: four inputs at distance sm give y[0..3] (real parts) and y[4..7]
// (imaginary parts). Forward uses the twiddles (c + i s) as given, inverse their conjugates
// and the opposite quarter turn.
template <typename R, bool Forward>
BANDSTOP_ROW_INLINE void Butterfly4(const Element<R>* xr, const Element<R>* xi, size_t sm, const R& c1, const R& s1In,
                                    const R& c2, const R& s2In, const R& c3, const R& s3In, R* y) {
  const R ar = Load<R>(xr), ai = Load<R>(xi);
  const R br = Load<R>(xr + sm), bi = Load<R>(xi + sm);
  const R cr = Load<R>(xr + 2 * sm), ci = Load<R>(xi + 2 * sm);
  const R dr = Load<R>(xr + 3 * sm), di = Load<R>(xi + 3 * sm);
  const R apcR = ar + cr, apcI = ai + ci, amcR = ar - cr, amcI = ai - ci;
  const R bpdR = br + dr, bpdI = bi + di, bmdR = br - dr, bmdI = bi - di;
  // amc -/+ i (b - d): the quarter turn's sign is the transform's direction.
  const R t1R = Forward ? amcR + bmdI : amcR - bmdI;
  const R t1I = Forward ? amcI - bmdR : amcI + bmdR;
  const R t3R = Forward ? amcR - bmdI : amcR + bmdI;
  const R t3I = Forward ? amcI + bmdR : amcI - bmdR;
  const R t2R = apcR - bpdR, t2I = apcI - bpdI;
  const R s1 = Forward ? s1In : -s1In;
  const R s2 = Forward ? s2In : -s2In;
  const R s3 = Forward ? s3In : -s3In;
  y[0] = apcR + bpdR;
  y[4] = apcI + bpdI;
  y[1] = c1 * t1R - s1 * t1I;
  y[5] = c1 * t1I + s1 * t1R;
  y[2] = c2 * t2R - s2 * t2I;
  y[6] = c2 * t2I + s2 * t2R;
  y[3] = c3 * t3R - s3 * t3I;
  y[7] = c3 * t3I + s3 * t3R;
}

// The first stage (stride 1): the twiddles change from one butterfly to the next, and the
// four outputs of a butterfly lie side by side, so rows run over butterflies.
template <typename R, bool Forward, typename T = Element<R>>
BANDSTOP_ROW_INLINE void FirstRadix4(const TFFTStage<T>& st, const T* xr, const T* xi, T* yr, T* yi, size_t p) {
  const size_t m = st.Length / 4;
  R y[8];
  Butterfly4<R, Forward>(xr + p, xi + p, m, Load<R>(st.W1Re.data() + p), Load<R>(st.W1Im.data() + p),
                         Load<R>(st.W2Re.data() + p), Load<R>(st.W2Im.data() + p), Load<R>(st.W3Re.data() + p),
                         Load<R>(st.W3Im.data() + p), y);
  StoreInterleaved4(yr + 4 * p, y[0], y[1], y[2], y[3]);
  StoreInterleaved4(yi + 4 * p, y[4], y[5], y[6], y[7]);
}

// A later stage: one twiddle per sub-transform, rows run along the stride.
template <typename R, bool Forward, typename T = Element<R>>
BANDSTOP_ROW_INLINE void LaterRadix4(const TFFTStage<T>& st, const T* xr, const T* xi, T* yr, T* yi, size_t p,
                                     size_t q) {
  const size_t s = st.Stride, m = st.Length / 4;
  R y[8];
  Butterfly4<R, Forward>(xr + s * p + q, xi + s * p + q, s * m, Splat<R>(st.W1Re[p]), Splat<R>(st.W1Im[p]),
                         Splat<R>(st.W2Re[p]), Splat<R>(st.W2Im[p]), Splat<R>(st.W3Re[p]), Splat<R>(st.W3Im[p]), y);
  T* br = yr + 4 * s * p + q;
  T* bi = yi + 4 * s * p + q;
  for (size_t k = 0; k < 4; ++k) {
    Store(br + k * s, y[k]);
    Store(bi + k * s, y[4 + k]);
  }
}

template <typename R, bool Forward, typename T = Element<R>>
BANDSTOP_ROW_INLINE void Radix4(const TFFTStage<T>& st, const T* xr, const T* xi, T* yr, T* yi) {
  constexpr size_t w = Width<R>;
  using H = HalfRow<R>;  // for a stride of half a row (rows of eight floats, stride 4)
  const size_t s = st.Stride, m = st.Length / 4;
  if (s == 1) {
    size_t p = 0;
    for (; p + w <= m; p += w) FirstRadix4<R, Forward>(st, xr, xi, yr, yi, p);
    for (; p < m; ++p) FirstRadix4<T, Forward>(st, xr, xi, yr, yi, p);
  } else {
    for (size_t p = 0; p < m; ++p) {
      size_t q = 0;
      for (; q + w <= s; q += w) LaterRadix4<R, Forward>(st, xr, xi, yr, yi, p, q);
      if constexpr (Width<H> > 1)
        for (; q + Width<H> <= s; q += Width<H>) LaterRadix4<H, Forward>(st, xr, xi, yr, yi, p, q);
      for (; q < s; ++q) LaterRadix4<T, Forward>(st, xr, xi, yr, yi, p, q);
    }
  }
}

// The last stage when the length is an odd power of two: sub-transforms of length 2.
template <typename R, typename T = Element<R>>
BANDSTOP_ROW_INLINE void Radix2Row(size_t s, const T* xr, const T* xi, T* yr, T* yi, size_t q) {
  const R ar = Load<R>(xr + q), ai = Load<R>(xi + q), br = Load<R>(xr + q + s), bi = Load<R>(xi + q + s);
  Store(yr + q, ar + br);
  Store(yi + q, ai + bi);
  Store(yr + q + s, ar - br);
  Store(yi + q + s, ai - bi);
}

template <typename R, typename T = Element<R>>
BANDSTOP_ROW_INLINE void Radix2(size_t s, const T* xr, const T* xi, T* yr, T* yi) {
  size_t q = 0;
  for (; q + Width<R> <= s; q += Width<R>) Radix2Row<R>(s, xr, xi, yr, yi, q);
  for (; q < s; ++q) Radix2Row<T>(s, xr, xi, yr, yi, q);
}

// The complex transform of the half-size signal in one of the work pairs; the stages
// alternate between the pairs, and the caller has put the input where the last stage then
// writes into ZRe, ZIm (see InputPair).
template <typename R, bool Forward, typename T = Element<R>>
BANDSTOP_ROW_INLINE void Complex(TRealFFTTables<T>& t, T* re, T* im) {
  T* xr = re;
  T* xi = im;
  T* yr = re == t.ZRe.data() ? t.SwapRe.data() : t.ZRe.data();
  T* yi = re == t.ZRe.data() ? t.SwapIm.data() : t.ZIm.data();
  for (const auto& st : t.Stages) {
    if (st.Length == 2) {
      Radix2<R>(st.Stride, xr, xi, yr, yi);
    } else {
      Radix4<R, Forward>(st, xr, xi, yr, yi);
    }
    std::swap(xr, yr);
    std::swap(xi, yi);
  }
}

// Where the input of Complex goes so that its result ends in ZRe, ZIm.
template <typename T>
BANDSTOP_ROW_INLINE std::pair<T*, T*> InputPair(TRealFFTTables<T>& t) {
  const bool odd = t.Stages.size() % 2 == 1;
  return odd ? std::pair{t.SwapRe.data(), t.SwapIm.data()} : std::pair{t.ZRe.data(), t.ZIm.data()};
}

// Bins k .. k + W - 1 of the real signal from bins k and m - k of the half-size transform
// Z: the even samples' spectrum E plus the rotated odd samples' spectrum O.
template <typename R, typename T = Element<R>>
BANDSTOP_ROW_INLINE void SplitBins(const TRealFFTTables<T>& t, T* re, T* im, size_t k) {
  const size_t m = t.Half;
  const size_t partner = m - k - (Width<R> - 1);  // row of m - k, m - k - 1, ... read backwards
  const R rk = Load<R>(t.ZRe.data() + k), ik = Load<R>(t.ZIm.data() + k);
  const R rp = LoadReversed<R>(t.ZRe.data() + partner), ip = LoadReversed<R>(t.ZIm.data() + partner);
  const R wr = Load<R>(t.RotRe.data() + k), wi = Load<R>(t.RotIm.data() + k);
  const R half = Splat<R>(T(0.5));
  const R er = half * (rk + rp), ei = half * (ik - ip);
  const R orr = half * (ik + ip), oi = half * (rp - rk);
  Store(re + k, er + (wr * orr - wi * oi));
  Store(im + k, ei + (wr * oi + wi * orr));
}

// The half-size spectrum Z = E + i O back from bins k and m - k of the real spectrum (E and
// O twice over), for k .. k + W - 1.
template <typename R, typename T = Element<R>>
BANDSTOP_ROW_INLINE void JoinBins(const TRealFFTTables<T>& t, const T* re, const T* im, T* zr, T* zi, size_t k) {
  const size_t m = t.Half;
  const size_t partner = m - k - (Width<R> - 1);
  const R rk = Load<R>(re + k), ik = Load<R>(im + k);
  const R rp = LoadReversed<R>(re + partner), ip = LoadReversed<R>(im + partner);
  const R wr = Load<R>(t.RotRe.data() + k), wi = Load<R>(t.RotIm.data() + k);
  const R er = rk + rp, ei = ik - ip;
  const R dr = rk - rp, di = ik + ip;
  const R orr = dr * wr + di * wi, oi = di * wr - dr * wi;
  Store(zr + k, er - oi);
  Store(zi + k, ei + orr);
}

template <typename R, typename T = Element<R>>
BANDSTOP_ROW_INLINE void ForwardRows(TRealFFTTables<T>& t, const T* x, T* re, T* im) {
  const size_t m = t.Half;
  auto [zr, zi] = InputPair(t);
  for (size_t n = 0; n < m; ++n) {
    zr[n] = x[2 * n];
    zi[n] = x[2 * n + 1];
  }
  Complex<R, true>(t, zr, zi);
  re[0] = t.ZRe[0] + t.ZIm[0];
  im[0] = 0;
  re[m] = t.ZRe[0] - t.ZIm[0];
  im[m] = 0;
  size_t k = 1;
  for (; k + Width<R> <= m; k += Width<R>) SplitBins<R>(t, re, im, k);
  for (; k < m; ++k) SplitBins<T>(t, re, im, k);
}

template <typename R, typename T = Element<R>>
BANDSTOP_ROW_INLINE void InverseRows(TRealFFTTables<T>& t, const T* re, const T* im, T* x) {
  const size_t m = t.Half;
  auto [zr, zi] = InputPair(t);
  zr[0] = re[0] + re[m];
  zi[0] = re[0] - re[m];
  size_t k = 1;
  for (; k + Width<R> <= m; k += Width<R>) JoinBins<R>(t, re, im, zr, zi, k);
  for (; k < m; ++k) JoinBins<T>(t, re, im, zr, zi, k);
  Complex<R, false>(t, zr, zi);
  for (size_t n = 0; n < m; ++n) {
    x[2 * n] = t.ZRe[n];
    x[2 * n + 1] = t.ZIm[n];
  }
}

template <typename T>
void ForwardPortable(TRealFFTTables<T>& t, const T* x, T* re, T* im) {
  ForwardRows<typename TRowsOf<T>::Portable>(t, x, re, im);
}
template <typename T>
void InversePortable(TRealFFTTables<T>& t, const T* re, const T* im, T* x) {
  InverseRows<typename TRowsOf<T>::Portable>(t, re, im, x);
}

#if defined(__GNUC__) && defined(__x86_64__)
#define BANDSTOP_FFT_AVX 1
// Rows of 32 bytes for processors with AVX (no fused multiply-add: the bits stay the same).
template <typename T>
__attribute__((target("avx"))) void ForwardAvx(TRealFFTTables<T>& t, const T* x, T* re, T* im) {
  ForwardRows<typename TRowsOf<T>::Avx>(t, x, re, im);
}
template <typename T>
__attribute__((target("avx"))) void InverseAvx(TRealFFTTables<T>& t, const T* re, const T* im, T* x) {
  InverseRows<typename TRowsOf<T>::Avx>(t, re, im, x);
}
#endif

}  // namespace

template <typename T>
TBasicRealFFT<T>::TBasicRealFFT(size_t size) : FSize(size), FTables(std::make_unique<TRealFFTTables<T>>()) {
  if (size < 2 || (size & (size - 1)) != 0) throw std::invalid_argument("TRealFFT: size must be a power of two >= 2");
  TRealFFTTables<T>& t = *FTables;
  t.Half = size / 2;
  t.Kernel = ownipps::SelectedFIRKernel();
  const auto w = Rotations(size);  // e^(-2 pi i j / N)
  size_t n = t.Half, s = 1;
  for (; n >= 4; n /= 4, s *= 4) {
    TFFTStage<T> stage{n, s, {}, {}, {}, {}, {}, {}};
    const size_t m = n / 4;
    const size_t scale = size / n;  // e^(-2 pi i p / n) = w[p * scale]
    for (auto* v : {&stage.W1Re, &stage.W1Im, &stage.W2Re, &stage.W2Im, &stage.W3Re, &stage.W3Im}) v->resize(m);
    for (size_t p = 0; p < m; ++p) {
      std::tie(stage.W1Re[p], stage.W1Im[p]) = w[p * scale];
      std::tie(stage.W2Re[p], stage.W2Im[p]) = w[2 * p * scale];
      std::tie(stage.W3Re[p], stage.W3Im[p]) = w[3 * p * scale];
    }
    t.Stages.push_back(std::move(stage));
  }
  if (n == 2) t.Stages.push_back(TFFTStage<T>{2, s, {}, {}, {}, {}, {}, {}});
  t.RotRe.resize(t.Half);
  t.RotIm.resize(t.Half);
  for (size_t k = 0; k < t.Half; ++k) std::tie(t.RotRe[k], t.RotIm[k]) = w[k];
  t.ZRe.resize(t.Half);
  t.ZIm.resize(t.Half);
  t.SwapRe.resize(t.Half);
  t.SwapIm.resize(t.Half);
}

template <typename T>
TBasicRealFFT<T>::~TBasicRealFFT() = default;
template <typename T>
TBasicRealFFT<T>::TBasicRealFFT(TBasicRealFFT&&) noexcept = default;
template <typename T>
TBasicRealFFT<T>& TBasicRealFFT<T>::operator=(TBasicRealFFT&&) noexcept = default;

template <typename T>
void TBasicRealFFT<T>::Forward(const T* x, T* re, T* im) {
#ifdef BANDSTOP_FFT_AVX
  if (FTables->Kernel == ownipps::TFIRKernel::Avx) return ForwardAvx(*FTables, x, re, im);
#endif
  ForwardPortable(*FTables, x, re, im);
}

template <typename T>
void TBasicRealFFT<T>::InverseTimesSize(const T* re, const T* im, T* x) {
#ifdef BANDSTOP_FFT_AVX
  if (FTables->Kernel == ownipps::TFIRKernel::Avx) return InverseAvx(*FTables, re, im, x);
#endif
  InversePortable(*FTables, re, im, x);
}

template class TBasicRealFFT<double>;
template class TBasicRealFFT<float>;
