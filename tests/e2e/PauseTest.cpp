// Pause and resume as the listener hears them at the sink: Ctrl+Space pauses a file partway
// and again resumes it. The music fades out over 20 ms and back in over 20 ms where it
// stopped: outside the fades the sound is the file's own, sample for sample, nothing is lost
// or played twice, and neither edge clicks. While paused the device's stream is held
// paused (corked), as desktop players hold it. Played with the filter off, so that the sink
// gets the file's own samples.
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "app/PlaybackControls.h"
#include "tests/e2e/EndingRig.h"

namespace fs = std::filesystem;
using namespace testsupport;
using namespace endingrig;

namespace {

constexpr double kSeconds = 3.0;
constexpr double kAmplitude = 0.3;
const int kFade = kSinkRate * TALDSAudioOut::FadeMs / 1000;

// A sweep from 300 to 3000 Hz: no stretch of it repeats, so where a piece of the recording
// lies in the file is found by correlation.
void MakeSweep(const fs::path& path) {
  const std::string wav = path.string() + ".wav";
  char synth[256];
  std::snprintf(synth, sizeof synth, " synth %g sine 300:3000 vol %g fade h 0.003 %g 0.003", kSeconds, kAmplitude,
                kSeconds);
  ASSERT_EQ(Run("sox -n -q -r 44100 -c 2 -b 16 " + ShellQuote(wav) + synth), 0);
  ASSERT_EQ(Run("lame --quiet -b 320 " + ShellQuote(wav) + " " + ShellQuote(path.string())), 0);
  fs::remove(wav);
}

// The offset d (recording frame = file frame + d) near `guess` that best matches a window of
// the recording from `at` on.
long Align(const std::vector<double>& rec, const std::vector<double>& ref, size_t at, long guess, long range) {
  constexpr size_t window = 2048;
  long best = guess;
  double bestScore = -1e300;
  for (long d = guess - range; d <= guess + range; ++d) {
    const long from = static_cast<long>(at) - d;
    if (from < 0 || static_cast<size_t>(from) + window > ref.size() || at + window > rec.size()) continue;
    double s = 0;
    for (size_t i = 0; i < window; ++i) s += rec[at + i] * ref[static_cast<size_t>(from) + i];
    if (s > bestScore) {
      bestScore = s;
      best = d;
    }
  }
  return best;
}

// The gain of the recording against the file around a frame (over 64 frames).
double Gain(const std::vector<double>& rec, const std::vector<double>& ref, size_t at, long d) {
  double num = 0, den = 0;
  for (size_t i = at; i < at + 64 && i < rec.size(); ++i) {
    const long r = static_cast<long>(i) - d;
    if (r < 0 || static_cast<size_t>(r) >= ref.size()) continue;
    num += rec[i] * ref[static_cast<size_t>(r)];
    den += ref[static_cast<size_t>(r)] * ref[static_cast<size_t>(r)];
  }
  return den > 0 ? num / den : 0;
}

class Pause : public TWindowTest {
 protected:
  static void SetUpTestSuite() {
    if (!PulseAvailable()) return;
    dir = fs::path(ScratchDir()) / "pause";
    fs::create_directories(dir);
    MakeSweep(dir / "sweep.mp3");
  }
  void SetUp() override {
    FAULTS_NEED_SOUND();
    OpenWindow(dir);
  }
  static inline fs::path dir;
};

TEST_F(Pause, ResumesWhereItStoppedWithoutALostOrRepeatedFrameOrAClick) {
  const std::vector<double> ref = e2erig::UnfilteredDecode(dir / "sweep.mp3");
  ASSERT_GT(ref.size(), static_cast<size_t>(kSinkRate * 2));
  QTest::mouseClick(form->CheckBox2, Qt::LeftButton);  // the filter off: the file's own samples
  ASSERT_FALSE(form->band1->Enabled());

  Recorder rec(monitor, (dir / "pause.rec.wav").string());
  ASSERT_TRUE(rec.Start()) << rec.Error();
  DoubleClick("sweep.mp3");
  ASSERT_TRUE(form->player1->Playing());
  ASSERT_TRUE(faults::SoundArrives(rec));
  PumpFor(900);
  QTest::keyClick(form, Qt::Key_Space, Qt::ControlModifier);
  EXPECT_TRUE(form->player1->Paused());
  EXPECT_TRUE(form->Playback()->PauseAction()->isChecked());
  ASSERT_TRUE(PumpUntil([&] { return form->ALDSAudioOut1->Paused(); }, 3000)) << "the output did not pause";
  PumpFor(200);
  std::string inputs;
  RunArgs({"pactl", "list", "sink-inputs"}, &inputs);
  EXPECT_NE(inputs.find("Corked: yes"), std::string::npos) << "the device's stream plays on while paused:\n" << inputs;
  PumpFor(500);
  QTest::keyClick(form, Qt::Key_Space, Qt::ControlModifier);
  EXPECT_FALSE(form->player1->Paused());
  EXPECT_FALSE(form->Playback()->PauseAction()->isChecked());
  ASSERT_TRUE(PumpUntil([&] { return ChainIdle(); }, 8000)) << faults::ChainState(*form);
  PumpFor(300);
  const std::vector<double> mono = MonoSamples(rec.Samples());

  // The silence of the pause: the longest stretch below the sound threshold inside the music.
  const THeard whole = Analyse(mono);
  size_t run = 0, longest = 0, silenceEnd = 0;
  for (size_t n = whole.onset; n < whole.end; ++n) {
    run = std::abs(mono[n]) <= kSound ? run + 1 : 0;
    if (run > longest) {
      longest = run;
      silenceEnd = n + 1;
    }
  }
  ASSERT_GT(longest, static_cast<size_t>(kSinkRate / 20)) << "no pause was heard";
  const size_t silenceStart = silenceEnd - longest;

  // Where the recording lies in the file before and after the pause.
  const long before = Align(mono, ref, whole.onset + kSinkRate / 5, static_cast<long>(whole.onset), 400);
  const long after = Align(mono, ref, silenceEnd + kSinkRate / 10, before + static_cast<long>(longest), 3000);
  // Outside the fades, the file's own samples.
  double worst = 0;
  for (size_t n = whole.onset + 200; n + 2 * kFade < silenceStart; ++n)
    worst = std::max(worst, std::abs(mono[n] - ref[static_cast<size_t>(static_cast<long>(n) - before)]));
  for (size_t n = silenceEnd + 2 * kFade; n + 400 < whole.end; ++n)
    worst = std::max(worst, std::abs(mono[n] - ref[static_cast<size_t>(static_cast<long>(n) - after)]));
  EXPECT_LT(worst, 3.0 / 32768) << "the music outside the fades is not the file's";

  // The middle of each fade (gain 1/2), as a frame of the file: they lie one fade apart when
  // the music goes on where it stopped.
  size_t outMiddle = silenceStart;
  while (outMiddle > whole.onset && Gain(mono, ref, outMiddle - 32, before) < 0.5) --outMiddle;
  size_t inMiddle = silenceEnd;
  while (inMiddle < whole.end && Gain(mono, ref, inMiddle - 32, after) < 0.5) ++inMiddle;
  const long outFrame = static_cast<long>(outMiddle) - before, inFrame = static_cast<long>(inMiddle) - after;
  const double lostMs = 1000.0 * static_cast<double>(inFrame - outFrame - kFade) / kSinkRate;
  std::printf("paused at %.3f s of the file for %.0f ms; music lost %+.2f ms (negative: repeated)\n",
              static_cast<double>(outFrame) / kSinkRate, 1000.0 * static_cast<double>(longest) / kSinkRate, lostMs);
  EXPECT_NEAR(lostMs, 0.0, 0.5) << "music was lost or repeated across the pause";

  // No click: near either edge no step between samples is bigger than the music's own there.
  for (const auto& [edge, d] : {std::pair{silenceStart, before}, std::pair{silenceEnd, after}}) {
    double music = 0, heard = 0;
    for (size_t n = edge - kFade * 2; n < edge + kFade * 2; ++n) {
      const size_t r = static_cast<size_t>(static_cast<long>(n) - d);
      music = std::max(music, std::abs(ref[r] - ref[r - 1]));
      heard = std::max(heard, std::abs(mono[n] - mono[n - 1]));
    }
    EXPECT_LE(heard, music * 1.05 + 2.0 / 32768) << "a click at the " << (edge == silenceStart ? "pause" : "resume");
  }
  // The whole file was heard: its length and the pause.
  EXPECT_NEAR(static_cast<double>(whole.end - whole.onset - longest) / kSinkRate, kSeconds, 0.01);
}

}  // namespace
