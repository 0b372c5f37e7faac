/*
 * Controls the tests' sound server from outside, by running pactl and parec as child processes and
 * reading the text or samples they give back. Server queries and changes go through Pactl and
 * RunArgs without a shell, while the start and kill command lines from the environment go through
 * Run and its shell. Sink lookups ask the server again at each call, so they follow sinks that
 * come and go. A Recorder keeps a parec child between Start and Stop: raw samples gather in a
 * file, Stop turns them into a WAV, and Samples reads that back for MonoSamples and RmsDb to
 * measure.
 */
#include "tests/common/PulseRig.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

// The pointers lead into the strings of args, so args must stay alive and unchanged until the
// spawn call returns. The closing null marks the end of the list for the new program.
std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
  std::vector<char*> v;
  v.reserve(args.size() + 1);
  for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// Turns a waitpid status into one number the way shells do: exit code 3 stays 3, and an end by
// SIGKILL (9) gives 137.
int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for a child, retrying on EINTR; returns its status code as StatusOf does.
int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return StatusOf(status);
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Value after "Key:" on a line of pactl's long listing, or nullopt-like empty flag.
bool Field(const std::string& line, const std::string& key, std::string& value) {
  // The colon must follow the key directly: on "Monitor Source: x" the key "Monitor" fails,
  // because a space stands at position 7. When the result is false, value keeps what it held.
  std::string t = Trim(line);
  if (t.compare(0, key.size(), key) != 0 || t.size() <= key.size() || t[key.size()] != ':') return false;
  value = Trim(t.substr(key.size() + 1));
  return true;
}

int Pactl(const std::vector<std::string>& args, std::string* out = nullptr) {
  // A server that hangs would block pactl without end; timeout ends it after ten seconds, and the
  // nonzero status then counts as a failure.
  std::vector<std::string> argv{"timeout", "10", "pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunArgs(argv, out);
}

bool RunCommandLine(const char* envName) {
  const char* cmd = std::getenv(envName);
  if (!cmd || !*cmd) return false;
  // The command line comes from the test script, which quotes it for the shell.
  return Run(cmd) == 0;
}

void WriteWavHeader(std::ofstream& out, uint32_t dataBytes, int rate, int channels) {
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The size field counts what follows it: 4 bytes of "WAVE", 24 of the format chunk and 8 of the
  // data chunk's header, then the samples. The whole header is 44 bytes, which RecordedBytes
  // subtracts.
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(static_cast<uint16_t>(channels));
  u32(static_cast<uint32_t>(rate));
  // Bytes per second, then below bytes per frame: 44100 Hz in stereo gives 176400 and 4.
  u32(static_cast<uint32_t>(rate * channels * 2));
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(dataBytes);
}

// Both parec's arguments and the WAV header take the format from here, so the header matches the
// recorded bytes. The two bytes per sample are written out separately where they are used.
constexpr int kRate = 44100;
constexpr int kChannels = 2;

}  // namespace

int RunArgs(const std::vector<std::string>& argv, std::string* out) {
  if (argv.empty()) return -1;
  int pipefd[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out) {
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on its stdout
    // is the one that survives.
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&fa);
      return -1;
    }
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  auto args = ArgvOf(argv);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's copy of the write end has to go before the read loop, or read would wait for an
  // end of file that can't come.
  if (out) close(pipefd[1]);
  if (rc != 0) {
    if (out) close(pipefd[0]);
    return -1;
  }
  // Read to the end before waiting for the child: one that prints more than the pipe holds would
  // block in its write, and waiting first would then hang both.
  if (out) {
    out->clear();
    char buf[4096];
    for (;;) {
      ssize_t n = read(pipefd[0], buf, sizeof buf);
      if (n > 0) out->append(buf, static_cast<size_t>(n));
      else if (n < 0 && errno == EINTR) continue;
      else break;
    }
    close(pipefd[0]);
  }
  return WaitChild(pid);
}

bool PulseAnswers() {
  const char* server = std::getenv("PULSE_SERVER");
  // Without this variable pactl would look for the user's own server, which the tests must not
  // touch.
  if (!server || !*server) return false;
  return Pactl({"info"}) == 0;
}

bool PulseAvailable() {
  const char* server = std::getenv("PULSE_SERVER");
  if (!server || !*server) return false;
  if (PulseAnswers()) return true;
  return RestartPulse();
}

