// Deep-notch benchmark: 16-bit stereo audio at 44.1 and 48 kHz through the deep band-stop as
// the program runs it, beside GStreamer's audiofirfilter on the same taps in the same run.
// Two bands at each rate: one narrow enough to need the cap (100 ms of taps, every tap in
// use) and the start-up band (1500-3500 Hz), whose design needs far fewer taps, centred in
// the cap's delay. For each: the filter's whole path (TALBandStop in deep-notch mode through
// its pins: conversion, one convolution per channel, History) and its engine alone (the
// single-precision convolution the filter uses for 16-bit sound, and the double-precision
// one beside it), against audiofirfilter with the design's taps in F64 and in F32 (FFT mode,
// which adds latency of its own). Rounds alternate between the subjects; the figures are
// medians. Then, at 44.1 kHz: the program's direct-form FIR as a floor, analysis taps
// attached, a slider dragged (one redesign per 25 ms at most) and the cost of a redesign.
// Prints figures and ratios only.
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchChain.h"
#include "bench/BenchPipeline.h"
#include "dsp/FFTConvolver.h"
#include "dsp/FIRResponse.h"
#include "dsp/IPPSPrimitives.h"
#include "dsp/LPIPPSLoader.h"
#include "filter/ALBandStop.h"
#include "filter/DeepNotchDesign.h"
#include "filter/FilterEngine.h"

namespace {

constexpr int kChannels = 2;
constexpr uint32_t kSeconds = 20;       // audio per run
constexpr uint32_t kDirectSeconds = 4;  // the direct form is slow: 4 s of it
constexpr int kRounds = 5;
constexpr uint32_t kBlock = 1152;       // what the MP3 decoder gives

using TClock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& fn) {
  const auto t0 = TClock::now();
  fn();
  return std::chrono::duration<double>(TClock::now() - t0).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

std::vector<int16_t> MakeAudio(uint32_t rate) {
  // A tone in the band, tones outside it and noise.
  std::mt19937 rng(2);
  std::normal_distribution<double> noise(0, 1200);
  const size_t frames = size_t(rate) * kSeconds;
  std::vector<int16_t> s(frames * kChannels);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    for (int ch = 0; ch < kChannels; ++ch) {
      const double v = 7000 * std::sin(2 * std::numbers::pi * 1050 * t) +
                       5000 * std::sin(2 * std::numbers::pi * (330 + 110 * ch) * t) +
                       4000 * std::sin(2 * std::numbers::pi * 6000 * t) + noise(rng);
      s[i * kChannels + ch] = static_cast<int16_t>(std::clamp(std::lround(v), -32767L, 32767L));
    }
  }
  return s;
}

// Clamped and rounded with ties to even as the filter does it, without a rounding
// instruction: adding 1.5 * 2^52 leaves no fraction, so the addition itself rounds.
int16_t ToSample(double y) {
  constexpr double kRounder = 6755399441055744.0;
  return static_cast<int16_t>(static_cast<int64_t>((std::clamp(y, -32767.0, 32767.0) + kRounder) - kRounder));
}

// One filter per channel, each filtering a block of doubles in place.
using TChannelFilter = std::function<void(int channel, double* x, size_t n)>;

// The filter's block loop: each channel of each block taken out as doubles, filtered, and
// stored back clamped and rounded (ties to even), in blocks of `block` frames.
double RunBlocks(const std::vector<int16_t>& audio, size_t frames, size_t block, const TChannelFilter& filter,
                 uint64_t& check) {
  std::vector<int16_t> out(audio.begin(), audio.begin() + static_cast<long>(frames * kChannels));
  std::vector<double> x(block);
  const double s = Seconds([&] {
    for (size_t at = 0; at < frames; at += block) {
      const size_t n = std::min(block, frames - at);
      int16_t* b = out.data() + at * kChannels;
      for (int ch = 0; ch < kChannels; ++ch) {
        for (size_t i = 0; i < n; ++i) x[i] = b[i * kChannels + ch];
        filter(ch, x.data(), n);
        for (size_t i = 0; i < n; ++i) b[i * kChannels + ch] = ToSample(x[i]);
      }
    }
  });
  check += static_cast<uint16_t>(out[frames]);
  return s;
}

