/*
 * Gives the tests an event loop they can drive, shell tools, and audio they can make and measure.
 * MakeMp3 builds on MakeWav; both quote their paths with ShellQuote, go through Run and throw on a
 * nonzero status. ReadWav returns interleaved samples while ToneLevelDb takes a single channel, so
 * a caller has to reduce the channels in between.
 */
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace testsupport {

void UsePrivateDesktopPlaces() {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(ScratchDir()) / "desktop-places";
  // The variable's name doubles as the folder's name, so the two places stay apart.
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
    // Asks once more at the deadline, so a condition met during the last pass still counts.
    if (t.elapsed() >= timeoutMs) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // processEvents returns at once when nothing is queued; the sleep keeps the wait from
    // spinning.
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

int Run(const std::string& command) {
  int rc = std::system(command.c_str());
  if (rc == -1) return -1;
  // system() gives a wait status, not an exit code. 128 stands for a shell that did not exit
  // normally, without the signal's number.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
}

std::string RunCapture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  // A command that cannot be started looks the same as one that printed nothing; the exit status
  // is not reported either.
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string ShellQuote(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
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
                    " -b 16 " + ShellQuote(out) + " synth " + std::to_string(tones.seconds) + " sine " +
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
    parts += " " + ShellQuote(part);
  }
  // -m divides by the number of inputs; vol N undoes that.
  std::string cmd = "sox -q -m" + parts + " " + ShellQuote(path) + " vol " + std::to_string(tones.frequencies.size());
  // The amplitudes add up in the mix: three tones at 0.2 can peak at 0.6, so count times amplitude
  // should stay below 1 to avoid clipping.
  if (Run(cmd) != 0) throw std::runtime_error("sox failed: " + cmd);
  for (size_t i = 0; i < tones.frequencies.size(); ++i)
    std::filesystem::remove(path + ".part" + std::to_string(i) + ".wav");
  return path;
}

std::string MakeMp3(const std::string& path, const ToneSpec& tones) {
  std::string wav = path + ".src.wav";
  MakeWav(wav, tones);
  std::string cmd = "lame --quiet -b 192 " + ShellQuote(wav) + " " + ShellQuote(path);
  if (Run(cmd) != 0) throw std::runtime_error("lame failed: " + cmd);
  std::filesystem::remove(wav);
  return path;
}

WavData ReadWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Copied with memcpy because a chunk may start at an unaligned offset; the value is read in the
  // host's byte order.
  auto u32 = [&](size_t o) { uint32_t v; std::memcpy(&v, bytes.data() + o, 4); return v; };
  auto u16 = [&](size_t o) { uint16_t v; std::memcpy(&v, bytes.data() + o, 2); return v; };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) throw std::runtime_error("not a WAV: " + path);
  WavData w;
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    uint32_t size = u32(pos + 4);
    if (std::memcmp(bytes.data() + pos, "fmt ", 4) == 0) {
      // Offsets count from the chunk's start, so its 8-byte header is included.
      w.channels = u16(pos + 10);
      w.rate = static_cast<int>(u32(pos + 12));
      if (u16(pos + 22) != 16) throw std::runtime_error("not 16-bit: " + path);
    } else if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
      // Limited to what the file holds: a header claiming 4000 bytes with 1000 left gives 500
      // samples.
      size_t n = std::min<size_t>(size, bytes.size() - pos - 8) / 2;
      w.samples.resize(n);
      if (n) std::memcpy(w.samples.data(), bytes.data() + pos + 8, n * 2);
      // Reading ends here, so the format chunk must come before the data for rate and channels to
      // be set.
      break;
    }
    // Chunks are padded to an even length: a size of 5 moves on by 14 bytes.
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
    // The window falls to zero at both ends, which keeps other tones from leaking into this one.
    double win = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
    wsum += win;
    double s = mono[i] * win + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  double re = s1 - s2 * std::cos(w);
  double im = s2 * std::sin(w);
  // A sine of amplitude A sums to about A * wsum / 2, so this gives A back; 0.5 reads about -6 dB.
  double amp = 2.0 * std::sqrt(re * re + im * im) / wsum;
  // The floor avoids the logarithm of zero and gives -400 dB, as for an empty signal.
  return 20.0 * std::log10(std::max(amp, 1e-20));
}

}  // namespace testsupport