bool ServerIsPipeWire() {
  std::string text;
  if (Pactl({"info"}, &text) != 0) return false;
  std::istringstream in(text);
  std::string line, value;
  while (std::getline(in, line))
    if (Field(line, "Server Name", value)) return value.find("PipeWire") != std::string::npos;
  return false;
}

std::vector<PulseSink> PulseSinks() {
  std::vector<PulseSink> sinks;
  std::string text;
  if (Pactl({"list", "sinks"}, &text) != 0) return sinks;
  std::istringstream in(text);
  std::string line, value;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    // A line such as "Sink #3" opens a new entry with index 3, read from offset 6; the field lines
    // after it fill that last entry.
    if (t.rfind("Sink #", 0) == 0) {
      PulseSink s;
      s.index = std::atoi(t.c_str() + 6);
      sinks.push_back(s);
      continue;
    }
    // Text ahead of the first sink header belongs to no entry. Below, an owner of "n/a" is tested
    // by itself because atoi would make it 0, which can be a real module index.
    if (sinks.empty()) continue;
    PulseSink& s = sinks.back();
    if (Field(line, "Name", value)) s.name = value;
    else if (Field(line, "Description", value)) s.description = value;
    else if (Field(line, "Monitor Source", value)) s.monitor = value;
    else if (Field(line, "Owner Module", value)) s.ownerModule = value == "n/a" ? -1 : std::atoi(value.c_str());
  }
  return sinks;
}

std::string DefaultSink() {
  std::string text;
  if (Pactl({"info"}, &text) != 0) return "";
  std::istringstream in(text);
  std::string line, value;
  while (std::getline(in, line))
    if (Field(line, "Default Sink", value)) return value;
  return "";
}

std::string MonitorOf(const std::string& sinkName) {
  for (const auto& s : PulseSinks())
    if (s.name == sinkName) return s.monitor;
  return "";
}

bool SetDefaultSink(const std::string& sinkName) { return Pactl({"set-default-sink", sinkName}) == 0; }

