// A windowed band-stop FIR filter between FreqLow and FreqHigh.
#pragma once

#include "filter/ALBandFilter.h"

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
  std::string ClassName() const override { return "TALBandStop"; }

 protected:
  void DesignTaps(TSLAReal& taps) override;
};

// Makes "TALBandStop" known to stored descriptions.
void RegisterFilterClasses();
