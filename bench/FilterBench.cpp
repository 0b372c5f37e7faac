// Filter benchmark: 16-bit stereo 44.1 kHz audio through TALBandStop's pins, beside two
// floors measured on the same data in the same run: a plain direct-form 41-tap loop and
// GStreamer's audiowsincband (band-reject, 41 taps, low latency, F64). Also what changes
// cost: a redesign with its fade (a slider move), a switch of Enabled with its ramp, and
// one design of the taps, and analysis taps attached (as a response view does). Prints
// figures only.
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "bench/BenchChain.h"
#include "bench/BenchPipeline.h"
#include "dsp/IPPSPrimitives.h"
#include "dsp/LPIPPSLoader.h"
#include "filter/ALBandStop.h"
#include "framework/OWPins.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr int kChannels = 2;
constexpr size_t kFrames = kRate * 20;  // 20 s of audio per run
constexpr int kRuns = 3;

using TClock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& fn) {
  const auto t0 = TClock::now();
  fn();
  return std::chrono::duration<double>(TClock::now() - t0).count();
}

double Best(const std::function<double()>& run) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) best = std::min(best, run());
  return best;
}

std::vector<int16_t> MakeAudio() {
  // Tones across the band plus noise, at a level that leaves headroom.
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0, 1500);
  std::vector<int16_t> s(kFrames * kChannels);
  for (size_t i = 0; i < kFrames; ++i)
    for (int ch = 0; ch < kChannels; ++ch) {
      const double t = double(i) / kRate;
      const double v = 6000 * std::sin(2 * std::numbers::pi * 440 * t) + 6000 * std::sin(2 * std::numbers::pi * (2500 + 300 * ch) * t) +
                       3000 * std::sin(2 * std::numbers::pi * 9000 * t) + noise(rng);
      s[i * kChannels + ch] = static_cast<int16_t>(std::clamp(std::lround(v), -32767L, 32767L));
    }
  return s;
}

// What happens before every block of a run.
enum class TChange { None, Slider, Switch, Disabled, Taps };

// Seconds for the whole stream through source -> band stop -> sink in blocks of `block` frames,
// with a change before every block: a new lower edge (a redesign and its fade), or a switch
// of Enabled (a ramp to or from the input).
double RunComponent(const std::vector<int16_t>& audio, uint32_t block, TChange change = TChange::None) {
  const auto format = MakePcmFormat(kRate, 16, kChannels, DefaultChannelMask(kChannels));
  const auto blocks = MakeBlocks(audio, format, kFrames, block);
  TBenchChain chain;
  if (change == TChange::Disabled) chain.Band->SetEnabled(false);
  // Analysis taps as a response view attaches them, drained after every block as a view
  // reads them (the reading is counted too).
  auto before = std::make_shared<TAudioTap>(), after = std::make_shared<TAudioTap>();
  std::vector<float> drained(8192);
  if (change == TChange::Taps) chain.Band->SetAnalysisTaps(before, after);
  chain.Source->OutputPin->Notify(MakeOperation<TOWStartWaveOperation>(format, double(kRate), false));
  const double s = Seconds([&] {
    int i = 0;
    for (const auto& b : blocks) {
      if (change == TChange::Slider) chain.Band->SetFreqLow(1500 + (++i % 2) * 10);
      if (change == TChange::Switch) chain.Band->SetEnabled(++i % 2 == 0);
      chain.Source->OutputPin->SendBuffer(b);
      if (change == TChange::Taps) {
        Drain(*before, drained);
        Drain(*after, drained);
      }
    }
  });
  if (chain.Sink->Frames != kFrames) std::printf("warning: %llu frames arrived\n", (unsigned long long)chain.Sink->Frames);
  return s;
}

// A plain direct-form loop with the same taps, conversion, clamp and rounding.
double RunPlainLoop(const std::vector<int16_t>& audio, const std::vector<double>& taps, uint64_t& check) {
  std::vector<int16_t> out(audio.size());
  const int n = static_cast<int>(taps.size());
  const double s = Seconds([&] {
    for (int ch = 0; ch < kChannels; ++ch)
      for (size_t i = 0; i < kFrames; ++i) {
        double y = 0;
        const int kmax = static_cast<int>(std::min<size_t>(n - 1, i));
        for (int k = 0; k <= kmax; ++k) y += taps[k] * audio[(i - k) * kChannels + ch];
        y = std::clamp(y, -32767.0, 32767.0);
        out[i * kChannels + ch] = static_cast<int16_t>(std::rint(y));
      }
  });
  check += static_cast<uint16_t>(out[kFrames]);
  return s;
}

// GStreamer's windowed-sinc band reject on F64 from appsrc to fakesink, blocks of 4410 frames.
double RunGStreamer(const std::vector<int16_t>& audio, bool& ok) {
  return RunAppSrcPipeline(BenchAppSrc({}) +
                               " ! audiowsincband mode=band-reject length=41 low-latency=true lower-frequency=1500 "
                               "upper-frequency=3500 ! fakesink sync=false",
                           audio, 4410, 120, ok);
}

