// The player tests' rig: a player connected to a recording sink (tests/common/ComponentRig),
// and the test media they play.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "framework/OWPins.h"
#include "tests/common/ComponentRig.h"
#include "player/ALDSAudioPlayer.h"
#include "tests/common/TestSupport.h"

// Test media, made once per test program.
inline std::string MediaPath(const std::string& name) {
  return (std::filesystem::path(testsupport::ScratchDir()) / name).string();
}
// A tone file of the given length, rate and channels, made by the tool that writes its kind.
inline std::string ToneFile(std::string (*make)(const std::string&, const testsupport::ToneSpec&), const std::string& name,
                            double seconds, int rate, int channels) {
  const std::string path = MediaPath(name);
  if (!std::filesystem::exists(path)) {
    testsupport::ToneSpec tones;
    tones.frequencies = {440.0};
    tones.seconds = seconds;
    tones.rate = rate;
    tones.channels = channels;
    make(path, tones);
  }
  return path;
}
inline std::string Mp3(const std::string& name, double seconds, int rate, int channels) {
  return ToneFile(&testsupport::MakeMp3, name, seconds, rate, channels);
}
inline std::string Wav(const std::string& name, double seconds, int rate, int channels) {
  return ToneFile(&testsupport::MakeWav, name, seconds, rate, channels);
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
