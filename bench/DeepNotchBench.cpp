// Deep-notch benchmark: 16-bit stereo 44.1 kHz audio through the deep band-stop at the cap
// (100 ms of taps) as the filter runs it block by block (samples to doubles, one partitioned
// FFT convolution per channel, clamp and round back), beside two floors on the same data in
// the same run: the program's direct-form FIR with the same taps, and GStreamer's
// audiofirfilter (FFT mode) with the same kernel. Then the filter's whole path: TALBandStop
// in deep-notch mode through its pins (conversion, the convolution per channel, History),
// steady, with analysis taps attached, and with a slider dragged (one redesign per 25 ms at
// most), with the longest block of the drag against a block's duration. Prints figures and
// ratios only.
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "bench/BenchChain.h"
#include "bench/BenchPipeline.h"
#include "dsp/FFTConvolver.h"
#include "dsp/FIRResponse.h"
#include "dsp/IPPSPrimitives.h"
#include "dsp/LPIPPSLoader.h"
#include "filter/ALBandStop.h"
#include "filter/DeepNotchDesign.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr int kChannels = 2;
constexpr size_t kFrames = kRate * 20;  // 20 s of audio per run
constexpr size_t kDirectFrames = kRate * 4;  // the direct form is slow: 4 s of it
constexpr int kRuns = 5;

using TClock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& fn) {
  const auto t0 = TClock::now();
  fn();
  return std::chrono::duration<double>(TClock::now() - t0).count();
}

double Best(int runs, const std::function<double()>& run) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, run());
  return best;
}

