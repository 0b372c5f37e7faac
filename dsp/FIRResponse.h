// The magnitude response of a set of FIR taps: at one frequency, over a list of frequencies,
// densely over the whole band (by an FFT), its largest value over a range, and the depth at
// the centre of a stop band. Frequencies are in hertz for a stream of the given rate.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// The dB figure given for a response of exactly 0 (and anything below it).
constexpr double kResponseFloorDb = -300;

// |H(f)| = |sum over n of taps[n] e^(-2 pi i f n / rate)|.
double ResponseMagnitude(const std::vector<double>& taps, double freq, double rate);
// 20 log10 |H(f)|, at least kResponseFloorDb.
double ResponseDb(const std::vector<double>& taps, double freq, double rate);
std::vector<double> ResponseDb(const std::vector<double>& taps, const std::vector<double>& freqs, double rate);

class TRealFFT;

// Transforms kept for reuse by one user (not shared between threads): making a transform's
// tables costs several times as much as the transform, and a filter that redesigns while a
// slider moves asks for the same size again and again.
class TTransformCache {
 public:
  TTransformCache();
  ~TTransformCache();
  TTransformCache(const TTransformCache&) = delete;
  TTransformCache& operator=(const TTransformCache&) = delete;
  // The transform of `points` (a power of two), made at the first call for that size.
  TRealFFT& OfSize(size_t points);

 private:
  std::vector<std::unique_ptr<TRealFFT>> FMade;
};

struct TResponsePeak {
  double Freq = 0;
  double Magnitude = 0;
};

// The response of one tap set sampled densely over 0 .. rate / 2 by one FFT, with at least
// `perLobe` points in every rate / N (N taps), so that a peak found on it and refined
// between its neighbours is the true one to a few thousandths of a dB.
class TDenseResponse {
 public:
  // With a cache, the transform comes from it.
  TDenseResponse(const std::vector<double>& taps, double rate, size_t perLobe = 8, TTransformCache* cache = nullptr);

  // |H| at bin k, frequency k * BinWidth(), for k = 0 .. size - 1 (the last bin is rate / 2).
  const std::vector<double>& Magnitudes() const { return FMagnitudes; }
  double BinWidth() const { return FBinWidth; }
  // The largest |H| over [fromFreq, toFreq] (one frequency when they are equal): the largest
  // sampled points in the range and its ends, each refined between its neighbours.
  TResponsePeak Peak(double fromFreq, double toFreq) const;

 private:
  std::vector<double> FTaps;
  double FRate;
  bool FSymmetric;  // linear phase, odd count: the peak search sums a cosine series
  double FBinWidth;
  std::vector<double> FMagnitudes;
};

// How far the response lies below 0 dB at the middle of the band [low, high]: -ResponseDb
// there (at most -kResponseFloorDb).
double CentreDepthDb(const std::vector<double>& taps, double low, double high, double rate);
