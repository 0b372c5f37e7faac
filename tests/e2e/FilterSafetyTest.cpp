// The filter where a listener meets it: the real window on the offscreen platform plays MP3
// files made here to the default sink of the private sound server, and what reaches the
// sink is recorded from its monitor. No slider setting may make the sound louder than the
// file itself, at any sample rate, and neither dragging a slider nor switching "Enabled"
// may add a click: a second difference that the music does not have.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>

#include "app/Unit1.h"
#include "filter/ALBandStop.h"
#include "tests/e2e/WindowRig.h"

namespace fs = std::filesystem;
using namespace testsupport;
using namespace e2erig;

namespace {

double Rms(const std::vector<double>& s, size_t from, size_t frames) {
  double sum = 0;
  for (size_t i = from; i < from + frames; ++i) sum += s[i] * s[i];
  return std::sqrt(sum / double(frames));
}

double Db(double ratio) { return 20 * std::log10(std::max(ratio, 1e-20)); }

double SecondDifference(const std::vector<double>& s, size_t i) { return std::abs(s[i + 1] - 2 * s[i] + s[i - 1]); }

// The largest second difference of a stretch of a signal.
double LargestCurvature(const std::vector<double>& s, size_t from, size_t to) {
  double largest = 0;
  for (size_t i = std::max<size_t>(from, 1); i + 1 < std::min(to, s.size()); ++i)
    largest = std::max(largest, SecondDifference(s, i));
  return largest;
}

struct TTransients {
  int Count = 0;         // separate places (20 ms apart) where the curvature exceeds the limit
  double Largest = 0;    // the largest second difference seen
  int Gaps = 0;          // places where the sink got no sound at all (an output underrun)
};

// Transients of a stretch of a recording against a limit on its second difference. Where
// the sink received nothing for a moment (runs of exact silence inside a tone) the output
// ran dry; that is another fault than the filter's, counted apart and left out here.
TTransients FindTransients(const std::vector<double>& s, size_t from, size_t to, double limit) {
  TTransients t;
  to = std::min(to, s.size() - 1);
  std::vector<bool> gap(s.size(), false);
  for (size_t i = from; i + 3 < to; ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0) {
      ++t.Gaps;
      const size_t start = i;
      while (i < to && s[i] == 0) ++i;
      for (size_t j = start > 64 ? start - 64 : 0; j < std::min(s.size(), i + 64); ++j) gap[j] = true;
    }
  size_t last = 0;
  for (size_t i = std::max<size_t>(from, 1); i < to; ++i) {
    if (gap[i]) continue;
    const double d = SecondDifference(s, i);
    t.Largest = std::max(t.Largest, d);
    if (d > limit) {
      if (t.Count == 0 || i > last + kSinkRate / 50) ++t.Count;
      last = i;
    }
  }
  return t;
}

class FilterSafety : public TWindowTest {
 protected:
  // Every file the tests play, made once with its unfiltered decode: tones at the rates
  // MP3 allows (low tones that every band here passes, one high in the pass band of a wide
  // rate), a plain sine, and tones inside and outside the stored stop band.
  static void SetUpTestSuite() {
    if (!PulseAvailable()) return;
    dir = fs::path(ScratchDir()) / "filter-safety";
    fs::create_directories(dir);
    for (const auto& [rate, channels] : {std::pair{8000, 1}, std::pair{22050, 2}, std::pair{48000, 2}})
      Tones(RatesFile(rate), {300, 1000, 0.375 * rate}, rate, channels, 6, 0.12);
    Tones("sine440.mp3", {440}, 44100, 2, 9, 0.3);
    Tones("music.mp3", {330, 1800, 2600, 5000}, 44100, 2, 8, 0.08);
  }
  static std::string RatesFile(int rate) { return "tones" + std::to_string(rate) + ".mp3"; }

  void SetUp() override {
    if (!PulseAvailable()) GTEST_SKIP() << "no sound server (PULSE_SERVER unset or not answering)";
    OpenWindow(dir);
  }

