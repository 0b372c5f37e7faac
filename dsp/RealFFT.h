// The Fourier transform of a real signal whose length is a power of two, in portable C++,
// in double precision (TRealFFT) or single precision (TRealFFTSingle).
// A real signal of N samples is transformed as a complex one of N/2 samples (even samples as
// the real parts, odd ones as the imaginary parts), by radix-4 stages in natural order, then
// split into the N/2 + 1 bins of the real spectrum. Spectra are kept as separate arrays of
// real and imaginary parts, so that the loops over them vectorise. The twiddles are worked
// out in double precision whatever the transform's type.
//
// The kernel (the row width of the vector code) is the signal primitives' selected FIR
// kernel at construction; every kernel gives the same bits.
#pragma once

#include <cstddef>
#include <memory>

template <typename T>
struct TRealFFTTables;

template <typename T>
class TBasicRealFFT {
 public:
  // size: a power of two, at least 2.
  explicit TBasicRealFFT(size_t size);
  ~TBasicRealFFT();
  TBasicRealFFT(TBasicRealFFT&&) noexcept;
  TBasicRealFFT& operator=(TBasicRealFFT&&) noexcept;

  size_t Size() const { return FSize; }
  size_t Bins() const { return FSize / 2 + 1; }

  // re[k] + i im[k] = sum over n of x[n] e^(-2 pi i n k / N), for k = 0 .. N/2.
  // x has Size() samples, re and im Bins() entries each; none may overlap.
  void Forward(const T* x, T* re, T* im);
  // N times the real signal with that spectrum, the bins above N/2 being the conjugates of
  // those below (the imaginary parts of bins 0 and N/2 are taken as 0). The factor N is left
  // for the caller to fold into whatever it multiplies the spectrum by.
  void InverseTimesSize(const T* re, const T* im, T* x);

 private:
  size_t FSize;
  std::unique_ptr<TRealFFTTables<T>> FTables;  // twiddles and work buffers
};

extern template class TBasicRealFFT<double>;
extern template class TBasicRealFFT<float>;

class TRealFFT : public TBasicRealFFT<double> {
 public:
  using TBasicRealFFT<double>::TBasicRealFFT;
};

class TRealFFTSingle : public TBasicRealFFT<float> {
 public:
  using TBasicRealFFT<float>::TBasicRealFFT;
};
