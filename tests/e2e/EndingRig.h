// Pieces of the end-to-end tests that play files to their end: a file whose ending is known
// (a tone up to its last frame, fading out over its last 50 ms) and where the sound heard at
// the sink starts and ends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/WindowRig.h"

namespace endingrig {

namespace fs = std::filesystem;

using e2erig::kSinkRate;
constexpr double kSound = 0.003;   // above this a sample counts as sound (about -50 dB)
constexpr double kFadeSeconds = 0.05;

// A tone of the given amplitude up to the file's last frame, fading out (half a sine) over
// its last 50 ms, as an MP3.
inline void MakeEnding(const fs::path& path, double seconds, int rate, int channels, double frequency,
                       double amplitude) {
  using testsupport::Run;
  using testsupport::ShellQuote;
  const std::string wav = path.string() + ".wav";
  char synth[256];
  std::snprintf(synth, sizeof synth, " synth %g sine %g vol %g fade h 0 %g %g", seconds, frequency, amplitude, seconds,
                kFadeSeconds);
  ASSERT_EQ(Run("sox -n -q -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " +
                ShellQuote(wav) + synth),
            0);
  ASSERT_EQ(Run("lame --quiet -b 192 " + ShellQuote(wav) + " " + ShellQuote(path.string())), 0);
  fs::remove(wav);
}

// What reached the sink: where the sound starts and ends, and how loud its last 5 ms were.
struct THeard {
  size_t onset = 0, end = 0;
  double Seconds() const { return double(end - onset) / kSinkRate; }
  double endPeak = 0;
};

inline THeard Analyse(const std::vector<double>& mono) {
  THeard h;
  while (h.onset < mono.size() && std::abs(mono[h.onset]) <= kSound) ++h.onset;
  h.end = mono.size();
  while (h.end > h.onset && std::abs(mono[h.end - 1]) <= kSound) --h.end;
  for (size_t i = h.end > kSinkRate / 200 ? h.end - kSinkRate / 200 : 0; i < h.end; ++i)
    h.endPeak = std::max(h.endPeak, std::abs(mono[i]));
  return h;
}

using e2erig::TWindowTest;

}  // namespace endingrig
