// The desktop's media controls from a real client: a private session bus (dbus-daemon)
// that the test starts, the real window on a folder of two files, and playerctl asking it
// what plays and telling it to pause, play, go to the next and the previous file and stop,
// as media keys and desktop widgets do. Without a session bus the program plays all the same
// and says nothing (run in a child process, since a process meets its session bus once).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSettings>
#include <cstdlib>
#include <filesystem>

#include "app/MediaInterface.h"
#include "app/PlaybackControls.h"
#include "tests/faults/FaultRig.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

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
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--fork", "--print-address=1", "--print-pid=1"});
    if (!daemon.waitForFinished(10000) || daemon.exitCode() != 0) return;
    const QStringList lines = QString::fromUtf8(daemon.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    if (lines.size() < 2) return;
    address = lines[0].trimmed().toStdString();
    pid = lines[1].trimmed().toLongLong();
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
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
  std::string Ctl(const QStringList& args) {
    QProcess p;
    p.start("playerctl", QStringList{"--player=bandstop_player"} + args);
    EXPECT_TRUE(p.waitForStarted(5000)) << "playerctl is not installed";
    EXPECT_TRUE(PumpUntil([&] { return p.state() == QProcess::NotRunning; }, 10000));
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toStdString();
  }
  bool StatusBecomes(const std::string& status) {
    return PumpUntil([&] { return Ctl({"status"}) == status; }, 5000);
  }

  static inline std::string address;
  static inline long long pid = 0;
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
  QProcess follow;
  follow.start("playerctl", {"--player=bandstop_player", "--follow", "status"});
  ASSERT_TRUE(follow.waitForStarted(5000));
  QString seen;
  auto saw = [&](const QString& what) {
    return PumpUntil(
        [&] {
          seen += QString::fromUtf8(follow.readAllStandardOutput());
          return seen.contains(what);
        },
        5000);
  };
  EXPECT_TRUE(saw("Stopped"));
  ASSERT_TRUE(window->DoubleClick("01-first.mp3"));
  EXPECT_TRUE(saw("Playing"));
  form->Playback()->Pause();
  EXPECT_TRUE(saw("Paused")) << seen.toStdString();
  follow.kill();
  follow.waitForFinished(2000);
}

// In a child process without a session bus (below): the window plays and nothing is said.
TEST(MediaInterfaceWithoutABus, TheProgramGoesOnAndSaysNothing) {
  FAULTS_NEED_SOUND();
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DBUS_SESSION_BUS_ADDRESS");
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_also_run_disabled_tests", "--gtest_filter=MediaInterfaceWithoutABus.DISABLED_Child"});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString err = QString::fromUtf8(child.readAllStandardError());
  const QString out = QString::fromUtf8(child.readAllStandardOutput());
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << err.toStdString();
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
