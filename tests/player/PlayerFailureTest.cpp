// Files that cannot be played, damaged files, and the player's life cycle around them.
#include <gst/gst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "framework/DescriptionReader.h"
#include "framework/SLExceptions.h"
#include "tests/player/PlayerFixture.h"

using namespace testsupport;

namespace {

std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = MediaPath(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// After a failure the player is idle and plays the next file.
void ExpectIdleAndWorking(TPlayerRig& rig) {
  EXPECT_FALSE(rig.Player->Playing());
  EXPECT_FALSE(rig.Player->Opened());
  EXPECT_FALSE(rig.Player->GraphExists());
  rig.Sink->Clear();
  rig.Play(Mp3("after_failure.mp3", 1.0, 44100, 2));
  EXPECT_TRUE(rig.Player->Playing());
  ASSERT_TRUE(rig.WaitEnd(10000));
  EXPECT_GE(rig.Sink->Frames() + 1152, 44100u);
}

// A missing file is reported with its full path, through the graph holder's error form.
TEST(PlayerFailure, MissingFileReportsCantOpen) {
  TPlayerRig rig;
  const std::string path = MediaPath("no such file.mp3");
  rig.Player->SetFileName(path);
  try {
    rig.Player->Start();
    FAIL() << "no error raised";
  } catch (const ESLException& e) {
    EXPECT_EQ(std::string(e.what()), "Can't open file : " + path + " . - 2147942402 - 80070002");
  }
  // The raised error leaves Enabled set (nothing plays); Stop clears it.
  EXPECT_TRUE(rig.Player->Enabled());
  rig.Player->Stop();
  EXPECT_FALSE(rig.Player->Enabled());
  EXPECT_EQ(rig.Sink->Count("StartWave"), 0u);
  EXPECT_EQ(rig.Sink->Count("Buffer"), 0u);
  ExpectIdleAndWorking(rig);
}

// For the length of a scope this process acts as an ordinary user (the file permissions then
// apply to it, also when the tests run as root); Active() is False when it cannot.
class TUnprivileged {
 public:
  TUnprivileged() {
    if (geteuid() != 0) return;
    FActive = seteuid(65534) == 0;  // nobody
    FSwitched = FActive;
  }
  ~TUnprivileged() {
    if (FSwitched) {
      EXPECT_EQ(seteuid(0), 0);
    }
  }
  bool Active() const { return FActive; }

 private:
  bool FActive = true;
  bool FSwitched = false;
};

// A file that exists but may not be read is reported as such, with the same text: its own
// permissions refuse it, or the folder that holds it does.
TEST(PlayerFailure, UnreadableFileReportsAccessDenied) {
  namespace fs = std::filesystem;
  // A folder that anyone may pass through (the scratch folder is private to its user).
  std::string base = (fs::temp_directory_path() / "bandstop-unreadable-XXXXXX").string();
  ASSERT_NE(mkdtemp(base.data()), nullptr);
  const fs::path dir = base;
  fs::create_directories(dir / "closed");
  const std::string mp3 = Mp3("readable.mp3", 0.5, 44100, 2);
  fs::copy_file(mp3, dir / "locked.mp3");
  fs::copy_file(mp3, dir / "closed" / "inside.mp3");
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "locked.mp3").c_str(), 0), 0);
  ASSERT_EQ(chmod((dir / "closed").c_str(), 0), 0);
  for (const fs::path& path : {dir / "locked.mp3", dir / "closed" / "inside.mp3"}) {
    SCOPED_TRACE(path.string());
    TPlayerRig rig;
    rig.Player->SetFileName(path.string());
    std::string raised, cause;
    {
      TUnprivileged user;
      if (!user.Active()) GTEST_SKIP() << "running as root and unable to act as an ordinary user";
      try {
        rig.Player->Start();
      } catch (const ESLException& e) {
        raised = e.what();
        cause = e.Cause();
      }
    }
    EXPECT_EQ(raised, "Can't open file : " + path.string() + " . - 2147942405 - 80070005");
    EXPECT_EQ(cause, SCausePermission);
    rig.Player->Stop();
    EXPECT_EQ(rig.Sink->Count("StartWave"), 0u);
  }
  chmod((dir / "closed").c_str(), 0755);
  fs::remove_all(dir);
}