// The engine of a kind, one per channel, on the filter's block loop.
double RunEngine(const std::vector<int16_t>& audio, TFilterEngineKind kind, const std::vector<double>& taps,
                 uint64_t& check) {
  std::vector<std::unique_ptr<TFilterEngine>> engines;
  for (int ch = 0; ch < kChannels; ++ch) engines.push_back(MakeFilterEngine(kind, taps));
  const size_t frames = audio.size() / kChannels;
  return RunBlocks(audio, kind == TFilterEngineKind::Direct ? std::min(frames, frames / kSeconds * kDirectSeconds)
                                                             : frames,
                   kBlock, [&](int ch, double* x, size_t n) { engines[size_t(ch)]->Process(x, x, n); }, check);
}

// GStreamer's FIR filter with the same kernel from appsrc to fakesink, blocks of 1152 frames.
double RunGStreamer(const std::vector<int16_t>& audio, const std::vector<double>& taps, const TBenchSamples& samples,
                    bool& ok) {
  return RunAppSrcPipeline(BenchAppSrc(samples) + " ! audiofirfilter name=fir ! fakesink sync=false", audio, kBlock,
                           300, ok,
                           [&](GstElement* pipeline) {
                             GstElement* fir = gst_bin_get_by_name(GST_BIN(pipeline), "fir");
                             G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                             GValueArray* kernel = g_value_array_new(static_cast<guint>(taps.size()));
                             for (double t : taps) {
                               GValue v = G_VALUE_INIT;
                               g_value_init(&v, G_TYPE_DOUBLE);
                               g_value_set_double(&v, t);
                               g_value_array_append(kernel, &v);
                               g_value_unset(&v);
                             }
                             g_object_set(fir, "kernel", kernel, nullptr);
                             g_value_array_free(kernel);
                             G_GNUC_END_IGNORE_DEPRECATIONS
                             gst_object_unref(fir);
                           },
                           samples);
}

enum class TPathRun { Steady, Taps, Drag };

struct TPathResult {
  double Seconds = 0;
  double LongestBlock = 0;  // seconds
  int Designs = 0;          // deep designs taken during the run
  size_t EngineTaps = 0;    // taps the filter uses
  TFilterEngineKind Engine = TFilterEngineKind::Direct;
};

// TALBandStop in deep mode between low and high, from a source component to a sink, in
// blocks of `block` frames.
TPathResult RunBandStop(const std::vector<int16_t>& audio, uint32_t rate, double low, double high, uint32_t block,
                        TPathRun run) {
  const auto format = MakePcmFormat(rate, 16, kChannels, DefaultChannelMask(kChannels));
  const size_t frames = audio.size() / kChannels;
  const auto blocks = MakeBlocks(audio, format, frames, block);
  TBenchChain chain;
  chain.Band->SetFreqLow(low);
  chain.Band->SetFreqHigh(high);
  chain.Band->SetDeepNotch(true);
  auto before = std::make_shared<TAudioTap>(), after = std::make_shared<TAudioTap>();
  std::vector<float> drained(8192);
  if (run == TPathRun::Taps) chain.Band->SetAnalysisTaps(before, after);
  chain.Source->OutputPin->Notify(MakeOperation<TOWStartWaveOperation>(format, double(rate), false));
  if (!chain.Band->IsLongDesign()) std::printf("warning: the deep design is not long\n");
  TPathResult r;
  r.EngineTaps = chain.Band->CurrentTaps().size();
  r.Engine = chain.Band->CurrentEngineKind();
  const double* tapsAt = chain.Band->CurrentTaps().data();
  r.Seconds = Seconds([&] {
    int i = 0;
    for (const auto& b : blocks) {
      const auto t0 = TClock::now();
      if (run == TPathRun::Drag) chain.Band->SetFreqLow(low + (++i % 2) * 5);
      chain.Source->OutputPin->SendBuffer(b);
      if (run == TPathRun::Taps) {
        Drain(*before, drained);
        Drain(*after, drained);
      }
      r.LongestBlock = std::max(r.LongestBlock, std::chrono::duration<double>(TClock::now() - t0).count());
      if (chain.Band->CurrentTaps().data() != tapsAt) ++r.Designs, tapsAt = chain.Band->CurrentTaps().data();
    }
  });
  if (chain.Sink->Frames != frames)
    std::printf("warning: %llu frames arrived\n", (unsigned long long)chain.Sink->Frames);
  return r;
}

