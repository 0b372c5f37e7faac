// Files whose format changes partway through, as people join them (`cat a.mp3 b.mp3`): mono
// and stereo, 22.05, 44.1 and 48 kHz, and back, once or several times, on the MP3 path and
// on the general decoder's (joined MP3s behind leading junk, chained Ogg Vorbis, both named
// .mp3). Each part is one tone that fades in and out; the file is played in the real window
// and recorded at the default sink, and every part is held against GStreamer's own decode of
// the same file: its pitch (the spectrum's peak), level and length, no dropout inside it, and
// no gap, click or burst where it gives way to the next.
//
// The band is set to 8000-12000 Hz, away from the tones, except that a 22.05 kHz part's tone
// is 5 kHz: the design of a 44.1 kHz stream, kept for it, would cut that tone.
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "dsp/RealFFT.h"
#include "filter/ALBandStop.h"
#include "output/ALDSAudioOut.h"
#include "tests/app/ErrorBoxWatcher.h"
#include "tests/e2e/WindowRig.h"

namespace fs = std::filesystem;
using namespace testsupport;
using namespace e2erig;

namespace {

constexpr double kAmplitude = 0.25;
constexpr double kFade = 0.02;  // seconds of fade at each end of a part
// The pause at a change is the old format's stream ending behind 25 ms of silence (what
// PipeWire drops when it reports the end early is that, not music), then the sound server
// opening its stream anew. PulseAudio takes 35-50 ms in all; PipeWire starts a new stream at
// one of its graph's next cycles (a quantum of about 21 ms, more on a loaded machine), 40-60 ms
// measured; an instrumented build takes up to four times as long to get there. The faults this
// guards against are of another size: a part at the wrong rate, or dropouts of 290 ms.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kSlowdown = 4;
#else
constexpr double kSlowdown = 1;
#endif
double ChangePauseBoundMs() { return kSlowdown * (ServerIsPipeWire() ? 100 : 60); }

struct TPart {
  int rate;
  int channels;
  double frequency;
  double seconds;
};

enum class TPath { Mp3, JunkedMp3, ChainedOgg };

struct TJoined {
  const char* name;
  TPath path;
  std::vector<TPart> parts;
};

const TJoined kJoined[] = {
    {"mono-to-stereo.mp3", TPath::Mp3, {{44100, 1, 700, 1.0}, {44100, 2, 1000, 1.0}}},
    {"stereo-to-mono.mp3", TPath::Mp3, {{44100, 2, 700, 1.0}, {44100, 1, 1000, 1.0}}},
    {"44k-to-22k.mp3", TPath::Mp3, {{44100, 2, 700, 1.0}, {22050, 2, 5000, 1.0}}},
    {"22k-to-44k.mp3", TPath::Mp3, {{22050, 2, 5000, 1.0}, {44100, 2, 700, 1.0}}},
    {"44k-to-48k.mp3", TPath::Mp3, {{44100, 2, 700, 1.0}, {48000, 2, 1000, 1.0}}},
    {"several.mp3",
     TPath::Mp3,
     {{44100, 2, 700, 0.8}, {22050, 1, 5000, 0.8}, {48000, 2, 1000, 0.8}, {44100, 1, 400, 0.8}}},
    {"junk-then-joined.mp3", TPath::JunkedMp3, {{44100, 1, 700, 1.0}, {22050, 2, 5000, 1.0}}},
    {"chained-ogg.mp3", TPath::ChainedOgg, {{44100, 2, 700, 1.0}, {22050, 1, 5000, 1.0}}},
};

// ---- making the files ----

void MakeJoined(const fs::path& dir, const TJoined& j) {
  std::string parts;
  for (size_t i = 0; i < j.parts.size(); ++i) {
    const TPart& p = j.parts[i];
    const std::string wav = (dir / (std::string(j.name) + "." + std::to_string(i) + ".wav")).string();
    char synth[160];
    std::snprintf(synth, sizeof synth, " synth %g sine %g vol %g fade h %g %g %g", p.seconds, p.frequency, kAmplitude,
                  kFade, p.seconds, kFade);
    ASSERT_EQ(Run("sox -n -q -r " + std::to_string(p.rate) + " -c " + std::to_string(p.channels) + " -b 16 " +
                  ShellQuote(wav) + synth),
              0);
    const std::string coded = wav + (j.path == TPath::ChainedOgg ? ".ogg" : ".mp3");
    if (j.path == TPath::ChainedOgg)
      ASSERT_EQ(Run("gst-launch-1.0 -q filesrc location=" + ShellQuote(wav) +
                    " ! wavparse ! audioconvert ! vorbisenc ! oggmux ! filesink location=" + ShellQuote(coded)),
                0);
    else
      ASSERT_EQ(Run("lame --quiet -b 128 " + ShellQuote(wav) + " " + ShellQuote(coded)), 0);
    parts += " " + ShellQuote(coded);
    fs::remove(wav);
  }
  const std::string file = ShellQuote((dir / j.name).string());
  // Leading bytes that are no MP3 frame: the file goes to the general decoder.
  const std::string junk = j.path == TPath::JunkedMp3 ? "head -c 300 /dev/zero; " : "";
  ASSERT_EQ(Run("{ " + junk + "cat" + parts + "; } > " + file + " && rm -f" + parts), 0);
}

// GStreamer's own decode of a file (its player, which follows a chained stream from part to
// part), converted to the sink's rate and channels as it goes.
std::vector<double> ReferenceDecode(const fs::path& file) {
  const fs::path wav = fs::path(file).replace_extension(".ref.wav");
  gchar* uri = g_filename_to_uri(file.string().c_str(), nullptr, nullptr);
  EXPECT_TRUE(uri);
  const std::string sink = "audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=44100,channels=2 ! wavenc ! "
                           "filesink location=" + wav.string();
  EXPECT_EQ(Run("gst-launch-1.0 -q playbin uri=" + ShellQuote(uri ? uri : "") + " video-sink=fakesink audio-sink=" +
                ShellQuote(sink)),
            0);
  g_free(uri);
  return MonoSamples(ReadWav(wav.string()));
}

// Plays silence to the default sink for as long as it lives, so that the sink never idles:
// its monitor then records a pause in the program's sound as the silence it is, instead of
// leaving it out.
class TKeepSinkAwake {
 public:
  TKeepSinkAwake() {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/zero", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("pacat"), const_cast<char*>("--playback"), const_cast<char*>("--raw"),
                    const_cast<char*>("--format=s16le"), const_cast<char*>("--rate=44100"),
                    const_cast<char*>("--channels=2"), const_cast<char*>("--client-name=bandstop-keep-awake"),
                    nullptr};
    if (posix_spawnp(&FPid, argv[0], &fa, nullptr, argv, environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // Listed by the server once it plays.
    PumpUntil([] { return RunCapture("pactl list short sink-inputs").find("pacat") != std::string::npos ||
                          RunCapture("pactl list sink-inputs").find("bandstop-keep-awake") != std::string::npos; },
              3000);
  }
  ~TKeepSinkAwake() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  bool Running() const { return FPid > 0; }

 private:
  pid_t FPid = -1;
};

// ---- measuring ----

std::vector<double> Stretch(const std::vector<double>& mono, size_t from, size_t to) {
  to = std::min(to, mono.size());
  return from < to ? std::vector<double>(mono.begin() + from, mono.begin() + to) : std::vector<double>();
}

// Where a part's tone is heard: from the centre of the first 20 ms window in which it
// dominates to the centre of the last one (5 ms steps). Empty (end 0) when never.
struct TSpan {
  size_t start = 0, end = 0;
  bool Found() const { return end > start; }
  double Seconds() const { return double(end - start) / kSinkRate; }
};

TSpan FindTone(const std::vector<double>& mono, double frequency, size_t from) {
  constexpr size_t window = kSinkRate / 50, hop = kSinkRate / 200;
  TSpan span;
  bool inside = false;
  for (size_t at = from; at + window <= mono.size(); at += hop) {
    const std::vector<double> w = Stretch(mono, at, at + window);
    const double tone = ToneLevelDb(w, kSinkRate, frequency);
    const bool present = tone > -40 && tone > RmsDb(w) - 3;
    if (present && !inside) span.start = at + window / 2;
    if (present) span.end = at + window / 2;
    // The part is over once its tone has been gone for 100 ms.
    if (!present && inside && at > span.end + kSinkRate / 10) break;
    inside = inside || present;
  }
  return span;
}

// The frequency of the spectrum's peak (Hann window, zero-padded, parabolic interpolation).
double PeakFrequency(const std::vector<double>& x) {
  size_t n = 2;
  while (n < 4 * x.size()) n *= 2;
  std::vector<double> padded(n, 0.0), re(n / 2 + 1), im(n / 2 + 1), mag(n / 2 + 1);
  for (size_t i = 0; i < x.size(); ++i)
    padded[i] = x[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(x.size() - 1)));
  TRealFFT(n).Forward(padded.data(), re.data(), im.data());
  size_t peak = 1;
  for (size_t k = 1; k + 1 < mag.size(); ++k) {
    mag[k] = std::log(std::hypot(re[k], im[k]) + 1e-30);
    if (mag[k] > mag[peak]) peak = k;
  }
  mag[peak + 1] = std::log(std::hypot(re[peak + 1], im[peak + 1]) + 1e-30);
  const double a = mag[peak - 1], b = mag[peak], c = mag[peak + 1];
  const double shift = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
  return (double(peak) + shift) * kSinkRate / double(n);
}

// The largest second difference: a step or a spike shows here, a tone only as its frequency
// squared allows.
double Roughness(const std::vector<double>& mono, size_t from, size_t to) {
  double r = 0;
  for (size_t i = std::max<size_t>(from, 2); i < std::min(to, mono.size()); ++i)
    r = std::max(r, std::abs(mono[i] - 2 * mono[i - 1] + mono[i - 2]));
  return r;
}

// Windows of 10 ms (5 ms steps) inside the part, 30 ms off its ends, at least 6 dB below
// the part's level, counted as runs.
int Dropouts(const std::vector<double>& mono, const TSpan& span, double level) {
  constexpr size_t window = kSinkRate / 100, hop = kSinkRate / 200, margin = kSinkRate * 3 / 100;
  int runs = 0;
  bool low = false;
  for (size_t at = span.start + margin; at + window + margin <= span.end; at += hop) {
    const bool now = RmsDb(Stretch(mono, at, at + window)) < level - 6;
    if (now && !low) ++runs;
    low = now;
  }
  return runs;
}

struct THeardPart {
  TSpan span;
  double pitch = 0, level = -400;
};

std::vector<THeardPart> Hear(const std::vector<double>& mono, const TJoined& j) {
  std::vector<THeardPart> heard;
  size_t from = 0;
  for (const TPart& p : j.parts) {
    THeardPart h;
    h.span = FindTone(mono, p.frequency, from);
    if (h.span.Found()) {
      const size_t quarter = (h.span.end - h.span.start) / 4;
      const std::vector<double> middle = Stretch(mono, h.span.start + quarter, h.span.end - quarter);
      h.pitch = PeakFrequency(middle);
      h.level = RmsDb(middle);
      from = h.span.end;
    }
    heard.push_back(h);
  }
  return heard;
}

class JoinedFiles : public TWindowTest {
 protected:
  static void SetUpTestSuite() {
    if (!PulseAvailable()) return;
    dir = fs::path(ScratchDir()) / "joined";
    fs::create_directories(dir);
    for (const TJoined& j : kJoined) MakeJoined(dir, j);
  }