int LoadNullSink(const std::string& sinkName, const std::string& description) {
  // Without rewinds, as the test daemon's own sinks: a stream then starts at once.
  // The property list is one double-quoted module argument, and the description one
  // single-quoted value inside it, so that spaces survive both parsers.
  std::string out;
  if (Pactl({"load-module", "module-null-sink", "sink_name=" + sinkName, "rate=44100", "format=s16le", "channels=2",
             "norewinds=1", "sink_properties=\"device.description='" + description + "'\""},
            &out) != 0)
    return -1;
  // On success pactl prints the new module's index; output that is empty or holds anything but
  // digits counts as a failure.
  out = Trim(out);
  if (out.empty() || out.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(out.c_str());
}

bool UnloadModule(int module) {
  // LoadNullSink's failure value and the owner of a sink without a module are both -1, so either
  // can be passed in and simply gives false.
  if (module < 0) return false;
  return Pactl({"unload-module", std::to_string(module)}) == 0;
}

bool UnloadSink(const std::string& sinkName) {
  for (const auto& s : PulseSinks())
    if (s.name == sinkName) return UnloadModule(s.ownerModule);
  return false;
}

bool KillPulse() { return RunCommandLine("BANDSTOP_PULSE_KILL"); }

// Asks PulseAnswers rather than PulseAvailable, which calls this method itself and would recurse
// while the server stays down.
bool RestartPulse() { return RunCommandLine("BANDSTOP_PULSE_START") && PulseAnswers(); }

// rawPath_ is built from the member wavPath_, since the parameter has been moved from by then.
// This relies on wavPath_ being declared before rawPath_.
Recorder::Recorder(std::string source, std::string wavPath)
    : source_(std::move(source)), wavPath_(std::move(wavPath)), rawPath_(wavPath_ + ".raw") {}

// Stopping here keeps parec from outliving its recorder, and still writes the WAV file.
Recorder::~Recorder() { Stop(); }

bool Recorder::Start(int timeoutMs) {
  if (pid_ > 0) return true;
  error_.clear();
  // Lets the next Stop write a WAV again; the spawn below truncates the raw file, so a restarted
  // recorder begins empty.
  written_ = false;
  // The counter is shared by all recorders of the process and the process id tells test programs
  // apart, so no two live recorders share a name.
  static std::atomic<int> serial{0};
  clientName_ = "bandstop-recorder-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  std::vector<std::string> argv{"parec",
                                "--raw",
                                "--format=s16le",
                                "--rate=" + std::to_string(kRate),
                                "--channels=" + std::to_string(kChannels),
                                "--latency-msec=20",
                                "--device=" + source_,
                                "--client-name=" + clientName_,
                                "--stream-name=" + clientName_};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, rawPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string logPath = wavPath_ + ".parec.log";
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto args = ArgvOf(argv);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    error_ = std::string("cannot start parec: ") + std::strerror(rc);
    return false;
  }
  pid_ = pid;
  // Ready when the server lists our recording stream (its client name is unique).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::string text;
    // The quotes are part of the search: without them the name ending in "-1" would also be found
    // inside one ending in "-12".
    if (Pactl({"list", "source-outputs"}, &text) == 0 && text.find("\"" + clientName_ + "\"") != std::string::npos)
      return true;
    int status = 0;
    // parec may end early, for example when the source doesn't exist. This call has then reaped
    // it, so pid_ is cleared to keep Stop from signalling a process id that may be reused.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream log(logPath);
      std::string msg((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      error_ = "parec ended with status " + std::to_string(StatusOf(status)) + ": " + Trim(msg);
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // Stop comes first because it can set error_ itself; the timeout is the reason to report.
      Stop();
      error_ = "parec did not start recording " + source_ + " within " + std::to_string(timeoutMs) + " ms";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Recorder::Stop() {
  if (pid_ > 0) {
    // parec ignores SIGINT when it is not interactive; SIGTERM ends it cleanly.
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int status = 0;
    bool reaped = false;
    while (std::chrono::steady_clock::now() < deadline) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      // An error other than EINTR means there is no child left to wait for, so that ends the wait
      // as well.
      if (r == pid_ || (r < 0 && errno != EINTR)) {
        reaped = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!reaped) {
      kill(pid_, SIGKILL);
      WaitChild(pid_);
    }
    pid_ = -1;
  }
  if (written_ || rawPath_.empty()) return;
  std::error_code ec;
  if (!std::filesystem::exists(rawPath_, ec)) return;
  std::ifstream raw(rawPath_, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  // A stop can cut a frame short: of 10 bytes, 10 % 4 = 2 are dropped and 8 remain.
  bytes.resize(bytes.size() - bytes.size() % (kChannels * 2));  // whole frames only
  std::ofstream out(wavPath_, std::ios::binary | std::ios::trunc);
  WriteWavHeader(out, static_cast<uint32_t>(bytes.size()), kRate, kChannels);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the last bytes, so the check below also sees a late write error. The raw file
  // is removed only after the WAV has been written whole.
  out.close();
  if (out) {
    written_ = true;
    std::filesystem::remove(rawPath_, ec);
  } else {
    error_ = "cannot write " + wavPath_;
  }
}

size_t Recorder::RecordedBytes() const {
  std::error_code ec;
  if (written_) {
    auto n = std::filesystem::file_size(wavPath_, ec);
    return ec ? 0 : static_cast<size_t>(n) - 44;
  }
  auto n = std::filesystem::file_size(rawPath_, ec);
  return ec ? 0 : static_cast<size_t>(n);
}

WavData Recorder::Samples() {
  Stop();
  return ReadWav(wavPath_);
}

std::vector<double> MonoSamples(const WavData& wav) {
  std::vector<double> mono;
  if (wav.channels <= 0) return mono;
  const size_t frames = wav.samples.size() / static_cast<size_t>(wav.channels);
  mono.resize(frames);
  for (size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (int c = 0; c < wav.channels; ++c) sum += wav.samples[f * wav.channels + c];
    // Dividing by 32768 maps the lowest sample, -32768, to exactly -1.
    mono[f] = sum / wav.channels / 32768.0;
  }
  return mono;
}

double RmsDb(const std::vector<double>& mono) {
  if (mono.empty()) return -400.0;
  double sum = 0;
  for (double v : mono) sum += v * v;
  // Scaled so that a full-scale sine reads 0 dB, like ToneLevelDb.
  double amp = std::sqrt(sum / mono.size()) * std::sqrt(2.0);
  // A full-scale sine has an RMS of about 0.707, which the factor brings to 1, or 0 dB. The floor
  // keeps silence at -400 dB, the same as an empty signal, instead of minus infinity.
  return 20.0 * std::log10(std::max(amp, 1e-20));
}

}  // namespace testsupport
