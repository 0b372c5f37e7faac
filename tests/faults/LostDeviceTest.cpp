// The sound device going away while a file plays: the sound server killed (also while the
// end of a file plays out), the chosen sink unloaded while another one exists, and the last
// sink unloaded. The window stays responsive, the output stops where nothing is left to play
// to (PipeWire moves the stream to an automatic null sink instead) and the user is told so
// once, a double click without any server says that nothing can play, and once a device is
// back the next double click plays. Every case puts the server and its two sinks back.
#include "framework/SLExceptions.h"
#include "tests/faults/FaultRig.h"

namespace {

using namespace faults;
using testsupport::Recorder;
using testsupport::ToneSpec;

constexpr char kSinkA[] = "bandstop_a";
constexpr char kSinkB[] = "bandstop_b";
constexpr char kLost[] = "The audio device was lost. - ";
constexpr char kNoDevice[] = "Can't render audio output. - 2147746390 - 80040256";

bool HasSink(const std::string& name) { return !testsupport::MonitorOf(name).empty(); }

// The server as the test script made it: running, both null sinks, the first the default.
bool RestoreSound() {
  if (!testsupport::PulseAnswers() && !testsupport::RestartPulse()) return false;
  for (const char* s : {kSinkA, kSinkB})
    if (!HasSink(s) && testsupport::LoadNullSink(s) < 0) return false;
  return testsupport::SetDefaultSink(kSinkA);
}

class LostDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::path(testsupport::ScratchDir()) / "lost-device";
    fs::remove_all(dir);
    fs::create_directories(dir);
    dir = fs::canonical(dir);
    testsupport::MakeMp3((dir / "long.mp3").string(), ToneSpec{{1000}, 12.0});
    testsupport::MakeMp3((dir / "next.mp3").string(), ToneSpec{{700}, 3.0});
  }
  void SetUp() override {
    FAULTS_NEED_SOUND();
    ASSERT_TRUE(RestoreSound());
    window = std::make_unique<Window>(dir);
    ASSERT_TRUE(window->exposed);
  }
  void TearDown() override {
    window.reset();
    if (std::getenv("PULSE_SERVER")) {
      EXPECT_TRUE(RestoreSound()) << "the sound server and its sinks could not be put back";
    }
  }

  // Starts the long file and waits until it is heard on the sink.
  void PlayLong(const std::string& sink) {
    Recorder rec(testsupport::MonitorOf(sink), (dir / "start.rec.wav").string());
    ASSERT_TRUE(rec.Start()) << rec.Error();
    ASSERT_TRUE(window->DoubleClick("long.mp3"));
    ASSERT_TRUE(SoundArrives(rec)) << ChainState(*window->form);
  }

  // After the loss: the output stops rendering without hanging the window, its delivery
  // is not left blocked, the window goes on serving events, and one error box says why the
  // sound stopped.
  void ExpectOutputStopsAndWindowResponds(Heartbeat& beat) {
    TALDSAudioOut* out = window->form->ALDSAudioOut1;
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !out->Rendering(); }, 5000))
        << "the output still renders to a lost device: " << ChainState(*window->form);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !out->Delivering(); }, 5000))
        << "a delivery stays blocked in the source";
    EXPECT_FALSE(out->PlayingOut());
    testsupport::PumpFor(500);
    EXPECT_LT(beat.MaxGapMs(), 1000) << "the window did not serve events for " << beat.MaxGapMs() << " ms";
    ASSERT_EQ(boxes.Texts.size(), 1) << boxes.Texts.join(" | ").toStdString();
    EXPECT_TRUE(boxes.Texts.front().startsWith(kLost)) << boxes.Texts.front().toStdString();
    EXPECT_TRUE(boxes.Critical.front());
    boxes.Clear();
  }

  // The next double click plays on the given sink.
  void ExpectNextPlays(const std::string& sink) {
    Recorder rec(testsupport::MonitorOf(sink), (dir / "next.rec.wav").string());
    ASSERT_TRUE(rec.Start()) << rec.Error();
    boxes.Clear();
    ASSERT_TRUE(window->DoubleClick("next.mp3"));
    EXPECT_TRUE(SoundArrives(rec)) << "nothing plays after the device came back: " << ChainState(*window->form);
    EXPECT_EQ(window->Label2(), "next.mp3");
    EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
    window->form->player1->Stop();
  }

  static fs::path dir;
  ErrorBoxes boxes;
  std::unique_ptr<Window> window;
};
fs::path LostDevice::dir;