void Print(const char* what, double seconds) {
  const double fps = kFrames / seconds;
  std::printf("  %-52s %12.0f frames/s  %8.1f x real time\n", what, fps, fps / kRate);
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  LoadSignalPrimitives();
  const auto audio = MakeAudio();
  std::vector<double> taps;
  DesignBandStop(taps, 41, TSLWindowType::wtHamming, 1500, 3500, kRate, 1);

  std::printf("filter benchmark: 16-bit stereo %u Hz, %zu s of audio, best of %d runs, one thread\n", kRate,
              kFrames / kRate, kRuns);
  std::printf("  primitives bound from a library: %zu of %zu\n", IPPSBinding().BoundNames().size(),
              IPPSPrimitiveNames().size());
  // The component's path with every FIR kernel this processor has; the best one runs in the program.
  struct TKernelRun {
    ownipps::TFIRKernel Kernel;
    double C1152, C4410;
  };
  std::vector<TKernelRun> runs;
  for (auto k : {ownipps::TFIRKernel::Portable, ownipps::TFIRKernel::Avx}) {
    if (!ownipps::SelectFIRKernel(k)) continue;
    TKernelRun r{k, 0, 0};
    r.C1152 = Best([&] { return RunComponent(audio, 1152); });
    r.C4410 = Best([&] { return RunComponent(audio, 4410); });
    runs.push_back(r);
  }
  ownipps::SelectFIRKernel(ownipps::BestFIRKernel());
  // Changes before every block of 1152 frames (26 ms), with the kernel the program uses.
  const double steady = Best([&] { return RunComponent(audio, 1152); });
  const double sliders = Best([&] { return RunComponent(audio, 1152, TChange::Slider); });
  const double switches = Best([&] { return RunComponent(audio, 1152, TChange::Switch); });
  const double disabled = Best([&] { return RunComponent(audio, 1152, TChange::Disabled); });
  // Small differences: runs with and without taps alternate, so that a load elsewhere on the
  // machine meets both alike; the best of each.
  double untapped = 1e300, tapped = 1e300;
  for (int i = 0; i < 15 * kRuns; ++i) {
    untapped = std::min(untapped, RunComponent(audio, 1152));
    tapped = std::min(tapped, RunComponent(audio, 1152, TChange::Taps));
  }
  const double blocks1152 = std::ceil(double(kFrames) / 1152);
  // One design of the taps: the default band, and one that is scaled by its peak (8 kHz,
  // stop band up to the Nyquist frequency).
  const auto designSeconds = [](double low, double high, double rate) {
    constexpr int kDesigns = 2000;
    std::vector<double> t;
    return Best([&] {
             return Seconds([&] {
               for (int i = 0; i < kDesigns; ++i) DesignBandStop(t, 41, TSLWindowType::wtHamming, low + i % 2, high, rate, 1);
             });
           }) /
           kDesigns;
  };
  const double designDefault = designSeconds(1500, 3500, kRate);
  const double designScaled = designSeconds(2000, 8000 * 0.49999, 8000);

  uint64_t check = 0;
  const double plain = Best([&] { return RunPlainLoop(audio, taps, check); });
  bool gstOk = true;
  const double gst = Best([&] {
    bool ok = false;
    const double s = RunGStreamer(audio, ok);
    gstOk = gstOk && ok;
    return s;
  });

  const bool external = IPPSBinding().IsBound("ippsFIROne_64f");
  for (const auto& r : runs) {
    std::printf(" FIR kernel: %s%s%s\n", ownipps::FIRKernelName(r.Kernel),
                r.Kernel == ownipps::BestFIRKernel() ? " (the one the program uses)" : "",
                external ? " (not used: the FIR comes from a library)" : "");
    Print("TALBandStop through its pins, blocks of 1152 frames", r.C1152);
    Print("TALBandStop through its pins, blocks of 4410 frames", r.C4410);
    std::printf("  ratio TALBandStop (1152) / plain loop: %.2f\n", plain / r.C1152);
    std::printf("  ratio TALBandStop (4410) / plain loop: %.2f\n", plain / r.C4410);
    if (gstOk) std::printf("  ratio TALBandStop (4410) / audiowsincband: %.2f\n", gst / r.C4410);
  }
  std::printf(" changes, blocks of 1152 frames (%s kernel):\n", ownipps::FIRKernelName(ownipps::BestFIRKernel()));
  Print("no change", steady);
  Print("a slider move before every block (redesign and fade)", sliders);
  Print("Enabled False: blocks pass, History kept", disabled);
  Print("Enabled switched before every block (ramp)", switches);
  Print("analysis taps attached (before and after, read each block)", tapped);
  std::printf("  cost of attached analysis taps: %+.1f %% of the path (goal: at most 5 %%)\n",
              (tapped / untapped - 1) * 100);
  std::printf("  one redesign with its 5 ms fade: %.1f us (%.2f %% of a block's 26 ms)\n",
              (sliders - steady) / blocks1152 * 1e6, (sliders - steady) / blocks1152 / (1152.0 / kRate) * 100);
  // Half the blocks of the switching run are filtered and half pass: the ramps cost the rest.
  const double perSwitch = (switches - (steady + disabled) / 2) / blocks1152;
  std::printf("  one switch of Enabled with its 5 ms ramp: %.1f us (%.2f %% of a block's 26 ms)\n", perSwitch * 1e6,
              perSwitch / (1152.0 / kRate) * 100);
  std::printf("  one design of 41 taps: %.1f us; one that is scaled by its peak: %.1f us\n", designDefault * 1e6,
              designScaled * 1e6);
  std::printf(" floors:\n");
  Print("plain direct-form 41-tap loop (floor)", plain);
  if (gstOk)
    Print("GStreamer audiowsincband band-reject 41 taps F64 (floor)", gst);
  else
    std::printf("  GStreamer audiowsincband: pipeline did not finish\n");
  for (const auto& r : runs) {
    const double worst = kFrames / std::max(r.C1152, r.C4410) / kRate;
    std::printf("  goal of 1000 x real time for the whole path, %s: %s (%.0f x)\n", ownipps::FIRKernelName(r.Kernel),
                worst >= 1000 ? "met" : "not met", worst);
  }
  std::printf("  (check %llu)\n", static_cast<unsigned long long>(check));
  return 0;
}
