// The filter benchmarks' chain: a source component whose output pin feeds the filter and a
// sink that counts what arrives.
#pragma once

#include <cstdint>
#include <memory>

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