std::vector<int16_t> MakeAudio() {
  // A tone in the band, tones outside it and noise.
  std::mt19937 rng(2);
  std::normal_distribution<double> noise(0, 1200);
  std::vector<int16_t> s(kFrames * kChannels);
  for (size_t i = 0; i < kFrames; ++i) {
    const double t = double(i) / kRate;
    for (int ch = 0; ch < kChannels; ++ch) {
      const double v = 7000 * std::sin(2 * std::numbers::pi * 1050 * t) + 5000 * std::sin(2 * std::numbers::pi * (330 + 110 * ch) * t) +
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
double RunPath(const std::vector<int16_t>& audio, size_t frames, size_t block, const TChannelFilter& filter,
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

double RunDeep(const std::vector<int16_t>& audio, const std::vector<double>& taps, size_t block, uint64_t& check) {
  std::vector<std::unique_ptr<TFFTConvolver>> engines;
  for (int ch = 0; ch < kChannels; ++ch) engines.push_back(std::make_unique<TFFTConvolver>(taps));
  return RunPath(audio, kFrames, block,
                 [&](int ch, double* x, size_t n) { engines[size_t(ch)]->Process(x, x, n); }, check);
}

double RunDirect(const std::vector<int16_t>& audio, const std::vector<double>& taps, uint64_t& check) {
  std::vector<TIPPSFIRState64f*> states(kChannels, nullptr);
  for (auto& st : states) ownipps::FIRInitAlloc_64f(&st, taps.data(), static_cast<int>(taps.size()), nullptr);
  const double s = RunPath(audio, kDirectFrames, 1152,
                           [&](int ch, double* x, size_t n) {
                             ownipps::FIRBlock_64f(x, x, static_cast<int>(n), states[size_t(ch)]);
                           },
                           check);
  for (auto* st : states) ownipps::FIRFree_64f(st);
  return s;
}

// GStreamer's FIR filter with the same kernel on F64 from appsrc to fakesink, blocks of 1152 frames.
double RunGStreamer(const std::vector<int16_t>& audio, const std::vector<double>& taps, bool& ok) {
  return RunAppSrcPipeline(std::string(kBenchAppSrc) + " ! audiofirfilter name=fir ! fakesink sync=false", audio, 1152,
                           300, ok, [&](GstElement* pipeline) {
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
                           });
}

enum class TPathRun { Steady, Taps, Drag };

struct TPathResult {
  double Seconds = 0;
  double LongestBlock = 0;  // seconds
  int Designs = 0;          // deep designs taken during the run
};

// TALBandStop in deep mode, 1000-1100 Hz (the cap), from a source component to a sink, in
// blocks of `block` frames.
TPathResult RunBandStop(const std::vector<int16_t>& audio, uint32_t block, TPathRun run) {
  const auto format = MakePcmFormat(kRate, 16, kChannels, DefaultChannelMask(kChannels));
  const auto blocks = MakeBlocks(audio, format, kFrames, block);
  TBenchChain chain;
  chain.Band->SetFreqLow(1000);
  chain.Band->SetFreqHigh(1100);
  chain.Band->SetDeepNotch(true);
  auto before = std::make_shared<TAudioTap>(), after = std::make_shared<TAudioTap>();
  std::vector<float> drained(8192);
  if (run == TPathRun::Taps) chain.Band->SetAnalysisTaps(before, after);
  chain.Source->OutputPin->Notify(MakeOperation<TOWStartWaveOperation>(format, double(kRate), false));
  if (chain.Band->CurrentTaps().size() != DeepNotchMaxTaps(kRate) || !chain.Band->IsLongDesign())
    std::printf("warning: the deep design is not at the cap\n");
  TPathResult r;
  const double* tapsAt = chain.Band->CurrentTaps().data();
  r.Seconds = Seconds([&] {
    int i = 0;
    for (const auto& b : blocks) {
      const auto t0 = TClock::now();
      if (run == TPathRun::Drag) chain.Band->SetFreqLow(1000 + (++i % 2) * 5);
      chain.Source->OutputPin->SendBuffer(b);
      if (run == TPathRun::Taps) {
        Drain(*before, drained);
        Drain(*after, drained);
      }
      r.LongestBlock = std::max(r.LongestBlock, std::chrono::duration<double>(TClock::now() - t0).count());
      if (chain.Band->CurrentTaps().data() != tapsAt) ++r.Designs, tapsAt = chain.Band->CurrentTaps().data();
    }
  });
  if (chain.Sink->Frames != kFrames) std::printf("warning: %llu frames arrived\n", (unsigned long long)chain.Sink->Frames);
  return r;
}

TPathResult BestPath(int runs, const std::vector<int16_t>& audio, uint32_t block, TPathRun run) {
  TPathResult best;
  best.Seconds = 1e300;
  for (int i = 0; i < runs; ++i) {
    const TPathResult r = RunBandStop(audio, block, run);
    if (r.Seconds < best.Seconds) best = r;
  }
  return best;
}

// One deep redesign as the filter takes it while sound plays: the design, centred in the
// cap, one convolution per channel made and primed from 100 ms of input.
double DeepRedesignSeconds(const std::vector<int16_t>& audio) {
  constexpr int kDesigns = 20;
  std::vector<double> recent(DeepNotchMaxTaps(kRate) - 1);
  for (size_t i = 0; i < recent.size(); ++i) recent[i] = audio[i * kChannels];
  TTransformCache transforms;  // as the filter keeps them for its designs
  return Best(3, [&] {
           return Seconds([&] {
             for (int i = 0; i < kDesigns; ++i) {
               const auto d = DesignDeepNotch(1000 + i % 2, 1100, kRate, 60, 0, &transforms);
               const auto taps = CentredIn(d.Taps, DeepNotchMaxTaps(kRate));
               for (int ch = 0; ch < kChannels; ++ch) {
                 TFFTConvolver engine(taps);
                 engine.Prime(recent.data(), recent.size());
               }
             }
           });
         }) /
         kDesigns;
}

double RealTime(size_t frames, double seconds) { return double(frames) / seconds / kRate; }

void Print(const char* what, size_t frames, double seconds) {
  std::printf("  %-62s %8.1f x real time\n", what, RealTime(frames, seconds));
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  LoadSignalPrimitives();
  const auto audio = MakeAudio();
  // A band narrow enough to need the cap: 100 ms of taps.
  const auto design = DesignDeepNotch(1000, 1100, kRate);
  const auto& taps = design.Taps;
  const auto wide = DesignDeepNotch(1500, 3500, kRate);  // the start-up band, for comparison

  std::printf("deep-notch benchmark: 16-bit stereo %u Hz, %zu s of audio, best of %d runs, one thread\n", kRate,
              kFrames / kRate, kRuns);
  std::printf("  design 1000-1100 Hz: %zu taps (the cap), %.1f dB over %.1f-%.1f Hz; added latency %zu samples\n",
              taps.size(), design.DepthDb, design.StopLow, design.StopHigh, TFFTConvolver::AddedLatency());
  TFFTConvolver probe(taps);
  std::printf("  engine plan: head of %zu taps", probe.HeadLength());
  for (const auto& l : probe.Plan()) std::printf(", %zu x %zu", l.Partitions, l.Block);
  std::printf("\n");

  uint64_t check = 0;
  struct TKernelRun {
    ownipps::TFIRKernel Kernel;
    double Deep1152, Deep4410, DeepWide;
  };
  std::vector<TKernelRun> runs;
  for (auto k : {ownipps::TFIRKernel::Avx, ownipps::TFIRKernel::Portable}) {
    if (!ownipps::SelectFIRKernel(k)) continue;
    TKernelRun r{k, 0, 0, 0};
    r.Deep1152 = Best(kRuns, [&] { return RunDeep(audio, taps, 1152, check); });
    r.Deep4410 = Best(kRuns, [&] { return RunDeep(audio, taps, 4410, check); });
    r.DeepWide = Best(kRuns, [&] { return RunDeep(audio, wide.Taps, 1152, check); });
    runs.push_back(r);
  }
  ownipps::SelectFIRKernel(ownipps::BestFIRKernel());
  const double direct = Best(2, [&] { return RunDirect(audio, taps, check); });
  bool gstOk = true;
  const double gst = Best(3, [&] {
    bool ok = false;
    const double s = RunGStreamer(audio, taps, ok);
    gstOk = gstOk && ok;
    return s;
  });

  const double directX = RealTime(kDirectFrames, direct);
  const double gstX = gstOk ? RealTime(kFrames, gst) : 0;
  for (const auto& r : runs) {
    std::printf(" kernel: %s%s\n", ownipps::FIRKernelName(r.Kernel),
                r.Kernel == ownipps::BestFIRKernel() ? " (the one the program uses)" : "");
    Print("deep path at the cap, blocks of 1152 frames", kFrames, r.Deep1152);
    Print("deep path at the cap, blocks of 4410 frames", kFrames, r.Deep4410);
    std::printf("  %-62s %8.1f x real time\n",
                ("deep path, start-up band 1500-3500 Hz (" + std::to_string(wide.Taps.size()) + " taps), 1152")
                    .c_str(),
                RealTime(kFrames, r.DeepWide));
    std::printf("  ratio deep path (1152) / direct form: %.1f\n", RealTime(kFrames, r.Deep1152) / directX);
    if (gstOk) std::printf("  ratio deep path (1152) / audiofirfilter: %.2f\n", RealTime(kFrames, r.Deep1152) / gstX);
    const double worst = std::min(RealTime(kFrames, r.Deep1152), RealTime(kFrames, r.Deep4410));
    std::printf("  goal of 300 x real time at the cap: %s (%.0f x)\n", worst >= 300 ? "met" : "not met", worst);
  }
  // The filter's whole path, with the kernel the program uses.
  const auto path1152 = BestPath(kRuns, audio, 1152, TPathRun::Steady);
  const auto path4410 = BestPath(kRuns, audio, 4410, TPathRun::Steady);
  // Runs with and without taps alternate (a load elsewhere meets both alike); the best of each.
  double untapped = path1152.Seconds, tappedSeconds = 1e300;
  for (int i = 0; i < 3 * kRuns; ++i) {
    untapped = std::min(untapped, RunBandStop(audio, 1152, TPathRun::Steady).Seconds);
    tappedSeconds = std::min(tappedSeconds, RunBandStop(audio, 1152, TPathRun::Taps).Seconds);
  }
  const auto drag = BestPath(kRuns, audio, 1152, TPathRun::Drag);
  const double redesign = DeepRedesignSeconds(audio);
  const double blockSeconds = 1152.0 / kRate;
  std::printf(" TALBandStop in deep-notch mode through its pins (%s kernel):\n",
              ownipps::FIRKernelName(ownipps::BestFIRKernel()));
  Print("whole path at the cap, blocks of 1152 frames", kFrames, path1152.Seconds);
  Print("whole path at the cap, blocks of 4410 frames", kFrames, path4410.Seconds);
  Print("with analysis taps attached (read each block)", kFrames, tappedSeconds);
  Print("a slider move before every block (deep redesigns, paced)", kFrames, drag.Seconds);
  std::printf("  ratio whole path (1152) / direct form: %.1f\n", RealTime(kFrames, path1152.Seconds) / directX);
  if (gstOk)
    std::printf("  ratio whole path (1152) / audiofirfilter: %.2f\n", RealTime(kFrames, path1152.Seconds) / gstX);
  std::printf("  cost of attached analysis taps: %+.1f %% of the path (goal: at most 5 %%)\n",
              (tappedSeconds / untapped - 1) * 100);
  std::printf("  one deep redesign (design, two convolutions made and primed): %.2f ms\n", redesign * 1e3);
  std::printf("  drag: %d redesigns in %zu s (%.1f a second); longest block %.2f ms of a block's %.1f ms\n",
              drag.Designs, kFrames / kRate, drag.Designs / (double(kFrames) / kRate), drag.LongestBlock * 1e3,
              blockSeconds * 1e3);
  const double pathWorst = std::min(RealTime(kFrames, path1152.Seconds), RealTime(kFrames, path4410.Seconds));
  std::printf("  goal of 300 x real time for the whole path at the cap: %s (%.0f x)\n",
              pathWorst >= 300 ? "met" : "not met", pathWorst);
  std::printf(" floors (same taps):\n");
  Print("the program's direct-form FIR, blocks of 1152 frames", kDirectFrames, direct);
  if (gstOk)
    Print("GStreamer audiofirfilter (FFT mode, adds latency), F64", kFrames, gst);
  else
    std::printf("  GStreamer audiofirfilter: pipeline did not finish\n");
  std::printf("  (check %llu)\n", static_cast<unsigned long long>(check));
  return 0;
}
