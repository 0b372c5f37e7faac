// Helpers for tests that need a real sound server: the private PulseAudio daemon that the
// test script starts (two null sinks "bandstop_a" and "bandstop_b" sharing the description
// "BandstopNull", the first one the default), its sinks, recording what reaches a sink from
// its monitor, and loading, unloading, killing and restarting for fault tests.
//
// Every helper talks to the server named by PULSE_SERVER. The test script also exports
//   BANDSTOP_PULSE_START  a command line that (re)starts its daemon the same way
//   BANDSTOP_PULSE_KILL   a command line that kills its daemon at once (SIGKILL)
// so that a test can take the server away and bring it back.
#pragma once

#include "tests/common/TestSupport.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// Runs a program with arguments (no shell), waits for it and returns its exit status
// (0 = success, -1 when it cannot be started, 128 + signal when a signal ended it).
// When out is given, it receives what the program printed on stdout.
int RunArgs(const std::vector<std::string>& argv, std::string* out = nullptr);

// True when the server answers `pactl info` now. Changes nothing.
bool PulseAnswers();

// True when PULSE_SERVER is set and the server answers. When it is set but the server does
// not answer and the test script exported BANDSTOP_PULSE_START, the daemon is started again
// first, so that a test which killed the server does not make the following ones skip.
// Tests that need sound call this and GTEST_SKIP when it is false.
bool PulseAvailable();

// True when the server is PipeWire speaking the PulseAudio protocol (pipewire-pulse). Some
// things differ there by design: a suspended null sink keeps consuming, and a stream whose
// last sink goes is moved to an automatic null sink instead of failing.
bool ServerIsPipeWire();

struct PulseSink {
  int index = -1;
  std::string name;         // e.g. "bandstop_a"
  std::string description;  // e.g. "BandstopNull"
  std::string monitor;      // the sink's monitor source, e.g. "bandstop_a.monitor"
  int ownerModule = -1;     // the module that made the sink (-1 when none)
};

// Every sink of the server, in the server's order (empty when it does not answer).
std::vector<PulseSink> PulseSinks();
// The name of the default sink ("" when unknown).
std::string DefaultSink();
// The monitor source of the named sink ("" when there is no such sink).
std::string MonitorOf(const std::string& sinkName);
// Makes the named sink the default one; true on success.
bool SetDefaultSink(const std::string& sinkName);
// Loads a null sink (44.1 kHz, 16-bit, stereo); returns its module index or -1.
int LoadNullSink(const std::string& sinkName, const std::string& description = "BandstopNull");
// Unloads a module by index; true on success.
bool UnloadModule(int module);
// Unloads the module that owns the named sink; true on success.
bool UnloadSink(const std::string& sinkName);

// Kills the test script's daemon at once (SIGKILL), as a crashing server would go.
// False when the script exported no kill command or the command failed.
bool KillPulse();
// Starts the test script's daemon again (a no-op when it is running) and waits until it
// answers. False when the script exported no start command or the daemon did not come up.
bool RestartPulse();

// Records one source (a sink's monitor) with parec into a 16-bit stereo 44.1 kHz WAV file.
// A null sink's monitor gives data only while something plays to the sink.
class Recorder {
 public:
  // wavPath: where Stop() writes the WAV file; raw data goes to wavPath + ".raw" meanwhile.
  Recorder(std::string source, std::string wavPath);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts parec and waits until the server lists its recording stream; false on failure
  // (the reason is in Error()).
  bool Start(int timeoutMs = 5000);
  // Stops parec (SIGTERM, then SIGKILL after two seconds), waits for it and writes the WAV
  // file. Safe to call twice.
  void Stop();
  bool Running() const { return pid_ > 0; }
  // Bytes recorded so far.
  size_t RecordedBytes() const;

  const std::string& WavPath() const { return wavPath_; }
  const std::string& Error() const { return error_; }
  // Stops if still running, then reads the WAV file.
  WavData Samples();

 private:
  std::string source_;
  std::string wavPath_;
  std::string rawPath_;
  std::string clientName_;
  std::string error_;
  pid_t pid_ = -1;
  bool written_ = false;
};

// The mean of all channels of a recording, scaled to [-1, 1).
std::vector<double> MonoSamples(const WavData& wav);
// The RMS level of a mono signal in dB relative to full scale amplitude (-400 for none).
double RmsDb(const std::vector<double>& mono);

}  // namespace testsupport
