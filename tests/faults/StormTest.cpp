// Storms of user actions while a file plays: thousands of slider changes, the filter switch
// toggled hundreds of times, dozens of double clicks in a row. Nothing crashes or hangs, no
// thread is left behind, and afterwards what reaches the sink is the file filtered with the
// band the window shows: each tone changes by the design's response against the unfiltered
// decode of the same file.
#include <QTimer>
#include <cmath>
#include <random>

#include "tests/faults/FaultRig.h"

namespace {

using namespace faults;
using testsupport::Recorder;
using testsupport::ToneSpec;

constexpr int kRate = 44100;

struct ToneChange {
  double frequency;
  double expectedDb;  // filtered minus unfiltered, with the band 1500 to 3500 Hz
};
// The design's response for the band 1500 to 3500 Hz at 44.1 kHz.
constexpr ToneChange kStoredBand[] = {{500, -0.9}, {2500, -13.9}, {10000, 0.0}};

double Level(const std::vector<double>& mono, size_t start, size_t frames, double f) {
  if (start >= mono.size()) return -400;
  frames = std::min(frames, mono.size() - start);
  return testsupport::ToneLevelDb(std::vector<double>(mono.begin() + start, mono.begin() + start + frames), kRate, f);
}

class Storm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::path(testsupport::ScratchDir()) / "storm";
    fs::remove_all(dir);
    fs::create_directories(dir);
    dir = fs::canonical(dir);
    ToneSpec tones{{500, 2500, 10000}, 30.0};
    tones.amplitude = 0.15;
    testsupport::MakeMp3((dir / "tones-a.mp3").string(), tones);
    tones.seconds = 29.0;
    testsupport::MakeMp3((dir / "tones-b.mp3").string(), tones);
    const std::string ref = (dir / "reference.wav").string();
    if (testsupport::Run("gst-launch-1.0 -q filesrc location=" + testsupport::ShellQuote((dir / "tones-a.mp3").string()) +
                         " ! decodebin ! audioconvert ! audio/x-raw,format=S16LE,rate=44100 ! wavenc ! filesink "
                         "location=" + testsupport::ShellQuote(ref)) == 0)
      reference = testsupport::MonoSamples(testsupport::ReadWav(ref));
  }

  void SetUp() override {
    FAULTS_NEED_SOUND();
    ASSERT_GT(reference.size(), static_cast<size_t>(kRate * 5)) << "no unfiltered reference decode";
    monitor = testsupport::MonitorOf(testsupport::DefaultSink());
    ASSERT_FALSE(monitor.empty());
    window = std::make_unique<Window>(dir);
    ASSERT_TRUE(window->exposed);
    // The baseline is taken with the window idle after one start and stop, so that helper
    // threads that GLib keeps for reuse are counted in it.
    Play("tones-b.mp3");
    if (HasFatalFailure()) return;
    window->form->player1->Stop();
    testsupport::PumpFor(300);
    baseline = ThreadCount();
  }
  void TearDown() override {
    if (window) window->form->player1->Stop();
    if (baseline > 0) {
      EXPECT_TRUE(ThreadsBackTo(baseline)) << ThreadCount() << " threads, " << baseline << " before: " << ThreadNames();
    }
  }

  // Starts a file looped, so that it outlasts a storm however long the storm takes.
  void Play(const std::string& name) {
    window->form->player1->SetLoop(true);
    Recorder rec(monitor, (dir / "start.rec.wav").string());
    ASSERT_TRUE(rec.Start()) << rec.Error();
    ASSERT_TRUE(window->DoubleClick(name));
    ASSERT_TRUE(SoundArrives(rec)) << ChainState(*window->form);
  }

  // Lets the last change reach the sink, records a stretch and compares each tone with the
  // unfiltered decode. `filtered`: the stored band applies; else every tone is unchanged.
  void ExpectSoundIsTheFilteredFile(bool filtered = true) {
    ASSERT_TRUE(window->form->player1->Playing()) << "the file stopped during the storm";
    EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
    // What the output had queued when the last change was made plays out first (about one
    // 26 ms block each), then the sound server's own buffer.
    const int queued = window->form->ALDSAudioOut1->BufferQueueCount();
    testsupport::PumpFor(queued * 1152 * 1000 / kRate + 600);
    Recorder rec(monitor, (dir / "after.rec.wav").string());
    ASSERT_TRUE(rec.Start()) << rec.Error();
    testsupport::PumpUntil([&] { return rec.RecordedBytes() >= static_cast<size_t>(kRate) * 4 * 3 / 2; }, 5000);
    const std::vector<double> mono = testsupport::MonoSamples(rec.Samples());
    ASSERT_GE(mono.size(), static_cast<size_t>(kRate)) << "too little was recorded";
    const size_t frames = kRate;  // one second, from the end of the recording
    const size_t start = mono.size() - frames;
    for (const ToneChange& t : kStoredBand) {
      SCOPED_TRACE(std::to_string(t.frequency) + " Hz");
      const double change = Level(mono, start, frames, t.frequency) - Level(reference, kRate * 5, frames, t.frequency);
      EXPECT_NEAR(change, filtered ? t.expectedDb : 0.0, 0.5);
    }
  }

  // Runs fn every `intervalMs` from a timer, `times` times, then returns; the window's
  // heartbeat shows whether the event loop kept up.
  long long RunFromTimer(int times, int intervalMs, const std::function<void(int)>& fn) {
    Heartbeat beat;
    int done = 0;
    QTimer timer;
    timer.setInterval(intervalMs);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (done < times) fn(done++);
    });
    const auto start = std::chrono::steady_clock::now();
    timer.start();
    // Sanitizer builds run each change many times slower; the bound only catches a hang.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return done >= times; }, 600000)) << done << " of " << times;
    timer.stop();
    std::printf("  %d actions in %.1f s, longest event-loop gap %lld ms\n", done,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), beat.MaxGapMs());
    return beat.MaxGapMs();
  }

  static inline fs::path dir;
  static inline std::vector<double> reference;
  std::string monitor;
  ErrorBoxes boxes;
  std::unique_ptr<Window> window;
  int baseline = 0;
};

