// Pieces every end-to-end test shares: the real window opened on a folder of files made
// for the test, the default sink's monitor to record what it plays, where sound starts in a
// recording, and a file's unfiltered decode to hold the recording against.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/PulseRig.h"
#include "tests/common/TestSupport.h"
#include "tests/faults/FaultRig.h"

namespace e2erig {

namespace fs = std::filesystem;

constexpr int kSinkRate = 44100;  // the null sinks' rate, and the recorder's

// The first frame from `from` on that is not silence, or the size when there is none.
inline size_t Onset(const std::vector<double>& mono, size_t from = 0) {
  for (size_t i = from; i < mono.size(); ++i)
    if (std::abs(mono[i]) > 0.01) return i;
  return mono.size();
}

// The unfiltered decode of a file at the sink's rate, by GStreamer's own decoder, as mono;
// its WAV is kept beside the file.
inline std::vector<double> UnfilteredDecode(const fs::path& mp3) {
  using testsupport::ShellQuote;
  const fs::path wav = fs::path(mp3).replace_extension(".ref.wav");
  const int rc = testsupport::Run("gst-launch-1.0 -q filesrc location=" + ShellQuote(mp3.string()) +
                                  " ! decodebin ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=44100 ! "
                                  "wavenc ! filesink location=" + ShellQuote(wav.string()));
  EXPECT_EQ(rc, 0);
  return testsupport::MonoSamples(testsupport::ReadWav(wav.string()));
}

// The real window on a folder, and the default sink's monitor to record from.
class TWindowTest : public ::testing::Test {
 protected:
  void OpenWindow(const fs::path& folder) {
    window = std::make_unique<faults::Window>(folder);
    ASSERT_TRUE(window->exposed);
    form = window->form.get();
    monitor = testsupport::MonitorOf(testsupport::DefaultSink());
    ASSERT_FALSE(monitor.empty());
  }
  void TearDown() override { window.reset(); }

  void DoubleClick(const std::string& name) { ASSERT_TRUE(window->DoubleClick(name)) << name << " is not listed"; }
  // The player has reached the end of its file and the output has nothing left to play.
  bool ChainIdle() const { return !form->player1->Playing() && !form->ALDSAudioOut1->StreamActive(); }
  // Frames the recorder has taken so far (16-bit stereo).
  static size_t Frames(const testsupport::Recorder& rec) { return rec.RecordedBytes() / 4; }

  std::unique_ptr<faults::Window> window;
  TForm1* form = nullptr;
  std::string monitor;
};

}  // namespace e2erig
