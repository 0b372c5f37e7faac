// The deep notch where a listener meets it: the real window plays MP3 files made here with
// band1 in deep-notch mode, and what reaches the default sink of the private sound server is
// recorded and measured. A tone in the band is cut by at least 55 dB while a tone outside it
// passes, at the rates MP3 files have; and every file is heard to its last frame, the deep
// filter's delay included.
#include <cmath>
#include <cstdio>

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

std::vector<double> Stretch(const std::vector<double>& mono, size_t from, size_t to) {
  return {mono.begin() + static_cast<long>(std::min(from, mono.size())),
          mono.begin() + static_cast<long>(std::min(to, mono.size()))};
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

TEST_F(DeepNotch, EveryFileIsHeardToItsLastFrame) {
  ErrorBoxWatcher boxes;
  form->band1->SetDeepNotch(true);
  for (const TEndFile& f : kEndFiles) {
    SCOPED_TRACE(f.Name());
    Recorder rec(monitor, (dir / (f.Name() + ".rec.wav")).string());
    ASSERT_TRUE(rec.Start()) << rec.Error();
    DoubleClick(f.Name());
    ASSERT_TRUE(form->player1->Playing());
    EXPECT_TRUE(PumpUntil([&] { return ChainIdle(); }, static_cast<int>(f.Seconds * 1000) + 5000));
    PumpFor(300);
    const THeard heard = Analyse(MonoSamples(rec.Samples()));
    std::printf("%-28s heard %.3f s of %.3f s (lost %+.0f ms), last 5 ms peak %.3f\n", f.Name().c_str(),
                heard.Seconds(), f.Seconds, (f.Seconds - heard.Seconds()) * 1000, heard.endPeak);
    EXPECT_NEAR(heard.Seconds(), f.Seconds, f.BlockSeconds()) << "the sound does not last the file's length";
    EXPECT_LT(heard.endPeak, 0.05) << "the sound was cut off before the file's end";
  }
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
}

}  // namespace