  void SetUp() override {
    FAULTS_NEED_SOUND();
    OpenWindow(dir);
    form->TrackBar1->SetPosition(12000);
    form->TrackBar2->SetPosition(8000);
    ASSERT_DOUBLE_EQ(form->band1->FreqLow(), 8000);
  }

  static inline fs::path dir;

  void PlayAndHear(const TJoined& j) {
    const std::vector<double> ref = ReferenceDecode(dir / j.name);
    TKeepSinkAwake awake;
    ASSERT_TRUE(awake.Running());
    Recorder rec(monitor, (dir / (std::string(j.name) + ".rec.wav")).string());
    ASSERT_TRUE(rec.Start()) << rec.Error();
    DoubleClick(j.name);
    ASSERT_TRUE(form->player1->Playing());
    double seconds = 0;
    for (const TPart& p : j.parts) seconds += p.seconds;
    EXPECT_TRUE(PumpUntil([&] { return ChainIdle(); }, static_cast<int>(seconds * 1000) + 8000))
        << faults::ChainState(*form);
    PumpFor(300);
    const std::vector<double> mono = MonoSamples(rec.Samples());
    const std::vector<THeardPart> heard = Hear(mono, j), expected = Hear(ref, j);
    // Where a part that was not heard as itself should have been, for the figures.
    const std::ptrdiff_t offset = std::ptrdiff_t(Onset(mono)) - std::ptrdiff_t(Onset(ref));

    for (size_t i = 0; i < j.parts.size(); ++i) {
      const TPart& p = j.parts[i];
      SCOPED_TRACE("part " + std::to_string(i + 1));
      const THeardPart &h = heard[i], &e = expected[i];
      ASSERT_TRUE(e.span.Found()) << "the reference decode has no " << p.frequency << " Hz part";
      double pitch = h.pitch;
      if (!h.span.Found()) {
        const size_t quarter = (e.span.end - e.span.start) / 4;
        pitch = PeakFrequency(Stretch(mono, size_t(std::ptrdiff_t(e.span.start + quarter) + offset),
                                      size_t(std::ptrdiff_t(e.span.end - quarter) + offset)));
      }
      const double pitchError = (pitch / p.frequency - 1) * 100;
      const double levelChange = h.level - e.level;
      const double lengthError = (h.span.Seconds() - e.span.Seconds()) * 1000;
      const int dropouts = h.span.Found() ? Dropouts(mono, h.span, h.level) : 0;
      std::printf("%-22s part %zu (%5d Hz %s %5g Hz): pitch %+.3f %%, level %+.2f dB, length %+.1f ms, dropouts %d\n",
                  j.name, i + 1, p.rate, p.channels == 1 ? "mono  " : "stereo", p.frequency, pitchError, levelChange,
                  lengthError, dropouts);
      RecordProperty(std::string(j.name) + " part " + std::to_string(i + 1),
                     "pitch " + std::to_string(pitchError) + " %, level " + std::to_string(levelChange) +
                         " dB, length " + std::to_string(lengthError) + " ms, dropouts " + std::to_string(dropouts));
      ASSERT_TRUE(h.span.Found()) << "no " << p.frequency << " Hz was heard";
      EXPECT_LT(std::abs(pitchError), 0.5) << "heard at " << h.pitch << " Hz";
      EXPECT_LT(std::abs(levelChange), 1.0);
      EXPECT_LT(std::abs(lengthError), 30.0);
      EXPECT_EQ(dropouts, 0);
    }
    for (size_t i = 0; i + 1 < j.parts.size(); ++i) {
      SCOPED_TRACE("change " + std::to_string(i + 1));
      const TSpan &a = heard[i].span, &b = heard[i + 1].span, &ra = expected[i].span, &rb = expected[i + 1].span;
      if (!a.Found() || !b.Found()) continue;
      const double gapError = (double(b.start) - double(a.end) - (double(rb.start) - double(ra.end))) * 1000 / kSinkRate;
      // Where the music is near silence: the last and first moments of the fades, and the
      // junction with what the decoders put there. A click or a burst stands out here.
      const size_t edge = kSinkRate / 100;
      const double rough = Roughness(mono, a.end - edge, b.start + edge);
      const double roughRef = Roughness(ref, ra.end - edge, rb.start + edge);
      std::printf("%-22s change %zu: gap %+.1f ms, roughness %.4f (decoded %.4f)\n", j.name, i + 1, gapError, rough,
                  roughRef);
      RecordProperty(std::string(j.name) + " change " + std::to_string(i + 1),
                     "gap " + std::to_string(gapError) + " ms, roughness " + std::to_string(rough) + " of " +
                         std::to_string(roughRef));
      EXPECT_LT(std::abs(gapError), ChangePauseBoundMs()) << "the change is not where the file has it";
      EXPECT_LT(rough, roughRef * 2 + 0.005) << "a click or a burst at the change";
    }
  }
};

TEST_F(JoinedFiles, EveryPartPlaysAtItsOwnRateAndPitchWithoutGapOrClick) {
  ErrorBoxWatcher boxes;
  for (const TJoined& j : kJoined) {
    SCOPED_TRACE(j.name);
    PlayAndHear(j);
  }
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
}

}  // namespace

