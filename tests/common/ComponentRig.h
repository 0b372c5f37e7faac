// The component rig of the tests: the parts a test puts around the component it tests.
//
//   TTestSource     a scripted upstream component: it announces a stream and sends blocks
//                   of tone, control operations and stops through a real audio source pin,
//                   asks who paces the chain and answers master pumps.
//   TTestSink       a recording downstream component: it records every operation that
//                   reaches its input pin (from any thread), can claim the pump request.
//   TOutputFixture  a gtest fixture with the output on the test run's sound server
//                   (default sink "bandstop_a") fed by a TTestSource; it skips without a
//                   server.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "framework/ALAudioBuffer.h"
#include "framework/LPComponent.h"
#include "framework/OWPins.h"
#include "framework/StreamFormat.h"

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
  std::shared_ptr<TOWPumpRequestOperation> RequestPump(uint8_t claimState = TOWPumpRequestOperation::ClaimOffered,
                                                       int32_t claimPriority = 0) {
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
      const double v = amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * frequency * double(FFramesMade + i) / rate);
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

struct TRecord {
  // "StartWave", "StartPump", "Buffer", "Stop", "EndStop", "EndOfStream", "Flush", "Pause", "Resume", "PumpRequest"
  std::string Kind;
  TALAudioBufferPtr Buffer;
  TWaveFormatExtensible Format{};
  bool Paused = false;
};

class TTestSink : public TLPComponent {
 public:
  TTestSink() {
    SetName("sink");
    InputPin = std::make_unique<TALOWAudioSinkPin>(this, "InputPin", [this](const TOWOperationPtr& op) { return Receive(op); });
  }
  ~TTestSink() override { InputPin.reset(); }
  std::string ClassName() const override { return "TTestSink"; }

  std::unique_ptr<TALOWAudioSinkPin> InputPin;
  std::atomic<bool> ClaimPump{false};

  std::vector<TRecord> Records() const {
    std::lock_guard<std::mutex> g(FMutex);
    return FRecords;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(FMutex);
    FRecords.clear();
  }
  size_t Count(const std::string& kind) const {
    std::lock_guard<std::mutex> g(FMutex);
    size_t n = 0;
    for (const auto& r : FRecords) n += r.Kind == kind;
    return n;
  }
  // Frames of all buffers received.
  uint64_t Frames() const {
    std::lock_guard<std::mutex> g(FMutex);
    uint64_t n = 0;
    for (const auto& r : FRecords)
      if (r.Buffer) n += r.Buffer->SampleCount();
    return n;
  }
  std::vector<std::string> Kinds() const {
    std::lock_guard<std::mutex> g(FMutex);
    std::vector<std::string> k;
    for (const auto& r : FRecords)
      if (k.empty() || r.Kind != "Buffer" || k.back() != "Buffer") k.push_back(r.Kind);
    return k;
  }
  std::vector<TALAudioBufferPtr> Buffers() const {
    std::lock_guard<std::mutex> g(FMutex);
    std::vector<TALAudioBufferPtr> b;
    for (const auto& r : FRecords)
      if (r.Buffer) b.push_back(r.Buffer);
    return b;
  }

 private:
  bool Receive(const TOWOperationPtr& op) {
    TRecord r;
    if (auto* req = OperationAs<TOWPumpRequestOperation>(op)) {
      r.Kind = "PumpRequest";
      if (ClaimPump) {
        req->Master = this;
        req->ClaimState = TOWPumpRequestOperation::ClaimClaimed;
      }
    } else if (auto* sw = OperationAs<TOWStartWaveOperation>(op)) {
      r.Kind = "StartWave";
      r.Format = sw->Format;
      r.Paused = sw->Paused;
    } else if (OperationIs<TOWStartPumpOperation>(op)) {
      r.Kind = "StartPump";
    } else if (auto* b = OperationAs<TOWSuppliedBufferOperation>(op)) {
      r.Kind = "Buffer";
      r.Buffer = b->Buffer;
    } else if (OperationIs<TOWEndOfStreamOperation>(op)) {
      r.Kind = "EndOfStream";
    } else if (OperationIs<TOWEndStopOperation>(op)) {
      r.Kind = "EndStop";
    } else if (OperationIs<TOWStopOperation>(op)) {
      r.Kind = "Stop";
    } else if (OperationIs<TOWFlushStreamOperation>(op)) {
      r.Kind = "Flush";
    } else if (OperationIs<TOWSLPauseOperation>(op)) {
      r.Kind = "Pause";
    } else if (OperationIs<TOWSLResumeOperation>(op)) {
      r.Kind = "Resume";
    } else {
      r.Kind = "Other";
    }
    std::lock_guard<std::mutex> g(FMutex);
    FRecords.push_back(std::move(r));
    return false;
  }
  mutable std::mutex FMutex;
  std::vector<TRecord> FRecords;
};