// One deep redesign as the filter takes it while sound plays: the design, centred in the
// cap, one convolution per channel made and primed from 100 ms of input.
double DeepRedesignSeconds(const std::vector<int16_t>& audio, uint32_t rate) {
  constexpr int kDesigns = 20;
  std::vector<double> recent(DeepNotchMaxTaps(rate) - 1);
  for (size_t i = 0; i < recent.size(); ++i) recent[i] = audio[i * kChannels];
  TTransformCache transforms;  // as the filter keeps them for its designs
  std::vector<double> each;
  for (int round = 0; round < 3; ++round)
    each.push_back(Seconds([&] {
                     for (int i = 0; i < kDesigns; ++i) {
                       const auto d = DesignDeepNotch(1000 + i % 2, 1100, rate, 60, 0, &transforms);
                       const auto taps = CentredIn(d.Taps, DeepNotchMaxTaps(rate));
                       for (int ch = 0; ch < kChannels; ++ch) {
                         auto engine = MakeFilterEngine(TFilterEngineKind::FFTSingle, taps);
                         engine->Prime(recent.data(), recent.size());
                       }
                     }
                   }) /
                   kDesigns);
  return Median(each);
}

double RealTime(const std::vector<int16_t>& audio, uint32_t rate, double seconds) {
  return double(audio.size() / kChannels) / seconds / rate;
}

void Print(const char* what, double realTime) { std::printf("    %-64s %8.1f x real time\n", what, realTime); }

std::string PlanText(const std::vector<double>& taps) {
  const TFFTConvolverSingle probe(taps);
  std::string s = "head of " + std::to_string(probe.HeadLength()) + " taps";
  for (const auto& l : probe.Plan())
    s += ", " + std::to_string(l.Computed) + " of " + std::to_string(l.Partitions) + " pieces of " +
         std::to_string(l.Block);
  return s;
}

struct TBand {
  const char* Name;
  double Low, High;
};

// The figures of one band at one rate, medians of alternating rounds.
struct TBandFigures {
  double Path = 0, Single = 0, Double = 0, GstF64 = 0, GstF32 = 0;  // x real time
};

