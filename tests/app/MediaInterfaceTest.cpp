// The desktop's media controls from a real client: a private session bus (dbus-daemon)
// that the test starts, the real window on a folder of two files, and playerctl asking it
// what plays and telling it to pause, play, go to the next and the previous file and stop,
// as media keys and desktop widgets do. Without a session bus the program plays all the same
// and says nothing (run in a child process, since a process meets its session bus once).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/MediaInterface.h"
#include "app/PlaybackControls.h"
#include "tests/faults/FaultRig.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// A program started with its output going to a file, while the test's event loop goes on
// (the program may be talking to this one). posix_spawn rather than QProcess: the thread
// sanitizer follows posix_spawn, not the raw clone that QProcess uses.
struct TChild {
  pid_t pid = -1;
  std::string outPath;
  int status = -1;
  TChild(const std::vector<std::string>& argv, const std::string& out, const std::string& err = {}) : outPath(out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!err.empty()) posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  bool Finished() {
    if (pid <= 0) return true;
    if (waitpid(pid, &status, WNOHANG) != pid) return false;
    pid = -1;
    return true;
  }
  void Kill() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
      pid = -1;
    }
  }
  std::string Output() const {
    std::ifstream in(outPath);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

fs::path Folder() {
  static const fs::path dir = [] {
    const fs::path d = fs::path(ScratchDir()) / "media";
    fs::create_directories(d);
    for (const auto& [name, f] : {std::pair{"01-first.mp3", 500.0}, std::pair{"02-second.mp3", 800.0}}) {
      ToneSpec t;
      t.frequencies = {f};
      t.seconds = 4.0;
      MakeMp3((d / name).string(), t);
    }
    return d;
  }();
  return dir;
}

class MediaInterface : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A private session bus for this program and the clients it starts.
    daemon = std::make_unique<TChild>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                                      ScratchDir() + "/dbus-address");
    if (!PumpUntil([] { return daemon->Output().find('\n') != std::string::npos || daemon->Finished(); }, 10000)) return;
    const std::string out = daemon->Output();
    if (out.find('\n') == std::string::npos) return;
    address = out.substr(0, out.find('\n'));
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (daemon) daemon->Kill();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void SetUp() override {
    FAULTS_NEED_SOUND();
    if (address.empty()) GTEST_SKIP() << "dbus-daemon did not start";
    QSettings().clear();
    window = std::make_unique<faults::Window>(Folder());
    ASSERT_TRUE(window->exposed);
    form = window->form.get();
  }
  void TearDown() override { window.reset(); }

  // Runs playerctl against this program's player and returns what it printed; the event
  // loop runs meanwhile, since the program answers it.
  std::string Ctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"playerctl", "--player=bandstop_player"};
    argv.insert(argv.end(), args.begin(), args.end());
    TChild ctl(argv, ScratchDir() + "/playerctl.out");
    EXPECT_GT(ctl.pid, 0) << "playerctl is not installed";
    EXPECT_TRUE(PumpUntil([&] { return ctl.Finished(); }, 10000));
    return QString::fromStdString(ctl.Output()).trimmed().toStdString();
  }
  bool StatusBecomes(const std::string& status) {
    return PumpUntil([&] { return Ctl({"status"}) == status; }, 5000);
  }

  static inline std::string address;
  static inline std::unique_ptr<TChild> daemon;
  std::unique_ptr<faults::Window> window;
  TForm1* form = nullptr;
};

