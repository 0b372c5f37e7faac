// The Fourier transform of a real signal whose length is a power of two, in portable C++.
// A real signal of N samples is transformed as a complex one of N/2 samples (even samples as
// the real parts, odd ones as the imaginary parts), by radix-4 stages in natural order, then
// split into the N/2 + 1 bins of the real spectrum. Spectra are kept as separate arrays of
// real and imaginary parts, so that the loops over them vectorise.
//
// The kernel (the row width of the vector code) is the signal primitives' selected FIR
// kernel at construction; every kernel gives the same bits.
#pragma once

#include <cstddef>
#include <memory>

struct TRealFFTTables;

class TRealFFT {
 public:
  // size: a power of two, at least 2.
  explicit TRealFFT(size_t size);
  ~TRealFFT();
  TRealFFT(TRealFFT&&) noexcept;
  TRealFFT& operator=(TRealFFT&&) noexcept;

  size_t Size() const { return FSize; }
  size_t Bins() const { return FSize / 2 + 1; }

  // re[k] + i im[k] = sum over n of x[n] e^(-2 pi i n k / N), for k = 0 .. N/2.
  // x has Size() samples, re and im Bins() entries each; none may overlap.
  void Forward(const double* x, double* re, double* im);
  // N times the real signal with that spectrum, the bins above N/2 being the conjugates of
  // those below (the imaginary parts of bins 0 and N/2 are taken as 0). The factor N is left
  // for the caller to fold into whatever it multiplies the spectrum by.
  void InverseTimesSize(const double* re, const double* im, double* x);

 private:
  size_t FSize;
  std::unique_ptr<TRealFFTTables> FTables;  // twiddles and work buffers
};
