// The end of a file as the listener meets it: files with a known ending (a tone up to the
// last frame, fading out over its last 50 ms) are double-clicked in the real window and
// recorded at the default sink of the private sound server. Each is heard for its whole
// length and ends where the file ends, without a cut inside the music; a double click while
// the last blocks of a file still play switches to the next file at once.
#include <cmath>
#include <cstdio>
#include <fstream>

#include "app/PlaybackControls.h"
#include "tests/app/ErrorBoxWatcher.h"
#include "tests/e2e/EndingRig.h"

namespace fs = std::filesystem;
using namespace testsupport;
using namespace endingrig;

namespace {

constexpr double kAmplitude = 0.3;   // of the tone

struct TFile {
  double seconds;
  int rate;
  int channels;
  double frequency;
  std::string Name() const {
    char n[64];
    std::snprintf(n, sizeof n, "end-%gs-%dHz-%s-%g.mp3", seconds, rate, channels == 1 ? "mono" : "stereo", frequency);
    return n;
  }
  // A decoded block: MPEG-1 frames (32 kHz and up) hold 1152 frames, the others 576.
  double BlockSeconds() const { return (rate >= 32000 ? 1152.0 : 576.0) / rate; }
};

void MakeEnding(const fs::path& path, const TFile& f) {
  endingrig::MakeEnding(path, f.seconds, f.rate, f.channels, f.frequency, kAmplitude);
}

// Level of a tone over a stretch of the recording.
double Level(const std::vector<double>& mono, size_t start, size_t frames, double frequency) {
  if (start >= mono.size()) return -400;
  frames = std::min(frames, mono.size() - start);
  return ToneLevelDb(std::vector<double>(mono.begin() + start, mono.begin() + start + frames), kSinkRate, frequency);
}

const TFile kFiles[] = {
    {0.1, 8000, 1, 440},  {0.1, 44100, 2, 440}, {0.5, 22050, 1, 440},
    {2.0, 48000, 2, 440}, {8.0, 44100, 2, 440},
};
const TFile kFirst{2.0, 44100, 2, 700}, kSecond{2.0, 44100, 2, 440};

class FileEnd : public TWindowTest {
 protected:
  static void SetUpTestSuite() {
    if (!PulseAvailable()) return;
    dir = fs::path(ScratchDir()) / "file-end";
    fs::create_directories(dir);
    for (const TFile& f : kFiles) MakeEnding(dir / f.Name(), f);
    MakeEnding(dir / kFirst.Name(), kFirst);
    MakeEnding(dir / kSecond.Name(), kSecond);
  }

  void SetUp() override {
    FAULTS_NEED_SOUND();
    OpenWindow(dir);
  }

  static inline fs::path dir;
};

TEST_F(FileEnd, EveryFileIsHeardToItsLastFrame) {
  ErrorBoxWatcher boxes;
  for (const TFile& f : kFiles) {
    SCOPED_TRACE(f.Name());
    Recorder rec(monitor, (dir / (f.Name() + ".rec.wav")).string());
    ASSERT_TRUE(rec.Start()) << rec.Error();
    DoubleClick(f.Name());
    ASSERT_TRUE(form->player1->Playing());
    EXPECT_TRUE(PumpUntil([&] { return ChainIdle(); }, static_cast<int>(f.seconds * 1000) + 5000));
    PumpFor(300);
    const THeard heard = Analyse(MonoSamples(rec.Samples()));
    std::printf("%-28s heard %.3f s of %.3f s (lost %+.0f ms), last 5 ms peak %.3f\n", f.Name().c_str(),
                heard.Seconds(), f.seconds, (f.seconds - heard.Seconds()) * 1000, heard.endPeak);
    RecordProperty(f.Name() + " lost ms", std::to_string((f.seconds - heard.Seconds()) * 1000));
    EXPECT_NEAR(heard.Seconds(), f.seconds, f.BlockSeconds()) << "the sound does not last the file's length";
    // The file fades out to nothing: a loud end is a cut inside the music.
    EXPECT_LT(heard.endPeak, 0.05) << "the sound was cut off before the file's end";
  }
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
}

// The last blocks of a file are still playing when the user double-clicks: on the next file,
// or below the entries (no file). The first file is cut there, and a next file starts as any
// file does.
TEST_F(FileEnd, ADoubleClickWhileTheEndPlaysCutsItAtOnce) {
  for (const bool next : {true, false}) {
    SCOPED_TRACE(next ? "double click on the next file" : "double click on no entry");
    Recorder rec(monitor, (dir / (next ? "switch.rec.wav" : "none.rec.wav")).string());
    ASSERT_TRUE(rec.Start()) << rec.Error();
    DoubleClick(kFirst.Name());
    ASSERT_TRUE(form->player1->Playing());
    // The player has decoded the whole file; the output still plays its last prefill of it.
    ASSERT_TRUE(PumpUntil([&] { return !form->player1->Playing(); }, 6000));
    if (next) {
      DoubleClick(kSecond.Name());
      EXPECT_EQ(form->Label2->text().toStdString(), kSecond.Name());
      ASSERT_TRUE(form->player1->Playing());
    } else {
      QListWidget* list = form->FileListBox1;
      form->FileListBox1->SetItemIndex(-1);
      const QRect last = list->visualItemRect(list->item(list->count() - 1));
      const QPoint below(last.center().x(), last.bottom() + 10);
      ASSERT_LT(below.y(), list->viewport()->height());
      QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, below);
      EXPECT_EQ(form->Label2->text(), "");
    }
    EXPECT_TRUE(PumpUntil([&] { return ChainIdle(); }, 6000));
    PumpFor(300);
    const std::vector<double> mono = MonoSamples(rec.Samples());
    // Where the first tone gives way, in steps of 10 ms.
    const size_t step = kSinkRate / 100;
    size_t firstEnd = 0, secondStart = 0;
    for (size_t at = 0; at + step <= mono.size(); at += step) {
      const double a = Level(mono, at, step, kFirst.frequency), b = Level(mono, at, step, kSecond.frequency);
      if (a > -30 && a > b + 10) firstEnd = at + step;
      if (!secondStart && b > -30 && b > a + 10) secondStart = at;
    }
    const THeard heard = Analyse(mono);
    const double first = double(firstEnd - heard.onset) / kSinkRate;
    std::printf("%s: first file heard %.3f s of %.3f s\n", next ? "next file" : "no entry", first, kFirst.seconds);
    // The double click came while about a prefill of the first file was still to play.
    EXPECT_LT(first, kFirst.seconds - 0.1) << "the first file played on to its end after the double click";
    if (!next) {
      EXPECT_EQ(secondStart, 0u);
      continue;
    }
    ASSERT_GT(secondStart, firstEnd) << "the second file was not heard after the first";
    // The second file takes its own prefill, then plays whole.
    EXPECT_LT(double(secondStart - firstEnd) / kSinkRate, 1.0);
    EXPECT_NEAR(double(heard.end - secondStart) / kSinkRate, kSecond.seconds, kSecond.BlockSeconds() + 0.01);
  }
}

