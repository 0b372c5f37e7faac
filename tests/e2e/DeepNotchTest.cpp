// The deep notch where a listener meets it: the real window plays MP3 files made here with
// band1 in deep-notch mode, and what reaches the default sink of the private sound server is
// recorded and measured. A tone in the band is cut by at least 55 dB while a tone outside it
// passes, at the rates MP3 files have; switching "Enabled" neither repeats nor skips music
// (the unfiltered sound takes the deep filter's delay too); and every file is heard to its
// last frame, the deep filter's delay included, with the filter enabled or disabled.
#include <QTest>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

#include "tests/app/ErrorBoxWatcher.h"
#include "tests/e2e/EndingRig.h"

namespace fs = std::filesystem;
using namespace testsupport;
using namespace endingrig;

namespace {

struct TToneFile {
  int Rate;
  int Channels;
  std::string Name() const {
    return "deep-tones-" + std::to_string(Rate) + (Channels == 1 ? "-mono.mp3" : "-stereo.mp3");
  }
};
const TToneFile kToneFiles[] = {{44100, 2}, {22050, 1}, {48000, 2}};
constexpr double kInBand = 2500, kOutside = 440;  // the stored band is 1500-3500 Hz

struct TEndFile {
  double Seconds;
  int Rate;
  int Channels;
  std::string Name() const {
    char n[64];
    std::snprintf(n, sizeof n, "deep-end-%gs-%dHz-%dch.mp3", Seconds, Rate, Channels);
    return n;
  }
  double BlockSeconds() const { return (Rate >= 32000 ? 1152.0 : 576.0) / Rate; }
};
const TEndFile kEndFiles[] = {{0.1, 8000, 1}, {0.5, 22050, 1}, {2.0, 48000, 2}, {2.0, 44100, 2}};

// A steady tone outside the band whose phase tells the deep filter's delay apart: 50 ms hold
// 22.5 of its periods, so the sound 50 ms late is the tone in antiphase. One such file at
// each of the tone files' formats.
constexpr double kSteady = 450;
std::string SteadyName(const TToneFile& f) { return "steady-" + f.Name(); }

// The tone's phase (degrees) and amplitude in windows of 9 periods, every half window, over
// a stretch of the recording.
struct TToneTrack {
  std::vector<double> Phase, Amplitude;
};

TToneTrack TrackTone(const std::vector<double>& mono, size_t from, size_t to, double freq) {
  const size_t window = static_cast<size_t>(std::lround(9 * kSinkRate / freq));
  const double w = 2 * std::numbers::pi * freq / kSinkRate;
  TToneTrack t;
  for (size_t at = from; at + window <= std::min(to, mono.size()); at += window / 2) {
    std::complex<double> sum = 0;
    for (size_t i = at; i < at + window; ++i) sum += mono[i] * std::polar(1.0, -w * double(i));
    t.Phase.push_back(std::arg(sum) * 180 / std::numbers::pi);
    t.Amplitude.push_back(2 * std::abs(sum) / double(window));
  }
  return t;
}

// The difference of two phases in degrees, in (-180, 180].
double PhaseStep(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180) d -= 360;
  if (d <= -180) d += 360;
  return d;
}

std::vector<double> Stretch(const std::vector<double>& mono, size_t from, size_t to) {
  return {mono.begin() + static_cast<long>(std::min(from, mono.size())),
          mono.begin() + static_cast<long>(std::min(to, mono.size()))};
}

// The steady tone as heard while something changes 0.9 s after the file started: its own
// largest second difference (from 0.1 s in until then), the largest after it, and its level.
struct TSteadyHeard {
  double Seconds = 0;
  double Own = 0, Largest = 0;
  double Lowest = 0, Highest = 0;
};

