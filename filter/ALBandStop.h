// A windowed band-stop FIR filter between FreqLow and FreqHigh. The stored design (NumTaps,
// WindowType, Alpha) is the default; the deep-notch mode designs for 60 dB over the band
// instead, with up to about 100 ms of taps run by FFT.
#pragma once

#include <atomic>
#include <mutex>

#include <memory>

#include "filter/ALBandFilter.h"

class TTransformCache;

// Designs a band-stop filter of n taps (made odd) into taps: the ideal band-pass between the
// edges, windowed, spectrally inverted and divided by the magnitude of its alternating sum.
// Where that division would leave a gain above +0.2 dB anywhere from 0 Hz to the Nyquist
// frequency, the inverted taps are divided by the peak of their response instead, so no
// setting ever makes the sound louder.
void DesignBandStop(TSLAReal& taps, int n, TSLWindowType window, double freqLow, double freqHigh, double rate,
                    double alpha);
// Multiplies taps by the window of their length.
void ApplyWindow(TSLAReal& taps, TSLWindowType window, double alpha);

class TALBandStop : public TALBandFilter {
 public:
  explicit TALBandStop(TObject* owner = nullptr);
  ~TALBandStop() override;
  std::string ClassName() const override { return "TALBandStop"; }

  // Main thread. The change is taken at the next block like any redesign, faded; off
  // returns to the stored design.
  bool DeepNotch() const { return FDeepNotch.load(); }
  void SetDeepNotch(bool value);

  // Any thread: the taps in use and the band they were designed for; when no stream is being
  // filtered, the design the filter would use at 44100 Hz. Never blocks the audio thread.
  TFilterSnapshot Snapshot() const;
  // Any thread: the design the filter would use now for a stream of this rate, and the band
  // it really uses there; made on the calling thread, outside every lock. Its Serial is the
  // settings' version: it changes with the band, the mode or the stored design.
  TFilterSnapshot DesignAt(int rate) const;
  // Any thread: the version of the settings DesignAt designs from, without designing.
  uint64_t DesignVersion() const;

 protected:
  void DesignTaps(TSLAReal& taps) override;
  bool WantsLongDesign() const override { return FDeepNotch.load(); }
  bool DesignedLong() const override { return DesignedDeep; }
  void SettingsChanged() override;
  void DescribeDesign(TFilterSnapshot& snapshot) const override;

 private:
  struct TSettings {
    double FreqLow = 1500, FreqHigh = 3500, Alpha = 1;
    int32_t NumTaps = 41;
    TSLWindowType Window = TSLWindowType::wtHamming;
    bool Deep = false;
  };
  // The settings as they are now (under the write lock).
  TSettings CurrentSettings() const;
  // The taps for the settings at a rate, and the band really used.
  static void DesignFor(const TSettings& settings, double rate, TSLAReal& taps, double& low, double& high,
                        TTransformCache* transforms = nullptr);

  std::atomic<bool> FDeepNotch{false};
  // What the last DesignTaps used (audio thread, under the write lock).
  double DesignedLow = 0, DesignedHigh = 0;
  bool DesignedDeep = false;
  // The transforms the audio thread's deep designs reuse (under the write lock).
  std::unique_ptr<TTransformCache> DesignTransforms;
  // A copy of the settings for readers on other threads, and the design at 44100 Hz for
  // them, kept until the settings change.
  mutable std::mutex SettingsMutex;
  TSettings SettingsCopy;
  uint64_t SettingsVersion = 0;
  mutable TFilterSnapshot IdleDesign;
  mutable uint64_t IdleDesignVersion = UINT64_MAX;
};

// Makes "TALBandStop" known to stored descriptions.
void RegisterFilterClasses();