TEST_F(MediaInterface, AClientSeesWhatPlaysAndControlsIt) {
  faults::ErrorBoxes boxes;
  ASSERT_NE(form->Playback()->MediaInterface(), nullptr) << "not on the session bus";
  EXPECT_EQ(Ctl({"status"}), "Stopped");

  ASSERT_TRUE(window->DoubleClick("01-first.mp3"));
  ASSERT_TRUE(form->player1->Playing());
  EXPECT_TRUE(StatusBecomes("Playing"));
  EXPECT_EQ(Ctl({"metadata", "--format", "{{xesam:title}}"}), "01-first");
  EXPECT_NE(Ctl({"metadata", "--format", "{{xesam:url}}"}).find("01-first.mp3"), std::string::npos);
  PumpFor(600);
  const double position = std::atof(Ctl({"position"}).c_str());
  EXPECT_GT(position, 0.4);
  EXPECT_LT(position, 3.0);

  Ctl({"pause"});
  EXPECT_TRUE(PumpUntil([&] { return form->player1->Paused(); }, 3000));
  EXPECT_TRUE(StatusBecomes("Paused"));
  EXPECT_TRUE(form->Playback()->PauseAction()->isChecked());
  // The position holds while paused.
  const double held = std::atof(Ctl({"position"}).c_str());
  PumpFor(400);
  EXPECT_NEAR(std::atof(Ctl({"position"}).c_str()), held, 0.05);
  Ctl({"play-pause"});
  EXPECT_TRUE(StatusBecomes("Playing"));
  EXPECT_FALSE(form->player1->Paused());

  Ctl({"next"});
  EXPECT_TRUE(PumpUntil([&] { return ExtractFileName(form->player1->FileName()) == "02-second.mp3"; }, 3000));
  EXPECT_TRUE(form->player1->Playing());
  EXPECT_EQ(window->Label2(), "02-second.mp3");
  EXPECT_EQ(Ctl({"metadata", "--format", "{{xesam:title}}"}), "02-second");
  Ctl({"next"});  // there is none after the last: it plays on
  PumpFor(300);
  EXPECT_EQ(ExtractFileName(form->player1->FileName()), "02-second.mp3");
  Ctl({"previous"});
  EXPECT_TRUE(PumpUntil([&] { return ExtractFileName(form->player1->FileName()) == "01-first.mp3"; }, 3000));
  EXPECT_EQ(ExtractFileName(form->FileListBox1->FileName()), "01-first.mp3");

  Ctl({"stop"});
  EXPECT_TRUE(PumpUntil([&] { return !form->player1->Playing(); }, 3000));
  EXPECT_TRUE(StatusBecomes("Stopped"));
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
}

TEST_F(MediaInterface, ChangesAreAnnouncedToTheDesktop) {
  // playerctl --follow prints each change that PropertiesChanged announces.
  TChild follow({"playerctl", "--player=bandstop_player", "--follow", "status"}, ScratchDir() + "/follow.out");
  ASSERT_GT(follow.pid, 0);
  std::string seen;
  auto saw = [&](const std::string& what) {
    return PumpUntil(
        [&] {
          seen = follow.Output();
          return seen.find(what) != std::string::npos;
        },
        5000);
  };
  EXPECT_TRUE(saw("Stopped"));
  ASSERT_TRUE(window->DoubleClick("01-first.mp3"));
  EXPECT_TRUE(saw("Playing"));
  form->Playback()->Pause();
  EXPECT_TRUE(saw("Paused")) << seen;
  follow.Kill();
}

// In a child process without a session bus (below): the window plays and nothing is said.
TEST(MediaInterfaceWithoutABus, TheProgramGoesOnAndSaysNothing) {
  FAULTS_NEED_SOUND();
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string errPath = ScratchDir() + "/child.err";
  TChild child({QCoreApplication::applicationFilePath().toStdString(), "--gtest_also_run_disabled_tests",
                "--gtest_filter=MediaInterfaceWithoutABus.DISABLED_Child"},
               ScratchDir() + "/child.out", errPath);
  ASSERT_TRUE(PumpUntil([&] { return child.Finished(); }, 120000));
  std::ifstream errFile(errPath);
  const QString err = QString::fromStdString(std::string(std::istreambuf_iterator<char>(errFile), std::istreambuf_iterator<char>()));
  const QString out = QString::fromStdString(child.Output());
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << out.toStdString() << err.toStdString();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
  EXPECT_FALSE(err.contains("bus", Qt::CaseInsensitive)) << err.toStdString();
}

TEST(MediaInterfaceWithoutABus, DISABLED_Child) {
  ASSERT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  faults::ErrorBoxes boxes;
  faults::Window window(Folder());
  ASSERT_TRUE(window.exposed);
  EXPECT_EQ(window.form->Playback()->MediaInterface(), nullptr);
  ASSERT_TRUE(window.DoubleClick("01-first.mp3"));
  EXPECT_TRUE(window.form->player1->Playing());
  PumpFor(500);
  window.form->Playback()->PlayPause();
  EXPECT_TRUE(window.form->player1->Paused());
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
}

}  // namespace