TBandFigures MeasureBand(const std::vector<int16_t>& audio, uint32_t rate, const TBand& band, uint64_t& check) {
  const auto design = DesignDeepNotch(band.Low, band.High, rate);
  const auto taps = CentredIn(design.Taps, DeepNotchMaxTaps(rate));
  std::printf("  %s: the design has %zu taps (%.1f dB over %.0f-%.0f Hz), centred in %zu; engine: %s\n", band.Name,
              design.Taps.size(), design.DepthDb, design.StopLow, design.StopHigh, taps.size(),
              PlanText(taps).c_str());
  std::vector<double> path, single, dbl, f64, f32;
  bool gstOk = true;
  for (int round = 0; round < kRounds; ++round) {
    const TPathResult r = RunBandStop(audio, rate, band.Low, band.High, kBlock, TPathRun::Steady);
    if (r.Engine != TFilterEngineKind::FFTSingle || r.EngineTaps != taps.size())
      std::printf("warning: the filter runs %zu taps, not in single precision\n", r.EngineTaps);
    path.push_back(RealTime(audio, rate, r.Seconds));
    single.push_back(RealTime(audio, rate, RunEngine(audio, TFilterEngineKind::FFTSingle, taps, check)));
    dbl.push_back(RealTime(audio, rate, RunEngine(audio, TFilterEngineKind::FFT, taps, check)));
    bool ok = false;
    f64.push_back(RealTime(audio, rate, RunGStreamer(audio, design.Taps, {rate, false}, ok)));
    gstOk = gstOk && ok;
    f32.push_back(RealTime(audio, rate, RunGStreamer(audio, design.Taps, {rate, true}, ok)));
    gstOk = gstOk && ok;
  }
  TBandFigures f{Median(path), Median(single), Median(dbl), gstOk ? Median(f64) : 0, gstOk ? Median(f32) : 0};
  Print("whole path (TALBandStop through its pins, blocks of 1152)", f.Path);
  std::printf("    %-64s %8.3f s\n", "  its CPU per minute of music", 60 / f.Path);
  Print("engine alone, single precision (what the filter runs)", f.Single);
  Print("engine alone, double precision (for deeper containers)", f.Double);
  if (gstOk) {
    Print(("audiofirfilter F64, the design's " + std::to_string(design.Taps.size()) + " taps").c_str(), f.GstF64);
    Print(("audiofirfilter F32, the design's " + std::to_string(design.Taps.size()) + " taps").c_str(), f.GstF32);
    std::printf("    ratio whole path / audiofirfilter F64: %.2f, / F32: %.2f; single / double precision: %.2f\n",
                f.Path / f.GstF64, f.Path / f.GstF32, f.Single / f.Double);
  } else {
    std::printf("    GStreamer audiofirfilter: pipeline did not finish\n");
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  LoadSignalPrimitives();
  std::printf("deep-notch benchmark: 16-bit stereo, %u s of audio per run, medians of %d alternating rounds, "
              "one thread, %s kernel\n",
              kSeconds, kRounds, ownipps::FIRKernelName(ownipps::BestFIRKernel()));
  const TBand bands[] = {{"the cap, 1000-1100 Hz", 1000, 1100}, {"the start-up band, 1500-3500 Hz", 1500, 3500}};
  uint64_t check = 0;
  struct TRow {
    uint32_t Rate;
    const char* Band;
    TBandFigures Figures;
  };
  std::vector<TRow> rows;
  for (uint32_t rate : {44100u, 48000u}) {
    std::printf(" %u Hz (added latency of the engine: %zu samples)\n", rate, TFFTConvolverSingle::AddedLatency());
    const auto audio = MakeAudio(rate);
    for (const auto& band : bands) rows.push_back({rate, band.Name, MeasureBand(audio, rate, band, check)});
  }
  std::printf(" the whole path against audiofirfilter on the same taps (target: at least 1.0 x F64; goal: 1.5 x):\n");
  for (const auto& r : rows)
    if (r.Figures.GstF64 > 0)
      std::printf("   %u Hz, %-34s F64 %.2f  F32 %.2f  %.3f s of CPU per minute  %s\n", r.Rate, r.Band,
                  r.Figures.Path / r.Figures.GstF64, r.Figures.Path / r.Figures.GstF32, 60 / r.Figures.Path,
                  r.Figures.Path >= 1.5 * r.Figures.GstF64  ? "goal met"
                  : r.Figures.Path >= r.Figures.GstF64      ? "target met"
                                                            : "not met");

  // The rest at 44.1 kHz, at the cap.
  constexpr uint32_t kRate = 44100;
  const auto audio = MakeAudio(kRate);
  const auto capTaps = DesignDeepNotch(1000, 1100, kRate).Taps;
  std::vector<double> direct, untapped, tapped;
  for (int round = 0; round < 3; ++round)
    direct.push_back(RealTime(audio, kRate, RunEngine(audio, TFilterEngineKind::Direct, capTaps, check)) *
                     kDirectSeconds / kSeconds);
  // Runs with and without taps alternate (a load elsewhere meets both alike).
  for (int i = 0; i < 2 * kRounds; ++i) {
    untapped.push_back(RunBandStop(audio, kRate, 1000, 1100, kBlock, TPathRun::Steady).Seconds);
    tapped.push_back(RunBandStop(audio, kRate, 1000, 1100, kBlock, TPathRun::Taps).Seconds);
  }
  const auto drag = RunBandStop(audio, kRate, 1000, 1100, kBlock, TPathRun::Drag);
  const double redesign = DeepRedesignSeconds(audio, kRate);
  const double blockSeconds = double(kBlock) / kRate;
  std::printf(" at 44100 Hz, the cap:\n");
  Print("the program's direct-form FIR (the floor), blocks of 1152", Median(direct));
  std::printf("    ratio whole path / direct form: %.1f\n", RealTime(audio, kRate, Median(untapped)) / Median(direct));
  Print("whole path with analysis taps attached (read each block)", RealTime(audio, kRate, Median(tapped)));
  std::printf("    cost of attached analysis taps: %+.1f %% of the path (goal: at most 5 %%)\n",
              (Median(tapped) / Median(untapped) - 1) * 100);
  Print("a slider move before every block (deep redesigns, paced)", RealTime(audio, kRate, drag.Seconds));
  std::printf("    one deep redesign (design, two convolutions made and primed): %.2f ms\n", redesign * 1e3);
  std::printf("    drag: %d redesigns in %u s (%.1f a second); longest block %.2f ms of a block's %.1f ms\n",
              drag.Designs, kSeconds, drag.Designs / double(kSeconds), drag.LongestBlock * 1e3, blockSeconds * 1e3);
  std::printf("  (check %llu)\n", static_cast<unsigned long long>(check));
  return 0;
}