TSteadyHeard HearSteadyTone(const std::vector<double>& mono) {
  const THeard heard = Analyse(mono);
  TSteadyHeard h;
  h.Seconds = heard.Seconds();
  if (h.Seconds <= 1) return h;
  auto curvature = [&](size_t from, size_t to) {
    double largest = 0;
    for (size_t i = std::max<size_t>(from, 1); i + 1 < std::min(to, mono.size()); ++i)
      largest = std::max(largest, std::fabs(mono[i + 1] - 2 * mono[i] + mono[i - 1]));
    return largest;
  };
  h.Own = curvature(heard.onset + kSinkRate / 10, heard.onset + kSinkRate * 6 / 10);
  const size_t from = heard.onset + kSinkRate * 6 / 10, to = heard.end - kSinkRate / 10;
  h.Largest = curvature(from, to);
  const TToneTrack t = TrackTone(mono, from, to, kSteady);
  if (!t.Amplitude.empty()) {
    h.Lowest = *std::min_element(t.Amplitude.begin(), t.Amplitude.end());
    h.Highest = *std::max_element(t.Amplitude.begin(), t.Amplitude.end());
  }
  return h;
}

class DeepNotch : public TWindowTest {
 protected:
  static void SetUpTestSuite() {
    if (!PulseAvailable()) return;
    dir = fs::path(ScratchDir()) / "deep-notch";
    fs::create_directories(dir);
    for (const TToneFile& f : kToneFiles) {
      ToneSpec tones;
      tones.frequencies = {kOutside, kInBand};
      tones.rate = f.Rate;
      tones.channels = f.Channels;
      tones.seconds = 4;
      tones.amplitude = 0.3;
      MakeMp3((dir / f.Name()).string(), tones);
      // Long enough for every switch and slider move to fall inside it on a loaded machine,
      // where each deep design holds the window up for a while.
      tones.frequencies = {kSteady};
      tones.seconds = 6;
      MakeMp3((dir / SteadyName(f)).string(), tones);
    }
    for (const TEndFile& f : kEndFiles) MakeEnding(dir / f.Name(), f.Seconds, f.Rate, f.Channels, 440, 0.3);
  }

  void SetUp() override {
    FAULTS_NEED_SOUND();
    OpenWindow(dir);
  }

  static inline fs::path dir;
};

TEST_F(DeepNotch, AToneInTheBandIsCutBy55DecibelsAtTheSink) {
  ErrorBoxWatcher boxes;
  form->band1->SetDeepNotch(true);
  for (const TToneFile& f : kToneFiles) {
    SCOPED_TRACE(f.Name());
    Recorder rec(monitor, (dir / (f.Name() + ".rec.wav")).string());
    ASSERT_TRUE(rec.Start()) << rec.Error();
    DoubleClick(f.Name());
    ASSERT_TRUE(form->player1->Playing());
    EXPECT_TRUE(PumpUntil([&] { return ChainIdle(); }, 12000));
    PumpFor(200);
    const auto mono = MonoSamples(rec.Samples());
    const THeard heard = Analyse(mono);
    ASSERT_GT(heard.Seconds(), 3.0) << "the file was not heard";
    // The steady middle: half a second in from either end.
    const auto middle = Stretch(mono, heard.onset + kSinkRate / 2, heard.end - kSinkRate / 2);
    const double outside = ToneLevelDb(middle, kSinkRate, kOutside), inBand = ToneLevelDb(middle, kSinkRate, kInBand);
    // Both tones have one level in the file.
    const double cut = outside - inBand;
    std::printf("%-28s 440 Hz at %.1f dB, 2500 Hz at %.1f dB: cut by %.1f dB\n", f.Name().c_str(), outside, inBand,
                cut);
    RecordProperty(f.Name() + " cut dB", std::to_string(cut));
    EXPECT_GT(outside, -13.5) << "the tone outside the band passes at its level (0.3 is -10.5 dB)";
    EXPECT_GE(cut, 55);
  }
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
}

