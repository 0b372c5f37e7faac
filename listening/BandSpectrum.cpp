#include "listening/BandSpectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxBinHz = 1.5;

// FFTW's plans, one per size for the whole process, destroyed at its end. Making a plan is
// not thread-safe, so it is made under a lock; running one on arrays of its own (as every
// analyser does) is.
class TPlans {
 public:
  ~TPlans() {
    for (auto& [size, plan] : FPlans) fftwf_destroy_plan(plan);
  }
  fftwf_plan OfSize(size_t size) {
    std::lock_guard<std::mutex> g(FMutex);
    fftwf_plan& plan = FPlans[size];
    if (!plan) {
      float* in = fftwf_alloc_real(size);
      fftwf_complex* out = fftwf_alloc_complex(size / 2 + 1);
      plan = fftwf_plan_dft_r2c_1d(static_cast<int>(size), in, out, FFTW_ESTIMATE);
      fftwf_free(out);
      fftwf_free(in);
    }
    return plan;
  }

 private:
  std::mutex FMutex;
  std::map<size_t, fftwf_plan> FPlans;
};

fftwf_plan PlanOfSize(size_t size) {
  static TPlans plans;
  return plans.OfSize(size);
}

// An array from FFTW's allocator, aligned as its plans expect.
template <typename T>
struct TFFTWArray {
  T* Data = nullptr;
  void Resize(size_t count) {
    Free();
    Data = static_cast<T*>(fftwf_malloc(sizeof(T) * count));
  }
  void Free() {
    if (Data) fftwf_free(Data);
    Data = nullptr;
  }
  ~TFFTWArray() { Free(); }
};

}  // namespace

double BandLowEdge(int band) { return kLowestBandHz * std::exp2(double(band) / kBandsPerOctave); }

double BandHighEdge(int band, double rate) { return std::min(BandLowEdge(band + 1), rate / 2); }

int BandCount(double rate) {
  const double nyquist = rate / 2;
  int count = 0;
  while (BandLowEdge(count) < nyquist) ++count;
  return count;
}

double TTrackSpectrum::TotalPower() const {
  double total = 0;
  for (double p : BandPower) total += p;
  return total;
}

double TTrackSpectrum::SoundTopHz() const {
  return HighestBand >= 0 ? BandHighEdge(HighestBand, SampleRate) : 0;
}

struct TSpectrumAnalyser::TState {
  int Rate = 0;
  int Channels = 0;
  size_t Size = 0;  // the FFT's length
  fftwf_plan Plan = nullptr;
  std::vector<float> Window;
  std::vector<std::vector<float>> Pending;  // per channel: the next frame's samples
  size_t Fill = 0;                           // how many of them there are
  uint64_t FramesAdded = 0;
  uint64_t Transforms = 0;                   // frames transformed (per channel)
  TFFTWArray<float> Work;
  TFFTWArray<fftwf_complex> Spectrum;
  std::vector<double> BinPower;  // |X[k]|^2 summed over frames and channels
  double WeightSum = 0;          // sum over the same frames of the window's squares
  double FullWeight = 0;         // the squares of the whole window
};

TSpectrumAnalyser::TSpectrumAnalyser() : S(std::make_unique<TState>()) {}

TSpectrumAnalyser::~TSpectrumAnalyser() = default;

size_t TSpectrumAnalyser::FrameSizeFor(int rate) {
  size_t size = 256;
  while (double(rate) / double(size) > kMaxBinHz) size *= 2;
  return size;
}

void TSpectrumAnalyser::Start(int rate, int channels) {
  TState& s = *S;
  s.Rate = rate;
  s.Channels = std::max(channels, 0);
  s.Fill = 0;
  s.FramesAdded = 0;
  s.Transforms = 0;
  s.WeightSum = 0;
  if (rate <= 0 || s.Channels == 0) return;
  const size_t size = FrameSizeFor(rate);
  if (size != s.Size || !s.Plan) {
    s.Size = size;
    s.Plan = PlanOfSize(size);
    s.Window.resize(size);
    for (size_t n = 0; n < size; ++n)
      s.Window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * double(n) / double(size)));
    s.Work.Resize(size);
    s.Spectrum.Resize(size / 2 + 1);
    s.FullWeight = 0;
    for (float w : s.Window) s.FullWeight += double(w) * w;
  }
  s.Pending.assign(size_t(s.Channels), std::vector<float>(size, 0.0f));
  s.BinPower.assign(size / 2 + 1, 0.0);
}

