// Media files for the analysis tests, made with sox and lame in the test's scratch folder
// (under wine by the host's tools, given the paths as the host sees them).
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

#include "tests/common/TestSupport.h"

namespace listeningtest {

// An MP3 encoded by lame with the given options from what sox makes with the given synth
// and effects ("synth 4 sine 2500", "synth 4 whitenoise sinc 200-8000").
inline std::string MakeSoxMp3(const std::string& path, int rate, int channels, const std::string& sox,
                              const std::string& lame = "-b 192") {
  using testsupport::HostPath;
  using testsupport::Run;
  using testsupport::ShellQuote;
  const std::string wav = path + ".src.wav";
  const std::string make = "sox -n -q -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " +
                           ShellQuote(HostPath(wav)) + " " + sox;
  if (Run(make) != 0) throw std::runtime_error("sox failed: " + make);
  const std::string encode =
      "lame --quiet " + lame + " " + ShellQuote(HostPath(wav)) + " " + ShellQuote(HostPath(path));
  if (Run(encode) != 0) throw std::runtime_error("lame failed: " + encode);
  std::remove(wav.c_str());
  return path;
}

// An MP3 of tones of one amplitude each (testsupport::MakeWav), encoded by lame with the
// given options.
inline std::string MakeToneMp3(const std::string& path, const testsupport::ToneSpec& tones,
                               const std::string& lame = "-b 192") {
  using testsupport::HostPath;
  using testsupport::Run;
  using testsupport::ShellQuote;
  const std::string wav = testsupport::MakeWav(path + ".src.wav", tones);
  const std::string encode =
      "lame --quiet " + lame + " " + ShellQuote(HostPath(wav)) + " " + ShellQuote(HostPath(path));
  if (Run(encode) != 0) throw std::runtime_error("lame failed: " + encode);
  std::remove(wav.c_str());
  return path;
}

}  // namespace listeningtest