// "Enabled" clicked while a steady tone plays in deep mode: the tone's phase and level at
// the sink stay as they were across every switch. Were the unfiltered sound not delayed like
// the filtered one, each switch would cross-fade the tone with itself in antiphase: a dip to
// silence and a jump of half a period, 50 ms of music repeated or skipped.
TEST_F(DeepNotch, SwitchingEnabledNeitherRepeatsNorSkips) {
  ErrorBoxWatcher boxes;
  form->band1->SetDeepNotch(true);
  for (const TToneFile& f : kToneFiles) {
    SCOPED_TRACE(SteadyName(f));
    ASSERT_TRUE(form->band1->Enabled());
    Recorder rec(monitor, (dir / (SteadyName(f) + ".rec.wav")).string());
    ASSERT_TRUE(rec.Start()) << rec.Error();
    DoubleClick(SteadyName(f));
    ASSERT_TRUE(form->player1->Playing());
    PumpFor(700);
    int clicks = 0;
    for (; clicks < 8; ++clicks) {
      QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
      PumpFor(300);
    }
    EXPECT_TRUE(form->band1->Enabled()) << "an even number of clicks";
    EXPECT_TRUE(form->player1->Playing()) << "the clicks fell inside the file";
    EXPECT_TRUE(PumpUntil([&] { return ChainIdle(); }, 12000));
    PumpFor(200);
    const auto mono = MonoSamples(rec.Samples());
    const THeard heard = Analyse(mono);
    ASSERT_GT(heard.Seconds(), 5.5) << "the file was not heard";
    // From 0.3 s in to 0.3 s before the end: the clicks fall in between.
    const TToneTrack t = TrackTone(mono, heard.onset + kSinkRate * 3 / 10, heard.end - kSinkRate * 3 / 10, kSteady);
    ASSERT_GT(t.Phase.size(), 100u);
    double largestStep = 0, lowest = 1, highest = 0;
    for (size_t i = 1; i < t.Phase.size(); ++i)
      largestStep = std::max(largestStep, std::fabs(PhaseStep(t.Phase[i], t.Phase[i - 1])));
    for (double a : t.Amplitude) lowest = std::min(lowest, a), highest = std::max(highest, a);
    std::printf("%-34s %d switches: largest phase step %.1f degrees, level %.3f to %.3f\n", SteadyName(f).c_str(),
                clicks, largestStep, lowest, highest);
    RecordProperty(SteadyName(f) + " largest phase step", std::to_string(largestStep));
    EXPECT_LT(largestStep, 10) << "the tone jumped: music repeated or skipped at a switch";
    EXPECT_GT(lowest, 0.3 * 0.9) << "the tone dipped at a switch";
    EXPECT_LT(highest, 0.3 * 1.05) << "louder than the file";
  }
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
}

// The deep mode switched on and off while a steady tone plays, with the filter enabled and
// disabled: the sound's delay changes by 50 ms at each switch, and that change is a fade. No
// sample jumps (the largest second difference stays near the tone's own, measured before the
// first switch) and nothing is louder than the file. (This tone 50 ms late is the tone in
// antiphase, so the 5 ms fade between the two delays dips: the level is printed.)
TEST_F(DeepNotch, SwitchingTheModeFadesTheChangeOfDelay) {
  ErrorBoxWatcher boxes;
  const TToneFile& f = kToneFiles[0];
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    if (form->band1->Enabled() != enabled) QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
    ASSERT_EQ(form->band1->Enabled(), enabled);
    ASSERT_FALSE(form->band1->DeepNotch());
    Recorder rec(monitor, (dir / (SteadyName(f) + ".modes.rec.wav")).string());
    ASSERT_TRUE(rec.Start()) << rec.Error();
    DoubleClick(SteadyName(f));
    ASSERT_TRUE(form->player1->Playing());
    PumpFor(900);
    for (int i = 0; i < 8; ++i) {
      form->ViewMenu()->DeepNotchAction()->trigger();
      PumpFor(300);
    }
    EXPECT_FALSE(form->band1->DeepNotch()) << "an even number of switches";
    EXPECT_TRUE(form->player1->Playing()) << "the switches fell inside the file";
    EXPECT_TRUE(PumpUntil([&] { return ChainIdle(); }, 12000));
    PumpFor(200);
    const TSteadyHeard h = HearSteadyTone(MonoSamples(rec.Samples()));
    ASSERT_GT(h.Seconds, 5.5) << "the file was not heard";
    std::printf("%-8s 8 mode switches: largest second difference %.5f (the tone's own %.5f), level %.3f to %.3f\n",
                enabled ? "enabled" : "disabled", h.Largest, h.Own, h.Lowest, h.Highest);
    EXPECT_LT(h.Largest, 2 * h.Own + 0.002) << "a jump at a switch";
    EXPECT_LT(h.Highest, 0.3 * 1.05) << "louder than the file";
  }
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
}

