// The filter benchmarks' chain: a source component whose output pin feeds the filter, a
// sink that counts what arrives, the stream cut into blocks beforehand, and analysis taps
// read as a view reads them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/AudioTap.h"
#include "filter/ALBandStop.h"
#include "framework/ALAudioBuffer.h"

#include "framework/LPComponent.h"
#include "framework/OWOperations.h"
#include "framework/OWPins.h"

class TBenchSource : public TLPComponent {
 public:
  TBenchSource() { OutputPin = std::make_unique<TALOWAudioSourcePin>(this, "OutputPin", nullptr); }
  ~TBenchSource() override { OutputPin.reset(); }
  std::unique_ptr<TALOWAudioSourcePin> OutputPin;
};

class TBenchSink : public TLPComponent {
 public:
  TBenchSink() {
    InputPin = std::make_unique<TALOWAudioSinkPin>(this, "InputPin", [this](const TOWOperationPtr& op) {
      if (auto* b = OperationAs<TOWSuppliedBufferOperation>(op)) {
        Frames += b->Buffer->SampleCount();
        Check += b->Buffer->Data()[0];
      }
      return false;
    });
  }
  ~TBenchSink() override { InputPin.reset(); }
  std::unique_ptr<TALOWAudioSinkPin> InputPin;
  uint64_t Frames = 0;
  uint64_t Check = 0;
};

// A source feeding a band stop feeding a sink, connected; taken down sink first.
struct TBenchChain {
  TLPComponentPtr<TBenchSource> Source = MakeComponent<TBenchSource>();
  TLPComponentPtr<TALBandStop> Band = MakeComponent<TALBandStop>();
  TLPComponentPtr<TBenchSink> Sink = MakeComponent<TBenchSink>();
  TBenchChain() {
    Source->OutputPin->Connect(Band->InputPin());
    Band->OutputPin()->Connect(Sink->InputPin.get());
  }
  ~TBenchChain() {
    Sink.reset();
    Band.reset();
  }
};

// Frames of interleaved 16-bit audio in blocks of `block` frames of the format.
inline std::vector<TALAudioBufferPtr> MakeBlocks(const std::vector<int16_t>& audio, const TWaveFormatExtensible& format,
                                                 size_t frames, uint32_t block) {
  const size_t channels = format.Format.nChannels;
  std::vector<TALAudioBufferPtr> blocks;
  for (size_t at = 0; at < frames; at += block) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, frames - at));
    auto b = TALAudioBuffer::Create(format, n);
    std::memcpy(b->WritableData(), audio.data() + at * channels, size_t(n) * channels * 2);
    blocks.push_back(b);
  }
  return blocks;
}

// Takes everything a tap holds.
inline void Drain(TAudioTap& tap, std::vector<float>& scratch) {
  while (tap.Read(scratch.data(), scratch.size()) > 0) {
  }
}