// Files given together (the command line) play one after another in the order given, each
// heard to its last frame before the next starts; a file that cannot be played in between
// is reported and the list goes on.
TEST_F(FileEnd, FilesGivenTogetherPlayInTurnEachHeardWhole) {
  std::ofstream(dir / "not-audio.mp3") << "These are notes, not a song.\n";
  const TFile first{1.0, 44100, 2, 700}, second{1.0, 22050, 1, 440};
  MakeEnding(dir / first.Name(), first);
  MakeEnding(dir / second.Name(), second);
  ErrorBoxWatcher boxes;
  Recorder rec(monitor, (dir / "in-turn.rec.wav").string());
  ASSERT_TRUE(rec.Start()) << rec.Error();
  TPlaybackControls& playback = *form->Playback();
  playback.PlayFiles({(dir / first.Name()).string(), (dir / "not-audio.mp3").string(), (dir / second.Name()).string()});
  EXPECT_EQ(form->Label2->text().toStdString(), first.Name());
  ASSERT_TRUE(PumpUntil([&] { return !playback.PlayList().HasNext() && ChainIdle(); }, 10000))
      << playback.PlayList().Current();
  PumpFor(300);
  EXPECT_EQ(form->Label2->text().toStdString(), second.Name());
  EXPECT_EQ(boxes.Texts.size(), 1) << boxes.Texts.join(" | ").toStdString();
  const std::vector<double> mono = MonoSamples(rec.Samples());
  // Where each tone is heard, in steps of 10 ms.
  const size_t step = kSinkRate / 100;
  size_t firstStart = 0, firstEnd = 0, secondStart = 0, secondEnd = 0;
  for (size_t at = 0; at + step <= mono.size(); at += step) {
    const double a = Level(mono, at, step, first.frequency), b = Level(mono, at, step, second.frequency);
    if (a > -30 && a > b + 10) {
      if (!firstEnd) firstStart = at;
      firstEnd = at + step;
    }
    if (b > -30 && b > a + 10) {
      if (!secondEnd) secondStart = at;
      secondEnd = at + step;
    }
  }
  ASSERT_GT(firstEnd, 0u);
  ASSERT_GT(secondStart, firstEnd) << "the second file was not heard after the first";
  const double heardFirst = double(firstEnd - firstStart) / kSinkRate, heardSecond = double(secondEnd - secondStart) / kSinkRate;
  std::printf("in turn: first heard %.3f s of %.3f s, second %.3f s of %.3f s, %.3f s between\n", heardFirst,
              first.seconds, heardSecond, second.seconds, double(secondStart - firstEnd) / kSinkRate);
  // The fades count as heard down to -30 dB: a few ms less than the file at each end.
  EXPECT_NEAR(heardFirst, first.seconds, 0.04) << "the first file's end was not heard whole";
  EXPECT_NEAR(heardSecond, second.seconds, 0.04);
}

}  // namespace