  static void Tones(const std::string& name, std::vector<double> freqs, int rate, int channels, double seconds,
                    double amplitude) {
    ToneSpec tones;
    tones.frequencies = std::move(freqs);
    tones.rate = rate;
    tones.channels = channels;
    tones.seconds = seconds;
    tones.amplitude = amplitude;
    MakeMp3((dir / name).string(), tones);
    references[name] = UnfilteredDecode(dir / name);
  }
  // Waits until the sink has played the given seconds of sound.
  static void WaitForSound(const Recorder& rec, double seconds) {
    EXPECT_TRUE(PumpUntil([&] { return Frames(rec) >= size_t(seconds * kSinkRate); }, 15000)) << "the sound stalled";
  }

  static inline fs::path dir;
  static inline std::map<std::string, std::vector<double>> references;
};

struct TRateCase {
  int Rate;
  int Channels;
};

class NeverLouder : public FilterSafety, public ::testing::WithParamInterface<TRateCase> {};

TEST_P(NeverLouder, NoSliderSettingMakesTheSoundLouderThanTheFile) {
  const auto [rate, channels] = GetParam();
  ASSERT_EQ(references.count(RatesFile(rate)), 1u);
  const double nyquist = rate / 2.0;
  const std::string name = RatesFile(rate);
  const auto& reference = references[name];
  const size_t refOnset = Onset(reference);
  ASSERT_LT(refOnset + kSinkRate * 2, reference.size());
  const double refRms = Rms(reference, refOnset + kSinkRate / 2, kSinkRate);
  double refPeak = 0;
  for (size_t i = refOnset; i < reference.size(); ++i) refPeak = std::max(refPeak, std::abs(reference[i]));

  Recorder rec(monitor, (dir / (name + ".wav")).string());
  ASSERT_TRUE(rec.Start()) << rec.Error();
  DoubleClick(name);
  WaitForSound(rec, 0.5);
  // One press of Right on the upper slider (4000 to 4001 Hz), then bands up to and beyond
  // the Nyquist frequency, ending with one that stops everything above 20 Hz.
  QTest::keyClick(form->TrackBar1, Qt::Key_Right);
  ASSERT_EQ(form->band1->FreqHigh(), 4001);
  PumpFor(300);
  const std::vector<std::pair<int, int>> sliders = {
      {15000, 2000},
      {15000, int(nyquist) - 600},
      {15000, int(nyquist) - 100},
      {int(nyquist), int(nyquist) - 20},
      {15000, std::min(15000, int(nyquist) - 5)},
      {15000, 20},
  };
  for (const auto& [upper, lower] : sliders) {
    form->TrackBar1->SetPosition(upper);
    form->TrackBar2->SetPosition(lower);
    PumpFor(250);
  }
  WaitForSound(rec, double(Frames(rec)) / kSinkRate + 0.6);  // the last band reaches the sink
  const auto heard = MonoSamples(rec.Samples());
  const size_t onset = Onset(heard);
  ASSERT_LT(onset + kSinkRate, heard.size()) << "nothing was heard";

  // Every 50 ms of what was heard, against the file's own level and peak.
  const size_t window = kSinkRate / 20;
  double loudest = -400, peak = 0;
  for (size_t at = onset; at + window <= heard.size(); at += window / 2) loudest = std::max(loudest, Db(Rms(heard, at, window) / refRms));
  for (size_t i = onset; i < heard.size(); ++i) peak = std::max(peak, std::abs(heard[i]));
  RecordProperty("loudest 50 ms against the file, dB", std::to_string(loudest));
  RecordProperty("peak against the file's peak, dB", std::to_string(Db(peak / refPeak)));
  EXPECT_LE(loudest, 0.5) << rate << " Hz, " << channels << " channels";
  EXPECT_LE(Db(peak / refPeak), 0.5) << rate << " Hz, " << channels << " channels";
}

INSTANTIATE_TEST_SUITE_P(Rates, NeverLouder,
                         ::testing::Values(TRateCase{8000, 1}, TRateCase{22050, 2}, TRateCase{48000, 2}),
                         [](const auto& info) {
                           return std::to_string(info.param.Rate) + "Hz_" + std::to_string(info.param.Channels) + "ch";
                         });

TEST_F(FilterSafety, DraggingASliderAddsNoTransient) {
  // A plain 440 Hz sine while the upper slider is dragged from 8001 to 15000 Hz in steps of
  // 20 Hz, about one every 11 ms, with the lower slider at 8000 Hz.
  const auto& reference = references["sine440.mp3"];
  const size_t refOnset = Onset(reference);
  const double own = LargestCurvature(reference, refOnset + kSinkRate / 5, reference.size() - kSinkRate / 5);

  form->TrackBar1->SetPosition(8001);
  form->TrackBar2->SetPosition(8000);
  Recorder rec(monitor, (dir / "drag.wav").string());
  ASSERT_TRUE(rec.Start()) << rec.Error();
  DoubleClick("sine440.mp3");
  WaitForSound(rec, 0.5);
  int moves = 0;
  for (int upper = 8021; upper <= 15000; upper += 20, ++moves) {
    form->TrackBar1->SetPosition(upper);
    PumpFor(11);
  }
  WaitForSound(rec, double(Frames(rec)) / kSinkRate + 0.8);
  ASSERT_DOUBLE_EQ(form->band1->FreqHigh(), 15000 - 19);
  const auto heard = MonoSamples(rec.Samples());
  const size_t onset = Onset(heard);
  ASSERT_LT(onset + 4 * kSinkRate, heard.size()) << "the drag was not heard whole";

  const auto t = FindTransients(heard, onset + kSinkRate / 5, heard.size() - kSinkRate / 20, 3 * own);
  RecordProperty("slider moves", std::to_string(moves));
  RecordProperty("transients", std::to_string(t.Count));
  RecordProperty("largest second difference", std::to_string(t.Largest));
  RecordProperty("the sine's own largest second difference", std::to_string(own));
  RecordProperty("output gaps", std::to_string(t.Gaps));
  EXPECT_EQ(t.Count, 0) << "largest second difference " << t.Largest << " against the sine's own " << own;
}

TEST_F(FilterSafety, SwitchingEnabledAddsNoSpike) {
  // Tones inside and outside the stop band (1500 to 3500 Hz) while "Enabled" is clicked 33
  // times, about every 110 ms.
  const auto& reference = references["music.mp3"];
  const size_t refOnset = Onset(reference);
  const double own = LargestCurvature(reference, refOnset + kSinkRate / 5, reference.size() - kSinkRate / 5);

  Recorder rec(monitor, (dir / "toggle.wav").string());
  ASSERT_TRUE(rec.Start()) << rec.Error();
  DoubleClick("music.mp3");
  WaitForSound(rec, 0.5);
  for (int i = 0; i < 33; ++i) {
    QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
    PumpFor(110);
  }
  EXPECT_FALSE(form->band1->Enabled());
  WaitForSound(rec, double(Frames(rec)) / kSinkRate + 0.8);
  const auto heard = MonoSamples(rec.Samples());
  const size_t onset = Onset(heard);
  ASSERT_LT(onset + 4 * kSinkRate, heard.size()) << "the toggles were not heard whole";

  // The filtered sound curves less than the file (its middle tones are cut), so the file's
  // own curvature bounds both; a little more for the coding noise of the recording.
  const auto t = FindTransients(heard, onset + kSinkRate / 5, heard.size() - kSinkRate / 20, 1.3 * own + 0.002);
  RecordProperty("transients", std::to_string(t.Count));
  RecordProperty("largest second difference", std::to_string(t.Largest));
  RecordProperty("the music's own largest second difference", std::to_string(own));
  RecordProperty("output gaps", std::to_string(t.Gaps));
  EXPECT_EQ(t.Count, 0) << "largest second difference " << t.Largest << " against the music's own " << own;
}

}  // namespace