TEST_F(LostDevice, ServerKilledWhilePlaying) {
  PlayLong(kSinkA);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(testsupport::KillPulse()) << "the test script exported no way to kill its sound server";
  Heartbeat beat;
  ExpectOutputStopsAndWindowResponds(beat);
  // A double click while there is no server at all neither hangs nor crashes, and says that
  // nothing can play: the name of the file that played stays.
  beat.Reset();
  ASSERT_TRUE(window->DoubleClick("next.mp3"));
  testsupport::PumpFor(1000);
  EXPECT_LT(beat.MaxGapMs(), 3000) << "a double click without a server blocked the window";
  EXPECT_EQ(boxes.Texts, QStringList{kNoDevice});
  EXPECT_EQ(boxes.Causes, QStringList{SCauseNoSoundDevice});
  EXPECT_EQ(window->Label2(), "long.mp3");
  EXPECT_FALSE(window->form->ALDSAudioOut1->StreamActive());
  window->form->player1->Stop();
  boxes.Clear();
  ASSERT_TRUE(testsupport::RestartPulse());
  ASSERT_TRUE(RestoreSound());
  ExpectNextPlays(kSinkA);
}

// The player has reached the end of the file and the output plays out its last blocks when
// the server goes: the play-out ends there instead of waiting for a server that is gone.
TEST_F(LostDevice, ServerKilledWhileTheEndOfAFilePlays) {
  Recorder rec(testsupport::MonitorOf(kSinkA), (dir / "end.rec.wav").string());
  ASSERT_TRUE(rec.Start()) << rec.Error();
  ASSERT_TRUE(window->DoubleClick("next.mp3"));
  ASSERT_TRUE(SoundArrives(rec)) << ChainState(*window->form);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !window->form->player1->Playing(); }, 6000));
  ASSERT_TRUE(window->form->ALDSAudioOut1->PlayingOut()) << ChainState(*window->form);
  ASSERT_TRUE(testsupport::KillPulse()) << "the test script exported no way to kill its sound server";
  Heartbeat beat;
  ExpectOutputStopsAndWindowResponds(beat);
  ASSERT_TRUE(testsupport::RestartPulse());
  ASSERT_TRUE(RestoreSound());
  ExpectNextPlays(kSinkA);
}

TEST_F(LostDevice, ChosenSinkUnloadedWhileAnotherExistsMovesTheStream) {
  PlayLong(kSinkA);
  if (HasFatalFailure()) return;
  Recorder other(testsupport::MonitorOf(kSinkB), (dir / "moved.rec.wav").string());
  ASSERT_TRUE(other.Start()) << other.Error();
  ASSERT_TRUE(testsupport::UnloadSink(kSinkA));
  Heartbeat beat;
  // The server moves the stream to the remaining sink, and the file goes on there.
  EXPECT_TRUE(SoundArrives(other)) << ChainState(*window->form);
  testsupport::PumpFor(1000);
  EXPECT_GT(RecentRmsDb(other, 0.5), -40) << "the moved stream went quiet";
  EXPECT_TRUE(window->form->ALDSAudioOut1->Rendering());
  EXPECT_TRUE(window->form->player1->Playing());
  EXPECT_LT(beat.MaxGapMs(), 1000);
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
  other.Stop();
  window->form->player1->Stop();
  ASSERT_TRUE(RestoreSound());
  ExpectNextPlays(kSinkA);
}

TEST_F(LostDevice, LastSinkUnloadedStopsTheOutput) {
  ASSERT_TRUE(testsupport::UnloadSink(kSinkB));
  PlayLong(kSinkA);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(testsupport::UnloadSink(kSinkA));
  Heartbeat beat;
  if (testsupport::ServerIsPipeWire()) {
    // PipeWire never leaves a stream without a sink: it makes an automatic null sink and moves
    // the stream there (by design), so the file plays on, quietly, without an error.
    std::string automatic;
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] {
          for (const auto& s : testsupport::PulseSinks())
            if (s.name != kSinkA && s.name != kSinkB) automatic = s.name;
          return !automatic.empty();
        },
        3000))
        << "no automatic sink appeared";
    Recorder rec(testsupport::MonitorOf(automatic), (dir / "automatic.rec.wav").string());
    ASSERT_TRUE(rec.Start()) << rec.Error();
    EXPECT_TRUE(SoundArrives(rec)) << "the stream did not move to " << automatic << ": " << ChainState(*window->form);
    EXPECT_TRUE(window->form->ALDSAudioOut1->Rendering());
    EXPECT_TRUE(window->form->player1->Playing());
    EXPECT_LT(beat.MaxGapMs(), 1000);
    EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
  } else {
    ExpectOutputStopsAndWindowResponds(beat);
  }
  window->form->player1->Stop();
  boxes.Clear();
  // One sink back is enough for the next file.
  ASSERT_GE(testsupport::LoadNullSink(kSinkB), 0);
  ASSERT_TRUE(testsupport::SetDefaultSink(kSinkB));
  ExpectNextPlays(kSinkB);
}

}  // namespace
