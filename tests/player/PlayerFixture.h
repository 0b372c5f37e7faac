// A small downstream component for the player tests: it records every operation that
// reaches its input pin, can claim the pump request and can send master-pump operations.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "framework/OWPins.h"
#include "player/ALDSAudioPlayer.h"
#include "tests/common/TestSupport.h"

struct TRecord {
  // "StartWave", "StartPump", "Buffer", "Stop", "EndStop", "EndOfStream", "Flush", "Pause", "Resume", "PumpRequest"
  std::string Kind;
  TALAudioBufferPtr Buffer;
  WAVEFORMATEXTENSIBLE Format{};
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
        req->ClaimState = 3;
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

// Test media, made once per test program.
inline std::string MediaPath(const std::string& name) {
  return (std::filesystem::path(testsupport::ScratchDir()) / name).string();
}
inline std::string Mp3(const std::string& name, double seconds, int rate, int channels) {
  const std::string path = MediaPath(name);
  if (!std::filesystem::exists(path)) {
    testsupport::ToneSpec tones;
    tones.frequencies = {440.0};
    tones.seconds = seconds;
    tones.rate = rate;
    tones.channels = channels;
    testsupport::MakeMp3(path, tones);
  }
  return path;
}
inline std::string Wav(const std::string& name, double seconds, int rate, int channels) {
  const std::string path = MediaPath(name);
  if (!std::filesystem::exists(path)) {
    testsupport::ToneSpec tones;
    tones.frequencies = {440.0};
    tones.seconds = seconds;
    tones.rate = rate;
    tones.channels = channels;
    testsupport::MakeWav(path, tones);
  }
  return path;
}

// A player connected to a test sink; the player goes first on destruction.
struct TPlayerRig {
  TLPComponentPtr<TTestSink> Sink = MakeComponent<TTestSink>();
  TLPComponentPtr<TALDSAudioPlayer> Player = MakeComponent<TALDSAudioPlayer>();
  TPlayerRig() {
    Player->SetName("player1");
    Player->OutputPin().Connect(Sink->InputPin.get());
    Player->Stop();
  }
  ~TPlayerRig() { Player.reset(); }
  void Play(const std::string& file) {
    Player->Stop();
    Player->SetFileName(file);
    Player->Start();
  }
  // Plays to the end (the end of the stream reaches the sink).
  bool WaitEnd(int timeoutMs) {
    return testsupport::PumpUntil([&] { return Sink->Count("EndOfStream") > 0; }, timeoutMs);
  }
};