void TSpectrumAnalyser::TransformFrame(const float* frame, size_t valid) {
  TState& s = *S;
  float* work = s.Work.Data;
  const float* window = s.Window.data();
  for (size_t n = 0; n < valid; ++n) work[n] = frame[n] * window[n];
  std::fill(work + valid, work + s.Size, 0.0f);
  fftwf_execute_dft_r2c(s.Plan, work, s.Spectrum.Data);
  double* power = s.BinPower.data();
  const fftwf_complex* x = s.Spectrum.Data;
  const size_t bins = s.BinPower.size();
  for (size_t k = 0; k < bins; ++k) power[k] += double(x[k][0]) * x[k][0] + double(x[k][1]) * x[k][1];
  if (valid == s.Size) {
    s.WeightSum += s.FullWeight;
    return;
  }
  double weight = 0;
  for (size_t n = 0; n < valid; ++n) weight += double(window[n]) * window[n];
  s.WeightSum += weight;
}

// A full frame in every channel: transformed, then its second half kept as the next frame's
// first half.
void TSpectrumAnalyser::PushChannels() {
  TState& s = *S;
  const size_t hop = s.Size / 2;
  for (std::vector<float>& channel : s.Pending) {
    TransformFrame(channel.data(), s.Size);
    std::copy(channel.begin() + static_cast<long>(hop), channel.end(), channel.begin());
  }
  ++s.Transforms;
  s.Fill = hop;
}

void TSpectrumAnalyser::Add(const float* samples, size_t frames) {
  TState& s = *S;
  if (!s.Plan || s.Channels == 0) return;
  const size_t channels = size_t(s.Channels);
  s.FramesAdded += frames;
  while (frames > 0) {
    const size_t take = std::min(frames, s.Size - s.Fill);
    for (size_t c = 0; c < channels; ++c) {
      float* to = s.Pending[c].data() + s.Fill;
      const float* from = samples + c;
      for (size_t i = 0; i < take; ++i) to[i] = from[i * channels];
    }
    samples += take * channels;
    frames -= take;
    s.Fill += take;
    if (s.Fill == s.Size) PushChannels();
  }
}

TTrackSpectrum TSpectrumAnalyser::Finish() {
  TState& s = *S;
  TTrackSpectrum result;
  result.SampleRate = s.Rate;
  result.Channels = s.Channels;
  if (s.Rate <= 0 || !s.Plan) return result;
  result.Seconds = double(s.FramesAdded) / double(s.Rate);
  // What came after the last frame's first half, zero-padded: its window weight counts only
  // the samples it has.
  const size_t hop = s.Size / 2;
  if (s.Fill > (s.Transforms > 0 ? hop : 0))
    for (std::vector<float>& channel : s.Pending) TransformFrame(channel.data(), s.Fill);

  const int bands = BandCount(s.Rate);
  result.BandPower.assign(size_t(bands), 0.0);
  if (s.WeightSum <= 0 || bands == 0) return result;
  // One-sided power per bin, so that all bins add up to the mean square (Parseval).
  const double scale = 1.0 / (double(s.Size) * s.WeightSum);
  const double binWidth = double(s.Rate) / double(s.Size);
  const double nyquist = s.Rate / 2.0;
  const size_t last = s.BinPower.size() - 1;
  int band = 0;
  for (size_t k = 1; k <= last && band < bands; ++k) {
    const double lo = (double(k) - 0.5) * binWidth;
    const double hi = std::min((double(k) + 0.5) * binWidth, nyquist);
    if (hi <= kLowestBandHz) continue;
    const double power = s.BinPower[k] * scale * (k == last ? 1.0 : 2.0);
    // The bin's power goes to the bands its width overlaps, in proportion.
    while (band < bands) {
      const double bandLo = BandLowEdge(band);
      const double bandHi = BandHighEdge(band, s.Rate);
      const double overlap = std::min(hi, bandHi) - std::max(lo, bandLo);
      if (overlap > 0) result.BandPower[size_t(band)] += power * overlap / (hi - lo);
      if (bandHi >= hi) break;  // the bin's remainder lies in this band or beyond
      ++band;
    }
  }
  // The part of the first bins below 20 Hz belongs to no band.
  const double total = result.TotalPower();
  for (int b = bands - 1; b >= 0 && total > 0; --b)
    if (result.BandPower[size_t(b)] >= kContentShare * total) {
      result.HighestBand = b;
      break;
    }
  return result;
}
