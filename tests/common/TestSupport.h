// Helpers shared by the test programs: event-loop pumping, scratch folders,
// shell commands and synthesized media files.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/CoreSupport.h"

namespace testsupport {

// Points the desktop's settings and data places (XDG_CONFIG_HOME, XDG_DATA_HOME) into this
// program's scratch folder, so that no test reads or writes the user's, and the programs a
// test starts inherit them (the cache stays: GStreamer keeps its plugin registry there).
// Call before the Qt application is made.
void UsePrivateDesktopPlaces();

// Runs the Qt event loop until pred() is true or timeoutMs passes; returns pred().
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs);
// Runs the Qt event loop for the given time.
void PumpFor(int ms);

// Runs a shell command; returns its exit status (0 = success).
int Run(const std::string& command);
// Runs a shell command and returns what it printed on stdout.
std::string RunCapture(const std::string& command);
// Quotes a string for the shell.
std::string ShellQuote(const std::string& s);

struct ToneSpec {
  std::vector<double> frequencies;  // Hz; each tone gets the same amplitude
  double seconds = 2.0;
  int rate = 44100;
  int channels = 2;
  double amplitude = 0.2;  // per tone, linear full scale
};

// Writes a 16-bit WAV with the given tones (sox). Returns the path.
std::string MakeWav(const std::string& path, const ToneSpec& tones);
// Writes an MP3 with the given tones (sox, then lame at 192 kbit/s). Returns the path.
std::string MakeMp3(const std::string& path, const ToneSpec& tones);

// Reads a 16-bit PCM WAV file (sox-compatible canonical header); returns interleaved samples.
struct WavData {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;
};
WavData ReadWav(const std::string& path);

// Level of one frequency in a mono signal (Goertzel), in dB relative to full scale amplitude.
double ToneLevelDb(const std::vector<double>& mono, int rate, double frequency);

}  // namespace testsupport
