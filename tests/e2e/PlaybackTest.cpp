// The program end to end: the real window on the offscreen platform plays MP3 files made
// here through the filter to the default sink of the private sound server; what reaches
// the sink is recorded from its monitor and each tone's level is compared with its level in
// the unfiltered decode of the same file.
#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/Unit1.h"
#include "filter/ALBandStop.h"
#include "player/ALDSAudioPlayer.h"
#include "tests/app/ErrorBoxWatcher.h"
#include "tests/e2e/WindowRig.h"

namespace fs = std::filesystem;
using namespace testsupport;
using namespace e2erig;

namespace {

constexpr double kTones[] = {500, 2500, 10000};

// Level of a tone in a stretch of a mono signal.
double Level(const std::vector<double>& mono, size_t start, size_t frames, double freq) {
  if (start >= mono.size()) return -400;
  frames = std::min(frames, mono.size() - start);
  std::vector<double> part(mono.begin() + start, mono.begin() + start + frames);
  return ToneLevelDb(part, kSinkRate, freq);
}

class Playback : public TWindowTest {
 protected:
  static void SetUpTestSuite() {
    if (!PulseAvailable()) return;
    dir = fs::path(ScratchDir()) / "e2e";
    fs::create_directories(dir);
    ToneSpec tones;
    tones.frequencies = {500, 2500, 10000};
    tones.seconds = 11;
    tones.amplitude = 0.15;
    MakeMp3((dir / "tones.mp3").string(), tones);
    reference = UnfilteredDecode(dir / "tones.mp3");
    ToneSpec shortTone;
    shortTone.frequencies = {1000};
    shortTone.seconds = 1.5;
    MakeMp3((dir / "short.mp3").string(), shortTone);
    // 1 s at 700 Hz, then 5 s at 500 Hz: a restart is heard as 700 Hz again.
    const std::string a = (dir / "a.wav").string(), b = (dir / "b.wav").string(), ab = (dir / "ab.wav").string();
    EXPECT_EQ(testsupport::Run("sox -n -q -r 44100 -c 2 -b 16 " + ShellQuote(a) + " synth 1 sine 700 vol 0.3 && sox -n -q -r 44100 "
                  "-c 2 -b 16 " + ShellQuote(b) + " synth 5 sine 500 vol 0.3 && sox -q " + ShellQuote(a) + " " +
                  ShellQuote(b) + " " + ShellQuote(ab) + " && lame --quiet -b 192 " + ShellQuote(ab) + " " +
                  ShellQuote((dir / "restart.mp3").string())),
              0);
    fs::remove(a), fs::remove(b), fs::remove(ab);
    // A damaged file (random bytes), a text file and a file that goes away after listing.
    testsupport::Run("head -c 20000 /dev/urandom > " + ShellQuote((dir / "damaged.mp3").string()));
    std::ofstream(dir / "text.mp3") << "This is not audio at all.\n";
    std::ofstream(dir / "zgone.mp3") << "x";
  }

  void SetUp() override {
    if (!PulseAvailable()) GTEST_SKIP() << "no sound server (PULSE_SERVER unset or not answering)";
    OpenWindow(dir);
  }

  // Each tone's level in a stretch of the recording minus its level in the reference.
  std::vector<double> Change(const std::vector<double>& rec, size_t start, size_t frames) {
    std::vector<double> r;
    for (double f : kTones) r.push_back(Level(rec, start, frames, f) - Level(reference, kSinkRate * 3, frames, f));
    return r;
  }

