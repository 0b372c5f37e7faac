// Playing on through a folder, as the listener hears it at the sink: with "Play on through
// the folder" ticked, a double click on the first file plays the folder's files in the
// list's order, each to its last frame, with no more than 100 ms of silence and no click
// between two files of the same format; a file that cannot be played is reported and
// skipped; one in another format follows once the last one has played out; after the last
// file playing stops. The list and the name across the window show the file that plays, and
// the listening log holds the time each file played. On a first start play on is off, and a
// file ends in silence as it always has.
#include <QDate>
#include <QSettings>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>

#include "app/ListeningRecorder.h"
#include "app/PlaybackControls.h"
#include "tests/e2e/EndingRig.h"

namespace fs = std::filesystem;
using namespace testsupport;
using namespace endingrig;

namespace {

constexpr double kAmplitude = 0.3;
// Sanitizer builds run several times slower: there the switch past the broken file (two
// graph builds) can outlast the 300 ms that the output holds, and the renderer runs dry. Their
// gaps and lengths are printed, and held to the bounds only in the normal build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kTimed = false;
#else
constexpr bool kTimed = true;
#endif
constexpr double kEdge = 0.003;  // each file fades in and out over its first and last 3 ms

struct TTone {
  std::string name;
  double seconds;
  int rate;
  int channels;
  double frequency;  // 0: not an MP3 (bytes that no decoder takes)
};

// In the list's (alphabetical) order.
const TTone kFolder[] = {
    {"01-a.mp3", 1.2, 44100, 2, 500},  {"02-b.mp3", 1.2, 44100, 2, 700},    {"03-broken.mp3", 0, 0, 0, 0},
    {"04-c.mp3", 1.2, 44100, 2, 900},  {"05-d.mp3", 1.2, 44100, 2, 1100},  {"06-e.mp3", 1.0, 22050, 1, 1400},
};

void MakeTone(const fs::path& path, const TTone& t) {
  if (t.frequency == 0) {
    std::ofstream junk(path, std::ios::binary);
    for (int i = 0; i < 20000; ++i) junk.put(static_cast<char>((i * 131) % 256));
    return;
  }
  const std::string wav = path.string() + ".wav";
  char synth[256];
  std::snprintf(synth, sizeof synth, " synth %g sine %g vol %g fade h %g %g %g", t.seconds, t.frequency, kAmplitude,
                kEdge, t.seconds, kEdge);
  ASSERT_EQ(Run("sox -n -q -r " + std::to_string(t.rate) + " -c " + std::to_string(t.channels) + " -b 16 " +
                ShellQuote(wav) + synth),
            0);
  ASSERT_EQ(Run("lame --quiet -b 192 " + ShellQuote(wav) + " " + ShellQuote(path.string())), 0);
  fs::remove(wav);
}

double Level(const std::vector<double>& mono, size_t start, size_t frames, double frequency) {
  if (start >= mono.size()) return -400;
  frames = std::min(frames, mono.size() - start);
  return ToneLevelDb(std::vector<double>(mono.begin() + start, mono.begin() + start + frames), kSinkRate, frequency);
}

class PlayOn : public TWindowTest {
 protected:
  static void SetUpTestSuite() {
    if (!PulseAvailable()) return;
    dir = fs::path(ScratchDir()) / "play-on";
    fs::create_directories(dir);
    for (const TTone& t : kFolder) MakeTone(dir / t.name, t);
  }
  void SetUp() override {
    FAULTS_NEED_SOUND();
    // Each test starts as a first start does: nothing kept.
    QSettings().clear();
    OpenWindow(dir);
  }
  static inline fs::path dir;
};

TEST_F(PlayOn, TheFolderPlaysInOrderWithoutGapsOrClicks) {
  faults::ErrorBoxes boxes;
  TPlaybackControls& playback = *form->Playback();
  ASSERT_FALSE(playback.PlayOnAction()->isChecked()) << "play on is off until the listener turns it on";
  playback.PlayOnAction()->trigger();
  ASSERT_TRUE(playback.PlayOnAction()->isChecked());
  const double loggedBefore = playback.Recorder().Log().Days(QDate::currentDate(), QDate::currentDate())[0].SecondsOn;

  Recorder rec(monitor, (dir / "play-on.rec.wav").string());
  ASSERT_TRUE(rec.Start()) << rec.Error();
  DoubleClick(kFolder[0].name);
  ASSERT_TRUE(form->player1->Playing());
  // What the window shows while each file plays: the entry selected and the name across it.
  std::map<std::string, std::pair<std::string, std::string>> shown;
  std::vector<std::string> order;
  ASSERT_TRUE(PumpUntil(
      [&] {
        if (form->player1->Playing()) {
          const std::string playing = ExtractFileName(form->player1->FileName());
          if (order.empty() || order.back() != playing) order.push_back(playing);
          shown[playing] = {ExtractFileName(form->FileListBox1->FileName()), form->Label2->text().toStdString()};
        }
        return ChainIdle() && !form->ALDSAudioOut1->StartHeld();
      },
      20000))
      << faults::ChainState(*form);
  PumpFor(300);
  const std::vector<double> mono = MonoSamples(rec.Samples());

  // The order, the bad file skipped and reported once, and what the window showed.
  EXPECT_EQ(order, (std::vector<std::string>{"01-a.mp3", "02-b.mp3", "04-c.mp3", "05-d.mp3", "06-e.mp3"}));
  // The broken file's error, in the words a double click on it gives.
  ASSERT_EQ(boxes.Texts.size(), 1) << boxes.Texts.join(" | ").toStdString();
  EXPECT_TRUE(boxes.Critical[0]);
  for (const auto& [file, what] : shown) {
    EXPECT_EQ(what.first, file) << "the list does not show the file that plays";
    EXPECT_EQ(what.second, file) << "the window does not name the file that plays";
  }

  // Where each tone gives way to the next, in 5 ms steps.
  std::vector<const TTone*> heard;
  for (const TTone& t : kFolder)
    if (t.frequency > 0) heard.push_back(&t);
  const size_t step = kSinkRate / 200;
  std::vector<size_t> boundary;  // the first step where tone i+1 is louder than tone i
  size_t at = 0;
  for (size_t i = 0; i + 1 < heard.size(); ++i) {
    for (; at + step <= mono.size(); at += step)
      if (Level(mono, at, step * 2, heard[i + 1]->frequency) > Level(mono, at, step * 2, heard[i]->frequency) + 6 &&
          Level(mono, at, step * 2, heard[i + 1]->frequency) > -30)
        break;
    boundary.push_back(at);
  }
  ASSERT_EQ(boundary.size(), heard.size() - 1);
  const THeard whole = Analyse(mono);

  std::vector<double> gapsMs;
  for (size_t i = 0; i < boundary.size(); ++i) {
    // The silence at the junction: the longest stretch below the sound threshold.
    const size_t from = boundary[i] > kSinkRate / 2 ? boundary[i] - kSinkRate / 2 : 0;
    const size_t to = std::min(mono.size(), boundary[i] + step * 4);
    size_t run = 0, longest = 0, longestEnd = from;
    for (size_t n = from; n < to; ++n) {
      run = std::abs(mono[n]) <= kSound ? run + 1 : 0;
      if (run > longest) {
        longest = run;
        longestEnd = n;
      }
    }
    // The tones' fades are below the threshold for a fraction of a millisecond.
    const double gapMs = 1000.0 * static_cast<double>(longest) / kSinkRate;
    const bool sameFormat = heard[i]->rate == heard[i + 1]->rate && heard[i]->channels == heard[i + 1]->channels;
    std::printf("%s -> %s: silence %.1f ms%s\n", heard[i]->name.c_str(), heard[i + 1]->name.c_str(), gapMs,
                sameFormat ? "" : " (another format)");
    RecordProperty(heard[i]->name + " gap ms", std::to_string(gapMs));
    if (!sameFormat) continue;
    gapsMs.push_back(gapMs);
    if (!kTimed) continue;
    EXPECT_LE(gapMs, 100.0) << "too long a silence between " << heard[i]->name << " and " << heard[i + 1]->name;
    // No click: no step between two samples near the junction bigger than the music has.
    const double toneStep = 2 * std::numbers::pi * std::max(heard[i]->frequency, heard[i + 1]->frequency) *
                            kAmplitude / kSinkRate;
    double biggest = 0;
    const size_t c0 = (longest ? longestEnd - longest : boundary[i]);
    for (size_t n = c0 > step * 4 ? c0 - step * 4 : 1; n < std::min(mono.size(), c0 + step * 4 + longest); ++n)
      biggest = std::max(biggest, std::abs(mono[n] - mono[n - 1]));
    EXPECT_LT(biggest, toneStep * 1.5) << "a click between " << heard[i]->name << " and " << heard[i + 1]->name;
  }
  if (!gapsMs.empty()) {
    std::sort(gapsMs.begin(), gapsMs.end());
    std::printf("silence between files of one format: median %.1f ms, worst %.1f ms (%zu junctions)\n",
                gapsMs[gapsMs.size() / 2], gapsMs.back(), gapsMs.size());
  }

  // Each file is heard whole: from where it took over to where the next one did.
  std::vector<size_t> starts{whole.onset};
  starts.insert(starts.end(), boundary.begin(), boundary.end());
  starts.push_back(whole.end);
  for (size_t i = 0; i < heard.size(); ++i) {
    const double seconds = (static_cast<double>(starts[i + 1]) - static_cast<double>(starts[i])) / kSinkRate;
    const bool last = i + 1 == heard.size();
    const bool beforeOtherFormat = !last && heard[i + 1]->rate != heard[i]->rate;
    std::printf("%s heard %.3f s of %.3f s\n", heard[i]->name.c_str(), seconds, heard[i]->seconds);
    if (!kTimed) continue;
    // A file before one in another format is followed by that file's prefill.
    if (beforeOtherFormat)
      EXPECT_GT(seconds, heard[i]->seconds - 0.03);
    else
      EXPECT_NEAR(seconds, heard[i]->seconds, 0.03) << heard[i]->name;
  }

  // The log holds the time of each file with the filter on (within a second per file).
  const double logged =
      playback.Recorder().Log().Days(QDate::currentDate(), QDate::currentDate())[0].SecondsOn - loggedBefore;
  double played = 0;
  for (const TTone* t : heard) played += t->seconds;
  std::printf("logged %.2f s with the filter on for %.2f s of files\n", logged, played);
  EXPECT_NEAR(logged, played, 1.0);
}

TEST_F(PlayOn, OnAFirstStartAFileEndsInSilence) {
  ASSERT_FALSE(form->Playback()->PlayOnAction()->isChecked());
  DoubleClick(kFolder[0].name);
  ASSERT_TRUE(form->player1->Playing());
  ASSERT_TRUE(PumpUntil([&] { return ChainIdle(); }, 8000));
  PumpFor(500);
  EXPECT_FALSE(form->player1->Playing());
  EXPECT_EQ(ExtractFileName(form->player1->FileName()), kFolder[0].name);
  EXPECT_EQ(form->Label2->text().toStdString(), kFolder[0].name);
}

}  // namespace
