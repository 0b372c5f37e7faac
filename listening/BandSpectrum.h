// The long-term spectrum of a track in 1/12-octave bands, and the analyser that measures it.
//
// Band i runs from 20 Hz * 2^(i/12) to 20 Hz * 2^((i+1)/12); the last band of a track ends at
// its Nyquist frequency. A band's figure is the track's mean power in it (mean square of
// full scale, averaged over the channels), so the bands add up to the power of the whole
// track from 20 Hz up: a sine of amplitude A in a band gives that band A^2 / 2.
//
// The analyser is a Welch average over the whole track: Hann-windowed FFTs with half a frame
// of overlap, each bin's power summed over every frame and channel, the bins shared out to the
// bands by how much of each bin's width lies in each band. Frames are about 0.7 s long, so
// that a bin (about 1.4 Hz) is narrower than most bands. The transforms are FFTW's, in
// single precision (their noise lies some 140 dB below the signal); the sums are doubles.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

constexpr double kLowestBandHz = 20;
constexpr int kBandsPerOctave = 12;

// The lower edge of band i.
double BandLowEdge(int band);
// The upper edge of band i in a track of the given rate (its Nyquist frequency caps the last).
double BandHighEdge(int band, double rate);
// How many bands a track of the given rate has (0 when its Nyquist frequency is 20 Hz or less).
int BandCount(double rate);

struct TTrackSpectrum {
  int SampleRate = 0;
  int Channels = 0;
  double Seconds = 0;  // the decoded length
  // The mean power in each band, BandCount(SampleRate) of them.
  std::vector<double> BandPower;
  // The highest band with content (-1 for a track of silence): above it the track is empty,
  // as an MP3 whose encoder cut everything above 16 kHz is.
  int HighestBand = -1;

  double TotalPower() const;
  // The upper edge of the track's sound: that of its highest band with content (0 for none).
  double SoundTopHz() const;
};

// A band has content when it holds at least this much of the track's power (-70 dB): far
// below any music that reaches there, above what an encoder's cut leaves of it (about
// -85 dB below the track in each band above the cut).
constexpr double kContentShare = 1e-7;

class TSpectrumAnalyser {
 public:
  TSpectrumAnalyser();
  ~TSpectrumAnalyser();
  TSpectrumAnalyser(const TSpectrumAnalyser&) = delete;
  TSpectrumAnalyser& operator=(const TSpectrumAnalyser&) = delete;

  // Forgets everything; what follows has this rate and channel count.
  void Start(int rate, int channels);
  // frames frames of interleaved samples.
  void Add(const float* samples, size_t frames);
  // The spectrum of everything added since Start (takes in the last partial frame).
  TTrackSpectrum Finish();

  // The FFT's length for a rate: the power of two that gives bins of at most 1.5 Hz.
  static size_t FrameSizeFor(int rate);

 private:
  void TransformFrame(const float* frame, size_t valid);
  void PushChannels();

  struct TState;
  std::unique_ptr<TState> S;
};
