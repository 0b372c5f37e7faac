// The pitch finder where a listener meets it: the real window plays a file, Ctrl+P opens the
// finder, Space plays its tone, and what reaches the default sink of the private sound server
// is recorded: the tone at its frequency and level although it lies inside the band the
// filter cuts (the notch is not in its way), fading in and out, the music stopped. Closing the
// finder gives the chain back: the next double click plays the file through the filter again.
#include <QTest>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

#include "app/FinderWindow.h"
#include "app/ToneRoute.h"
#include "app/ViewMenu.h"
#include "tests/app/ErrorBoxWatcher.h"
#include "tests/e2e/WindowRig.h"
#include "tones/ToneSource.h"

namespace fs = std::filesystem;
using namespace testsupport;
using e2erig::kSinkRate;

namespace {

constexpr double kMusicLow = 440, kMusicInBand = 2500;  // the stored band is 1500-3500 Hz

std::vector<double> Stretch(const std::vector<double>& mono, size_t from, size_t to) {
  to = std::min(to, mono.size());
  return {mono.begin() + static_cast<long>(std::min(from, to)), mono.begin() + static_cast<long>(to)};
}

// The frequency from the upward zero crossings of a steady tone (interpolated).
double CrossingFrequency(const std::vector<double>& x) {
  double first = -1, last = -1;
  int n = 0;
  for (size_t i = 1; i < x.size(); ++i)
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = double(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = t;
      else ++n;
      last = t;
    }
  return n > 0 ? n * double(kSinkRate) / (last - first) : 0;
}

double AmplitudeDb(const std::vector<double>& x, double freq) {
  std::complex<double> sum = 0;
  for (size_t i = 0; i < x.size(); ++i) sum += x[i] * std::polar(1.0, -2 * std::numbers::pi * freq * double(i) / kSinkRate);
  return 20 * std::log10(2 * std::abs(sum) / double(x.size()));
}

// The envelope (peak over each period) of a stretch, in periods of the tone.
std::vector<double> Envelope(const std::vector<double>& x, double freq) {
  const size_t period = static_cast<size_t>(std::ceil(kSinkRate / freq));
  std::vector<double> e;
  for (size_t at = 0; at + period <= x.size(); at += period) {
    double p = 0;
    for (size_t i = at; i < at + period; ++i) p = std::max(p, std::abs(x[i]));
    e.push_back(p);
  }
  return e;
}

class PitchFinder : public e2erig::TWindowTest {
 protected:
  static void SetUpTestSuite() {
    if (!PulseAvailable()) return;
    dir = fs::path(ScratchDir()) / "pitch-finder";
    fs::create_directories(dir);
    ToneSpec music;
    music.frequencies = {kMusicLow, kMusicInBand};
    music.seconds = 4;
    music.amplitude = 0.3;
    MakeMp3((dir / "music.mp3").string(), music);
  }
  void SetUp() override {
    FAULTS_NEED_SOUND();
    OpenWindow(dir);
  }
  static inline fs::path dir;
};

TEST_F(PitchFinder, TheToneReachesTheSinkWithoutTheNotchAndTheChainComesBack) {
  ErrorBoxWatcher boxes;
  Recorder rec(monitor, (dir / "finder.rec.wav").string());
  ASSERT_TRUE(rec.Start()) << rec.Error();
  DoubleClick("music.mp3");
  ASSERT_TRUE(faults::SoundArrives(rec)) << faults::ChainState(*form);

  // Ctrl+P opens the finder over the window; the music plays on until the tone starts.
  form->activateWindow();
  QTest::keySequence(form, TViewMenu::FindPitchKeys());
  TFinderWindow* finder = form->PitchFinder();
  ASSERT_NE(finder, nullptr);
  ASSERT_TRUE(finder->isVisible());
  ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == finder; }, 2000));
  EXPECT_TRUE(form->player1->Playing());
  // A pitch inside the band the filter cuts, and 10 dB up from where the level starts.
  finder->SetPitch(2500);
  for (int i = 0; i < 10; ++i) QTest::keyClick(finder, Qt::Key_Plus);
  EXPECT_EQ(finder->LevelDb(), -40);
  const double pitch = finder->Pitch();

  QTest::keyClick(finder, Qt::Key_Space);
  ASSERT_TRUE(finder->Sounding());
  EXPECT_FALSE(form->player1->Playing()) << "the music stops while the tone plays";
  EXPECT_TRUE(finder->Route().ToneRouted());
  EXPECT_EQ(form->ALDSAudioOut1->InputPin().SourcePin(), &finder->Tone().OutputPin());
  // The tone is made at the device's rate where the server publishes it (PipeWire's null
  // sinks run at 44100 Hz); PulseAudio takes any rate and converts itself.
  EXPECT_EQ(finder->Route().ToneRate(), ServerIsPipeWire() ? 44100u : TToneRoute::FallbackRate);
  const size_t toneFrom = e2erig::TWindowTest::Frames(rec);
  PumpFor(2000);
  QTest::keyClick(finder, Qt::Key_Space);
  EXPECT_FALSE(finder->Sounding());
  ASSERT_TRUE(PumpUntil([&] { return !finder->Tone().Streaming() && !form->ALDSAudioOut1->StreamActive(); }, 5000))
      << faults::ChainState(*form);
  PumpFor(200);

  // Closing the finder gives the output back to the filter, with no stream left on it.
  QTest::keyClick(finder, Qt::Key_Escape);
  EXPECT_FALSE(finder->isVisible());
  ASSERT_TRUE(PumpUntil([&] { return !finder->Route().ToneRouted(); }, 4000));
  EXPECT_EQ(form->ALDSAudioOut1->InputPin().SourcePin(), form->band1->OutputPin());
  EXPECT_FALSE(form->ALDSAudioOut1->StreamActive());
  const size_t musicAgain = e2erig::TWindowTest::Frames(rec);
  DoubleClick("music.mp3");
  ASSERT_TRUE(form->player1->Playing());
  PumpFor(2500);
  form->player1->Stop();
  const auto mono = MonoSamples(rec.Samples());

  // The tone: after the music stopped (silence), its onset, its steady middle, its fade.
  const auto tone = Stretch(mono, toneFrom, musicAgain);
  size_t onset = 0;
  while (onset < tone.size() && std::abs(tone[onset]) < 0.0005) ++onset;
  ASSERT_LT(onset + kSinkRate, tone.size()) << "the tone was not heard";
  const auto steady = Stretch(tone, onset + kSinkRate / 4, onset + kSinkRate / 4 + kSinkRate);
  const double freq = CrossingFrequency(steady), level = AmplitudeDb(steady, pitch);
  std::printf("at the sink: tone of %.4f Hz at %.3f dBFS (asked %.4f Hz at -40 dBFS, made at %u Hz): frequency "
              "error %.1e, level error %.3f dB; music at %.1f dB meanwhile\n",
              freq, level, pitch, finder->Route().ToneRate(), std::abs(freq - pitch) / pitch, level + 40,
              AmplitudeDb(steady, kMusicLow));
  RecordProperty("frequency error", std::to_string(std::abs(freq - pitch) / pitch));
  RecordProperty("level error dB", std::to_string(level + 40));
  EXPECT_NEAR(freq, pitch, pitch * 0.001);
  EXPECT_NEAR(level, -40, 0.2);
  EXPECT_LT(AmplitudeDb(steady, kMusicLow), -90) << "no music under the tone";
  // It fades in: the first 20 ms stay below full level, and nothing is louder than the tone.
  const auto env = Envelope(Stretch(tone, onset, onset + kSinkRate / 5), pitch);
  const double full = std::pow(10.0, -40 / 20.0);
  const size_t periods20ms = static_cast<size_t>(0.020 * pitch);
  ASSERT_GT(env.size(), periods20ms);
  EXPECT_LT(env[periods20ms / 2], 0.9 * full) << "the tone starts with a fade";
  double peak = 0;
  for (double v : tone) peak = std::max(peak, std::abs(v));
  EXPECT_LT(peak, full * 1.05);

  // The file again, through the filter: the tone inside the band is cut, the one below is not.
  const auto again = Stretch(mono, musicAgain, mono.size());
  size_t start = 0;
  while (start < again.size() && std::abs(again[start]) < 0.01) ++start;
  ASSERT_LT(start + kSinkRate, again.size()) << "the file was not heard again";
  const auto middle = Stretch(again, start + kSinkRate / 2, start + kSinkRate + kSinkRate / 2);
  const double cut = ToneLevelDb(middle, kSinkRate, kMusicLow) - ToneLevelDb(middle, kSinkRate, kMusicInBand);
  std::printf("the file again: 2500 Hz cut by %.1f dB against 440 Hz\n", cut);
  EXPECT_GT(cut, 10) << "played through the filter";
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
}

}  // namespace
