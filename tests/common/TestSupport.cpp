#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <stdexcept>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace testsupport {

void UsePrivateDesktopPlaces() {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(ScratchDir()) / "desktop-places";
  for (const char* place : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    const fs::path dir = base / place;
    fs::create_directories(dir);
    qputenv(place, QByteArray::fromStdString(dir.string()));
  }
}


bool PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() >= timeoutMs) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

#if defined(_WIN32)
namespace {
// wine's own calls between its drives and the host's file names; both answer in memory of the
// process heap. Absent on a real Windows, which has no host shell.
using TUnixFileName = char* (*)(const wchar_t*);
using TDosFileName = wchar_t* (*)(const char*);

template <typename T>
T WineCall(const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

std::wstring Wide(const std::string& utf8) {
  std::wstring w(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), static_cast<int>(w.size()));
  return w;
}

// One argument of a Windows command line, quoted so that the usual parsing gives it back.
std::wstring QuoteArgument(const std::wstring& arg) {
  std::wstring r = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    r.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    r += c;
  }
  r.append(2 * slashes, L'\\');
  return r + L"\"";
}

// wine starts a host program from a Windows one, but its handle neither waits for the end
// nor gives the status: the shell leaves the status in a file, which is waited for.
int RunHostShell(const std::string& command, std::string* out) {
  static const auto dosName = WineCall<TDosFileName>("wine_get_dos_file_name");
  if (!dosName || !WineCall<TUnixFileName>("wine_get_unix_file_name")) {
    std::fprintf(stderr, "no host shell for: %s (the tests start host tools under wine only)\n", command.c_str());
    return -1;
  }
  static std::atomic<int> counter{0};
  const std::filesystem::path base = std::filesystem::path(ScratchDir()) /
      ("host-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
  const std::string status = base.string() + ".status", output = base.string() + ".out";
  const std::string script = "PATH=/usr/local/bin:/usr/bin:/bin; export PATH; (" + command + ") </dev/null" +
                             (out ? " >" + ShellQuote(HostPath(output)) : "") + "; echo $? >" +
                             ShellQuote(HostPath(status) + ".part") + "; mv " + ShellQuote(HostPath(status) + ".part") +
                             " " + ShellQuote(HostPath(status));
  wchar_t* shell = dosName("/bin/sh");
  if (!shell) return -1;
  const std::wstring shellPath = shell;
  HeapFree(GetProcessHeap(), 0, shell);
  std::wstring line = L"sh -c " + QuoteArgument(Wide(script));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(shellPath.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  std::error_code ec;
  while (!std::filesystem::exists(status, ec)) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    Sleep(10);
  }
  int rc = -1;
  std::ifstream(status) >> rc;
  std::filesystem::remove(status, ec);
  if (out) {
    std::ifstream in(output, std::ios::binary);
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    in.close();
    std::filesystem::remove(output, ec);
  }
  return rc;
}
}  // namespace

std::string HostPath(const std::string& path) {
  static const auto unixName = WineCall<TUnixFileName>("wine_get_unix_file_name");
  if (!unixName) return path;
  char* name = unixName(Wide(path).c_str());
  if (!name) return path;
  std::string r = name;
  HeapFree(GetProcessHeap(), 0, name);
  return r;
}

int Run(const std::string& command) { return RunHostShell(command, nullptr); }

std::string RunCapture(const std::string& command) {
  std::string out;
  RunHostShell(command, &out);
  return out;
}
#else
std::string HostPath(const std::string& path) { return path; }

int Run(const std::string& command) {
  int rc = std::system(command.c_str());
  if (rc == -1) return -1;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
}

std::string RunCapture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}
#endif

std::string ShellQuote(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'') r += "'\\''";
    else r += c;
  }
  return r + "'";
}

std::string MakeWav(const std::string& path, const ToneSpec& tones) {
  // Each tone is synthesized into its own file and the files are mixed, so that every tone has
  // the same amplitude in every channel (one synth with several sines would give one per channel).
  auto synth = [&](const std::string& out, double f) {
    std::string c = "sox -n -q -r " + std::to_string(tones.rate) + " -c " + std::to_string(tones.channels) +
                    " -b 16 " + ShellQuote(HostPath(out)) + " synth " + std::to_string(tones.seconds) + " sine " +
                    std::to_string(f) + " vol " + std::to_string(tones.amplitude);
    if (Run(c) != 0) throw std::runtime_error("sox failed: " + c);
  };
  if (tones.frequencies.size() == 1) {
    synth(path, tones.frequencies[0]);
    return path;
  }
  std::string parts;
  for (size_t i = 0; i < tones.frequencies.size(); ++i) {
    std::string part = path + ".part" + std::to_string(i) + ".wav";
    synth(part, tones.frequencies[i]);
    parts += " " + ShellQuote(HostPath(part));
  }
  // -m divides by the number of inputs; vol N undoes that.
  std::string cmd = "sox -q -m" + parts + " " + ShellQuote(HostPath(path)) + " vol " + std::to_string(tones.frequencies.size());
  if (Run(cmd) != 0) throw std::runtime_error("sox failed: " + cmd);
  for (size_t i = 0; i < tones.frequencies.size(); ++i)
    std::filesystem::remove(path + ".part" + std::to_string(i) + ".wav");
  return path;
}

std::string MakeMp3(const std::string& path, const ToneSpec& tones) {
  std::string wav = path + ".src.wav";
  MakeWav(wav, tones);
  std::string cmd = "lame --quiet -b 192 " + ShellQuote(HostPath(wav)) + " " + ShellQuote(HostPath(path));
  if (Run(cmd) != 0) throw std::runtime_error("lame failed: " + cmd);
  std::filesystem::remove(wav);
  return path;
}

WavData ReadWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t o) { uint32_t v; std::memcpy(&v, bytes.data() + o, 4); return v; };
  auto u16 = [&](size_t o) { uint16_t v; std::memcpy(&v, bytes.data() + o, 2); return v; };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) throw std::runtime_error("not a WAV: " + path);
  WavData w;
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    uint32_t size = u32(pos + 4);
    if (std::memcmp(bytes.data() + pos, "fmt ", 4) == 0) {
      w.channels = u16(pos + 10);
      w.rate = static_cast<int>(u32(pos + 12));
      if (u16(pos + 22) != 16) throw std::runtime_error("not 16-bit: " + path);
    } else if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
      size_t n = std::min<size_t>(size, bytes.size() - pos - 8) / 2;
      w.samples.resize(n);
      if (n) std::memcpy(w.samples.data(), bytes.data() + pos + 8, n * 2);
      break;
    }
    pos += 8 + size + (size & 1);
  }
  return w;
}

double ToneLevelDb(const std::vector<double>& mono, int rate, double frequency) {
  // Goertzel over the whole signal with a Hann window; amplitude normalised so that a
  // full-scale sine reads 0 dB.
  const size_t n = mono.size();
  if (n == 0) return -400.0;
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  double s1 = 0, s2 = 0, wsum = 0;
  const double coeff = 2.0 * std::cos(w);
  for (size_t i = 0; i < n; ++i) {
    double win = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
    wsum += win;
    double s = mono[i] * win + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  double re = s1 - s2 * std::cos(w);
  double im = s2 * std::sin(w);
  double amp = 2.0 * std::sqrt(re * re + im * im) / wsum;
  return 20.0 * std::log10(std::max(amp, 1e-20));
}

}  // namespace testsupport