struct TBadFile {
  std::string Name;
  std::string Bytes;
};
class PlayerUndecodable : public testing::TestWithParam<TBadFile> {};

// A file that opens but holds no decodable audio fails at the audio connection, code 0.
// With an error handler that marks it handled, the start falls back to Enabled False.
TEST_P(PlayerUndecodable, ReportsCantConnectWithCodeZero) {
  const std::string path = WriteFile(GetParam().Name + ".mp3", GetParam().Bytes);
  TPlayerRig rig;
  rig.Player->SetFileName(path);
  try {
    rig.Player->Start();
    FAIL() << "no error raised";
  } catch (const ESLException& e) {
    EXPECT_EQ(std::string(e.what()), "Can't connect audio sample grabber input pin. - 0 - 0");
  }
  rig.Player->Stop();
  ExpectIdleAndWorking(rig);

  std::vector<std::pair<std::string, int32_t>> errors;
  rig.Player->Graph().SetOnError([&](TObject* sender, const std::string& text, int32_t code, bool& handled) {
    EXPECT_EQ(sender, rig.Player.get());
    errors.emplace_back(text, code);
    handled = true;
  });
  rig.Player->Stop();
  rig.Player->SetFileName(path);
  rig.Player->Start();
  EXPECT_FALSE(rig.Player->Enabled());
  EXPECT_FALSE(rig.Player->EnablePin().Value());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, "Can't connect audio sample grabber input pin.");
  EXPECT_EQ(errors[0].second, 0);
  ExpectIdleAndWorking(rig);
}

INSTANTIATE_TEST_SUITE_P(Files, PlayerUndecodable,
                         testing::Values(TBadFile{"random", RandomBytes(64 * 1024, 7)},
                                         TBadFile{"text", std::string(2000, 'x') + "\nplain text, not audio\n"},
                                         TBadFile{"empty", ""}),
                         [](const auto& info) { return info.param.Name; });

// A truncated file, and one damaged in the middle, play what can be decoded and end as at
// the end of a file.
TEST(PlayerFailure, DamagedFilesPlayWhatTheyCan) {
  const std::string whole = ReadAll(Mp3("damage_src.mp3", 3.0, 44100, 2));
  std::string damaged = whole;
  const std::string noise = RandomBytes(3000, 11);
  damaged.replace(damaged.size() / 2, noise.size(), noise);
  struct TCase {
    std::string Name, Bytes;
    double MinSeconds, MaxSeconds;
  } cases[] = {{"truncated", whole.substr(0, whole.size() / 2), 1.3, 1.7},
               {"damaged", damaged, 2.5, 3.05}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPlayerRig rig;
    rig.Play(WriteFile(c.Name + ".mp3", c.Bytes));
    ASSERT_TRUE(rig.WaitEnd(10000));
    const double seconds = static_cast<double>(rig.Sink->Frames()) / 44100.0;
    EXPECT_GE(seconds, c.MinSeconds);
    EXPECT_LE(seconds, c.MaxSeconds);
    EXPECT_FALSE(rig.Player->Enabled());
    EXPECT_EQ(rig.Sink->Count("Stop"), 0u);
  }
}

// An error inside the graph while playing stops the player later, on the main thread, as
// Stop does.
TEST(PlayerFailure, GraphErrorStopsThePlayer) {
  TPlayerRig rig;
  rig.Play(Mp3("abort.mp3", 3.0, 44100, 2));
  ASSERT_TRUE(PumpUntil([&] { return rig.Sink->Frames() > 4410; }, 5000));
  GstElement* grabber = gst_bin_get_by_name(GST_BIN(rig.Player->Pipeline()), "Audio Grabber");
  ASSERT_NE(grabber, nullptr);
  GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "broken");
  gst_element_post_message(grabber, gst_message_new_error(GST_OBJECT(grabber), error, "test"));
  g_error_free(error);
  gst_object_unref(grabber);
  EXPECT_TRUE(rig.Player->Enabled());  // not inside the bus handler
  ASSERT_TRUE(PumpUntil([&] { return !rig.Player->Enabled(); }, 3000));
  EXPECT_FALSE(rig.Player->EnablePin().Value());
  EXPECT_EQ(rig.Sink->Count("EndStop"), 1u);
}