namespace {

// A file removed from its folder while it plays leaves the list at once and plays on to its
// end (the player holds it open).
TEST_F(JoinedFiles, ThePlayingFileKeepsPlayingWhenItIsRemoved) {
  const TJoined& j = kJoined[0];
  const fs::path file = dir / "removed-while-playing.mp3";
  fs::copy_file(dir / j.name, file, fs::copy_options::overwrite_existing);
  const std::vector<double> ref = ReferenceDecode(file);
  ASSERT_TRUE(PumpUntil([&] { return window->Row(file.filename().string()) >= 0; }, 1000));
  Recorder rec(monitor, (dir / "removed.rec.wav").string());
  ASSERT_TRUE(rec.Start()) << rec.Error();
  DoubleClick(file.filename().string());
  ASSERT_TRUE(PumpUntil([&] { return Frames(rec) > kSinkRate / 2; }, 5000));
  fs::remove(file);
  EXPECT_TRUE(PumpUntil([&] { return window->Row(file.filename().string()) < 0; }, 1000)) << "still listed";
  EXPECT_TRUE(form->player1->Playing());
  EXPECT_TRUE(PumpUntil([&] { return ChainIdle(); }, 8000)) << faults::ChainState(*form);
  PumpFor(300);
  const std::vector<THeardPart> heard = Hear(MonoSamples(rec.Samples()), j), expected = Hear(ref, j);
  for (size_t i = 0; i < j.parts.size(); ++i) {
    SCOPED_TRACE("part " + std::to_string(i + 1));
    ASSERT_TRUE(heard[i].span.Found());
    EXPECT_NEAR(heard[i].span.Seconds(), expected[i].span.Seconds(), 0.03);
  }
}

}  // namespace