TEST_F(Storm, TwoThousandSliderChangesThenTheStoredBand) {
  Play("tones-a.mp3");
  if (HasFatalFailure()) return;
  std::mt19937 rng(3);
  const long long gap = RunFromTimer(2000, 1, [&](int i) {
    TTrackBar* bar = (i % 2) ? window->form->TrackBar2 : window->form->TrackBar1;
    bar->SetPosition(std::uniform_int_distribution<int>(bar->Min(), bar->Max())(rng));
  });
  EXPECT_LT(gap, 2000) << "the window stalled during the storm";
  // The sliders end on the stored band, the upper edge first.
  window->form->TrackBar1->SetPosition(3500);
  window->form->TrackBar2->SetPosition(1500);
  ASSERT_EQ(window->form->band1->FreqLow(), 1500.0);
  ASSERT_EQ(window->form->band1->FreqHigh(), 3500.0);
  ExpectSoundIsTheFilteredFile();
}

TEST_F(Storm, FiveHundredToggledFilterSwitchesEndFiltered) {
  Play("tones-a.mp3");
  if (HasFatalFailure()) return;
  const long long gap = RunFromTimer(500, 2, [&](int) { QTest::mouseClick(window->form->CheckBox2, Qt::LeftButton); });
  EXPECT_LT(gap, 2000) << "the window stalled during the storm";
  ASSERT_TRUE(window->form->CheckBox2->isChecked());
  ASSERT_TRUE(window->form->band1->Enabled());
  ExpectSoundIsTheFilteredFile();
  // One more toggle: the same file unfiltered, so the storm left the switch working.
  QTest::mouseClick(window->form->CheckBox2, Qt::LeftButton);
  ASSERT_FALSE(window->form->band1->Enabled());
  ExpectSoundIsTheFilteredFile(false);
}

TEST_F(Storm, FiftyDoubleClicksOnAlternatingFilesEndOnTheLastOne) {
  std::mt19937 rng(5);
  Heartbeat beat;
  std::string last;
  for (int i = 0; i < 50; ++i) {
    last = (i % 2) ? "tones-b.mp3" : "tones-a.mp3";
    ASSERT_TRUE(window->DoubleClick(last));
    // Between clicks: from none to a moment after the first blocks reach the output.
    testsupport::PumpFor(std::uniform_int_distribution<int>(0, 120)(rng));
  }
  EXPECT_LT(beat.MaxGapMs(), 3000) << "a double click stalled the window";
  EXPECT_EQ(window->Label2(), last);
  EXPECT_EQ(window->form->player1->FileName(), (dir / last).string());
  Recorder rec(monitor, (dir / "clicks.rec.wav").string());
  ASSERT_TRUE(rec.Start()) << rec.Error();
  ASSERT_TRUE(SoundArrives(rec)) << ChainState(*window->form);
  rec.Stop();
  ExpectSoundIsTheFilteredFile();
}

}  // namespace