// Start with an empty file name opens nothing and sends nothing.
TEST(PlayerLifeCycle, StartWithoutFileStaysIdle) {
  TPlayerRig rig;
  rig.Sink->Clear();
  rig.Player->Start();
  EXPECT_FALSE(rig.Player->Enabled());
  EXPECT_TRUE(rig.Sink->Records().empty());
}

// A stop from downstream halts the player and sends a stop back down; a start-sample-rate
// request from downstream starts the file again without a new pump request.
TEST(PlayerLifeCycle, DownstreamStopAndStartRequest) {
  TPlayerRig rig;
  rig.Play(Mp3("downstream.mp3", 3.0, 44100, 2));
  ASSERT_TRUE(PumpUntil([&] { return rig.Sink->Frames() > 4410; }, 5000));
  rig.Sink->Clear();
  rig.Sink->InputPin->Notify(MakeOperation<TOWStopOperation>());
  EXPECT_FALSE(rig.Player->Playing());
  EXPECT_EQ(rig.Sink->Count("Stop"), 1u);
  EXPECT_EQ(rig.Sink->Count("EndStop"), 0u);
  rig.Sink->Clear();
  rig.Sink->InputPin->Notify(MakeOperation<TOWStartSampleRateOperation>());
  EXPECT_TRUE(rig.Player->Playing());
  EXPECT_EQ(rig.Sink->Count("PumpRequest"), 0u);
  EXPECT_EQ(rig.Sink->Count("StartWave"), 1u);
  ASSERT_TRUE(PumpUntil([&] { return rig.Sink->Frames() > 4410; }, 5000));
}

// Destroying a playing player stops its graph and sends a stop down the output pin.
TEST(PlayerLifeCycle, DestructionStopsAndTellsTheChain) {
  TPlayerRig rig;
  rig.Play(Mp3("destroy.mp3", 3.0, 44100, 2));
  ASSERT_TRUE(PumpUntil([&] { return rig.Sink->Frames() > 4410; }, 5000));
  rig.Sink->Clear();
  rig.Player.reset();
  EXPECT_FALSE(rig.Sink->InputPin->IsConnected());
  EXPECT_EQ(rig.Sink->Kinds().back(), "Stop");
}

// Read from a stored description: properties through the setters, BuffersAhead ignored,
// the output pin linked by name; a loaded player with no file name plays nothing.
class TTestRoot : public TLPStreamRoot {};

TEST(PlayerDescription, ReadsStoredPlayer) {
  RegisterPlayerClasses();
  TLPComponentPtr<TTestSink> sink = MakeComponent<TTestSink>();
  sink->SetName("band1");
  sink->InputPin->SetForm("Form1");
  {
    TTestRoot root;
    TLPDescriptionReader::Read(root, R"(object Form1: TTestRoot
  object player1: TALDSAudioPlayer
    PumpPriority = 0
    BuffersAhead = 4
    Loop = True
    RestartOnNewFile = False
    OutputPin.Form = "Form1"
    OutputPin.SinkPins = ["Form1.band1.InputPin"]
  end
end
)");
    auto* player = dynamic_cast<TALDSAudioPlayer*>(root.FindChild("player1"));
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->Enabled());
    EXPECT_TRUE(player->Loop());
    EXPECT_FALSE(player->RestartOnNewFile());
    EXPECT_FALSE(player->GraphExists());
    EXPECT_TRUE(player->OutputPin().IsConnected());
    EXPECT_EQ(player->OutputPin().SinkPins().front(), sink->InputPin.get());
  }
  EXPECT_FALSE(sink->InputPin->IsConnected());
}

}  // namespace
