// The component rig of the tests: the parts a test puts around the component it tests.
//
//   TTestSource     a scripted upstream component: it announces a stream and sends blocks
//                   of tone, control operations and stops through a real audio source pin,
//                   asks who paces the chain, answers master pumps and records every
//                   operation that comes back upstream.
//   TTestSink       a recording downstream component: it records every operation that
//                   reaches its input pin (from any thread), each block with a copy of its
//                   bytes as they arrived, and can claim the pump request.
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
      {
        std::lock_guard<std::mutex> g(FUpstreamMutex);
        FUpstream.push_back(op);
      }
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

  // Every operation that came back upstream through the output pin, in order.
  std::vector<TOWOperationPtr> Upstream() const {
    std::lock_guard<std::mutex> g(FUpstreamMutex);
    return FUpstream;
  }

  TWaveFormatExtensible Format{};
  std::atomic<int> Pumps{0};
  std::function<void()> OnPump;

 private:
  std::unique_ptr<TALOWAudioSourcePin> FOutputPin;
  uint64_t FFramesMade = 0;
  mutable std::mutex FUpstreamMutex;
  std::vector<TOWOperationPtr> FUpstream;
};

struct TRecord {
  // "StartWave", "StartPump", "Buffer", "Stop", "EndStop", "EndOfStream", "Flush", "Pause", "Resume", "PumpRequest"
  std::string Kind;
  TOWOperationPtr Operation;
  TALAudioBufferPtr Buffer;
  TWaveFormatExtensible Format{};
  bool Paused = false;
};

// A block as it reached the sink: its bytes then, and its time stamp.
struct TReceived {
  std::vector<uint8_t> Bytes;
  TMLTimeStamp Stamp;
};

class TTestSink : public TLPComponent {
 public:
  TTestSink() {
    SetName("sink");
    InputPin = std::make_unique<TALOWAudioSinkPin>(this, "InputPin", [this](const TOWOperationPtr& op) { return Receive(op); });
    DefineChild("InputPin", InputPin.get());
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
    FReceived.clear();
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
  // Every operation received, in order.
  std::vector<TOWOperationPtr> Operations() const {
    std::lock_guard<std::mutex> g(FMutex);
    std::vector<TOWOperationPtr> ops;
    for (const auto& r : FRecords) ops.push_back(r.Operation);
    return ops;
  }
  // How many of the operations received are of type T.
  template <typename T>
  int Count() const {
    std::lock_guard<std::mutex> g(FMutex);
    int n = 0;
    for (const auto& r : FRecords) n += OperationIs<T>(r.Operation) ? 1 : 0;
    return n;
  }
  // The blocks received, each with its bytes as they arrived.
  std::vector<TReceived> Blocks() const {
    std::lock_guard<std::mutex> g(FMutex);
    std::vector<TReceived> b;
    for (size_t i = 0; i < FRecords.size(); ++i)
      if (FRecords[i].Buffer) b.push_back(FReceived[i]);
    return b;
  }
  // The bytes of every block received, one after the other.
  std::vector<uint8_t> AllBytes() const {
    std::lock_guard<std::mutex> g(FMutex);
    std::vector<uint8_t> all;
    for (const auto& b : FReceived) all.insert(all.end(), b.Bytes.begin(), b.Bytes.end());
    return all;
  }

 private:
  bool Receive(const TOWOperationPtr& op) {
    TRecord r;
    r.Operation = op;
    TReceived received;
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
      if (b->Buffer) {
        received.Bytes.assign(b->Buffer->Data(), b->Buffer->Data() + b->Buffer->ByteSize());
        received.Stamp = b->Buffer->TimeStamp();
      }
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
    FReceived.push_back(std::move(received));
    return false;
  }
  mutable std::mutex FMutex;
  std::vector<TRecord> FRecords;
  std::vector<TReceived> FReceived;  // one per record: a block as it arrived, else empty
};
