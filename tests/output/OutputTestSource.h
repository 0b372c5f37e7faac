// A small upstream component for the output's tests: it announces a stream, sends blocks,
// control operations and stops through a real audio source pin, and answers master pumps.
#pragma once

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "framework/ALAudioBuffer.h"
#include "framework/LPComponent.h"
#include "framework/OWPins.h"

class TTestSource : public TLPComponent {
 public:
  TTestSource() {
    FOutputPin = std::make_unique<TALOWAudioSourcePin>(this, "OutputPin", [this](const TOWOperationPtr& op) {
      if (OperationIs<TOWMasterPumpOperation>(op)) {
        ++Pumps;
        if (OnPump) OnPump();
        return true;
      }
      return false;
    });
    DefineChild("OutputPin", FOutputPin.get());
  }
  ~TTestSource() override { FOutputPin.reset(); }
  std::string ClassName() const override { return "TTestSource"; }

  TALOWAudioSourcePin& OutputPin() { return *FOutputPin; }

  void Start(const TWaveFormatExtensible& format) {
    Format = format;
    FOutputPin->Notify(MakeOperation<TOWStartWaveOperation>(format, format.Format.nSamplesPerSec, false));
  }
  void Send(const TOWOperationPtr& op) { FOutputPin->Notify(op); }
  // A stop as the user's stop sends it.
  void Stop() { FOutputPin->Notify(MakeOperation<TOWEndStopOperation>()); }
  // The natural end of the stream.
  void End() { FOutputPin->Notify(MakeOperation<TOWEndOfStreamOperation>()); }
  // Asks who paces the chain; returns the request as the chain left it.
  std::shared_ptr<TOWPumpRequestOperation> RequestPump(uint8_t claimState = 2, int32_t claimPriority = 0) {
    auto r = MakeOperation<TOWPumpRequestOperation>();
    r->ClaimState = claimState;
    r->ClaimPriority = claimPriority;
    FOutputPin->Notify(r);
    return r;
  }

  // A block of a sine tone (amplitude in full scale), continuing the phase of earlier blocks.
  TALAudioBufferPtr ToneBlock(uint32_t frames, double frequency, double amplitude = 0.3) {
    auto b = TALAudioBuffer::Create(Format, frames);
    auto* s = reinterpret_cast<int16_t*>(b->WritableData());
    const uint16_t ch = Format.Format.nChannels;
    const double rate = Format.Format.nSamplesPerSec;
    for (uint32_t i = 0; i < frames; ++i) {
      const double v = amplitude * 32767.0 * std::sin(2.0 * M_PI * frequency * double(FFramesMade + i) / rate);
      for (uint16_t c = 0; c < ch; ++c) s[i * ch + c] = static_cast<int16_t>(std::lround(v));
    }
    FFramesMade += frames;
    return b;
  }
  bool SendBlock(const TALAudioBufferPtr& b) { return FOutputPin->SendBuffer(b); }
  // Sends `seconds` of tone at once, in blocks of `frames`.
  void SendTone(double seconds, double frequency, uint32_t frames = 1152) {
    const uint64_t total = static_cast<uint64_t>(seconds * Format.Format.nSamplesPerSec);
    for (uint64_t sent = 0; sent < total; sent += frames) SendBlock(ToneBlock(frames, frequency));
  }

  TWaveFormatExtensible Format{};
  std::atomic<int> Pumps{0};
  std::function<void()> OnPump;

 private:
  std::unique_ptr<TALOWAudioSourcePin> FOutputPin;
  uint64_t FFramesMade = 0;
};