// The upper slider dragged in deep mode while a steady tone below every band plays: each
// position is a new deep design faded in from a fully primed convolution, so the tone goes on
// at its level without a jump.
TEST_F(DeepNotch, DraggingASliderInDeepModeAddsNoJump) {
  ErrorBoxWatcher boxes;
  const TToneFile& f = kToneFiles[0];
  form->ViewMenu()->DeepNotchAction()->trigger();
  ASSERT_TRUE(form->band1->DeepNotch());
  Recorder rec(monitor, (dir / (SteadyName(f) + ".drag.rec.wav")).string());
  ASSERT_TRUE(rec.Start()) << rec.Error();
  DoubleClick(SteadyName(f));
  ASSERT_TRUE(form->player1->Playing());
  PumpFor(900);
  int moves = 0;
  for (int upper = 3600; upper <= 6000; upper += 100, ++moves) {
    form->TrackBar1->SetPosition(upper);
    PumpFor(60);
  }
  EXPECT_TRUE(form->player1->Playing()) << "the drag fell inside the file";
  EXPECT_TRUE(PumpUntil([&] { return ChainIdle(); }, 12000));
  PumpFor(200);
  EXPECT_GT(form->band1->FreqHigh(), 5000) << "the drag reached the filter";
  const TSteadyHeard h = HearSteadyTone(MonoSamples(rec.Samples()));
  ASSERT_GT(h.Seconds, 5.5) << "the file was not heard";
  std::printf("%d slider moves in deep mode: largest second difference %.5f (the tone's own %.5f), level %.3f to %.3f\n",
              moves, h.Largest, h.Own, h.Lowest, h.Highest);
  EXPECT_LT(h.Largest, 2 * h.Own + 0.002) << "a jump at a slider move";
  EXPECT_LT(h.Highest, 0.3 * 1.05) << "louder than the file";
  EXPECT_GT(h.Lowest, 0.3 * 0.9) << "the tone dropped during the drag";
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
}

TEST_F(DeepNotch, EveryFileIsHeardToItsLastFrame) {
  ErrorBoxWatcher boxes;
  form->band1->SetDeepNotch(true);
  for (bool enabled : {true, false}) {
    for (const TEndFile& f : kEndFiles) {
      SCOPED_TRACE(f.Name() + (enabled ? ", enabled" : ", disabled"));
      if (form->band1->Enabled() != enabled) QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
      ASSERT_EQ(form->band1->Enabled(), enabled);
      Recorder rec(monitor, (dir / (f.Name() + ".rec.wav")).string());
      ASSERT_TRUE(rec.Start()) << rec.Error();
      DoubleClick(f.Name());
      ASSERT_TRUE(form->player1->Playing());
      EXPECT_TRUE(PumpUntil([&] { return ChainIdle(); }, static_cast<int>(f.Seconds * 1000) + 5000));
      PumpFor(300);
      const THeard heard = Analyse(MonoSamples(rec.Samples()));
      std::printf("%-28s %-8s heard %.3f s of %.3f s (lost %+.0f ms), last 5 ms peak %.3f\n", f.Name().c_str(),
                  enabled ? "enabled" : "disabled", heard.Seconds(), f.Seconds, (f.Seconds - heard.Seconds()) * 1000,
                  heard.endPeak);
      EXPECT_NEAR(heard.Seconds(), f.Seconds, f.BlockSeconds()) << "the sound does not last the file's length";
      EXPECT_LT(heard.endPeak, 0.05) << "the sound was cut off before the file's end";
    }
  }
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
}

}  // namespace