  static inline fs::path dir;
  static inline std::vector<double> reference;
};

TEST_F(Playback, FilterFollowsTheWindowWhilePlaying) {
  Recorder rec(monitor, (dir / "follow.wav").string());
  ASSERT_TRUE(rec.Start()) << rec.Error();
  DoubleClick("tones.mp3");
  EXPECT_EQ(form->Label2->text(), "tones.mp3");
  // Each phase lasts three seconds of sound that reached the sink (the recording is never
  // ahead of the sink, so a slow start cannot shorten a phase).
  const auto phase = [&](size_t from) {
    EXPECT_TRUE(PumpUntil([&] { return Frames(rec) >= from + 3 * kSinkRate; }, 15000)) << "the sound stalled";
    return Frames(rec);
  };
  // Phase 1: the stored band, 1500 to 3500 Hz.
  const size_t untick = phase(0);
  QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
  ASSERT_FALSE(form->band1->Enabled());
  // Phase 2: unfiltered.
  const size_t sliders = phase(untick);
  QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
  form->TrackBar1->SetPosition(12000);
  form->TrackBar2->SetPosition(8000);
  ASSERT_DOUBLE_EQ(form->band1->FreqLow(), 8000);
  ASSERT_DOUBLE_EQ(form->band1->FreqHigh(), 12000);
  // Phase 3: the band 8000 to 12000 Hz.
  const size_t end = phase(sliders);
  const std::vector<double> mono = MonoSamples(rec.Samples());
  const size_t onset = Onset(mono);
  ASSERT_LE(onset + kSinkRate * 3 / 2, untick) << "the recording starts with silence";

  // Measure one second in the middle of each phase (well after the change reached the sink).
  const size_t second = kSinkRate;
  struct Phase {
    const char* name;
    size_t start;
    double expected[3];  // dB at 500, 2500, 10000 Hz
    double tolerance[3];
  };
  const Phase phases[] = {
      {"stored band", onset + kSinkRate / 2, {-0.9, -13.9, 0.0}, {0.5, 0.5, 0.5}},
      {"unticked", untick + kSinkRate * 3 / 2, {0.0, 0.0, 0.0}, {0.5, 0.5, 0.5}},
  };
  for (const Phase& p : phases) {
    SCOPED_TRACE(p.name);
    ASSERT_LE(p.start + second, mono.size());
    const auto change = Change(mono, p.start, second);
    for (int i = 0; i < 3; ++i)
      RecordProperty(std::string(p.name) + " " + std::to_string(int(kTones[i])) + " Hz dB", std::to_string(change[i]));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(change[i], p.expected[i], p.tolerance[i]) << kTones[i] << " Hz";
  }
  {
    SCOPED_TRACE("band 8000 to 12000 Hz");
    const size_t start = sliders + kSinkRate * 3 / 2;
    ASSERT_LE(start + second, std::min(end, mono.size()));
    const auto change = Change(mono, start, second);
    for (int i = 0; i < 3; ++i)
      RecordProperty("band 8000-12000 " + std::to_string(int(kTones[i])) + " Hz dB", std::to_string(change[i]));
    EXPECT_NEAR(change[0], 0.0, 0.5) << "500 Hz";
    EXPECT_NEAR(change[1], 0.0, 0.5) << "2500 Hz";
    EXPECT_LE(change[2], -30.0) << "10 kHz";
  }
}

TEST_F(Playback, FilesThatCannotPlayShowTheErrorAndKeepTheLabel) {
  ErrorBoxWatcher boxes;
  DoubleClick("short.mp3");
  ASSERT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join("; ").toStdString();
  EXPECT_EQ(form->Label2->text(), "short.mp3");
  int expectedBoxes = 0;
  for (const char* name : {"damaged.mp3", "text.mp3", "zgone.mp3"}) {
    SCOPED_TRACE(name);
    // Gone between the listing and the double click: the list follows its folder, so the
    // click comes before the event loop hears of the removal.
    if (std::string(name) == "zgone.mp3") fs::remove(dir / name);
    DoubleClick(name);
    ++expectedBoxes;
    ASSERT_EQ(boxes.Texts.size(), expectedBoxes);
    EXPECT_FALSE(boxes.Texts.back().isEmpty());
    EXPECT_TRUE(boxes.Critical.back());
    EXPECT_EQ(form->Label2->text(), "short.mp3");
  }
  // The next file plays.
  Recorder rec(monitor, (dir / "after-errors.wav").string());
  ASSERT_TRUE(rec.Start()) << rec.Error();
  DoubleClick("tones.mp3");
  EXPECT_EQ(boxes.Texts.size(), expectedBoxes);
  EXPECT_EQ(form->Label2->text(), "tones.mp3");
  // The point is that it plays at all, not how fast it starts: wait for a second of sound
  // after it began (a slow start, as in sanitizer builds, must not cut the measure short).
  PumpUntil([&] {
    if (Frames(rec) < kSinkRate * 3 / 2) return false;
    const std::vector<double> heard = MonoSamples(rec.Samples());
    return Onset(heard) + kSinkRate < heard.size();
  }, 10000);
  const std::vector<double> mono = MonoSamples(rec.Samples());
  const size_t onset = Onset(mono);
  ASSERT_LT(onset + kSinkRate, mono.size()) << "nothing was heard after the errors";
  EXPECT_NEAR(Level(mono, onset + kSinkRate / 4, kSinkRate / 2, 500) - Level(reference, kSinkRate * 3, kSinkRate / 2, 500), -0.9, 0.5);
}

TEST_F(Playback, EndOfFileStopsRestartAndNoSelection) {
  // The end of a file stops the player; the label keeps the name.
  DoubleClick("short.mp3");
  ASSERT_TRUE(form->player1->Playing());
  EXPECT_TRUE(PumpUntil([&] { return !form->player1->Playing(); }, 8000));
  EXPECT_EQ(form->Label2->text(), "short.mp3");

  // A double click on the playing file starts it again from the beginning.
  Recorder rec(monitor, (dir / "restart.wav").string());
  ASSERT_TRUE(rec.Start()) << rec.Error();
  DoubleClick("restart.mp3");
  ASSERT_TRUE(PumpUntil([&] { return Frames(rec) >= kSinkRate * 5 / 2; }, 10000)) << "no sound reached the sink";
  const size_t restart = Frames(rec);
  DoubleClick("restart.mp3");
  PumpUntil([&] { return Frames(rec) >= restart + kSinkRate * 2; }, 10000);
  const std::vector<double> mono = MonoSamples(rec.Samples());
  const size_t onset = Onset(mono);
  ASSERT_LT(onset + kSinkRate, restart);
  // Before the restart: 700 Hz, then 500 Hz. After it: 700 Hz again.
  EXPECT_GT(Level(mono, onset + kSinkRate / 4, kSinkRate / 2, 700), Level(mono, onset + kSinkRate / 4, kSinkRate / 2, 500) + 20);
  EXPECT_GT(Level(mono, restart - kSinkRate / 2, kSinkRate / 2, 500), Level(mono, restart - kSinkRate / 2, kSinkRate / 2, 700) + 20);
  bool heard700 = false;
  for (size_t at = restart; at + kSinkRate / 4 <= std::min(mono.size(), restart + kSinkRate * 2); at += kSinkRate / 8)
    heard700 = heard700 || Level(mono, at, kSinkRate / 4, 700) > Level(mono, at, kSinkRate / 4, 500) + 20;
  EXPECT_TRUE(heard700) << "the restart did not start from the beginning";
  EXPECT_EQ(form->Label2->text(), "restart.mp3");

  // No selection: the player stops, gets no file and the label empties.
  form->FileListBox1->SetItemIndex(-1);
  QListWidget* list = form->FileListBox1;
  const QRect last = list->visualItemRect(list->item(list->count() - 1));
  const QPoint below(last.center().x(), last.bottom() + 10);
  ASSERT_LT(below.y(), list->viewport()->height());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, below);
  EXPECT_EQ(form->FileListBox1->FileName(), "");
  EXPECT_EQ(form->Label2->text(), "");
  EXPECT_EQ(form->player1->FileName(), "");
  EXPECT_FALSE(form->player1->Playing());
}

TEST_F(Playback, ClosingTheWindowWhilePlayingStopsTheChain) {
  DoubleClick("tones.mp3");
  ASSERT_TRUE(form->player1->Playing());
  // The output's stream shows up at the server once the prefill is done.
  ASSERT_TRUE(PumpUntil([] { return !RunCapture("pactl list short sink-inputs").empty(); }, 5000));
  PumpFor(500);
  // The components go in the reverse order of creation, each stopping its own work.
  form = nullptr;
  window.reset();
  EXPECT_TRUE(PumpUntil([] { return RunCapture("pactl list short sink-inputs").empty(); }, 3000))
      << RunCapture("pactl list short sink-inputs");
}

}  // namespace
