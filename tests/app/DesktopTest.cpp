// What a desktop user meets first, on the real window and the real program: a file handed
// over on the command line ("Open with") plays in its folder, Enter in the file list plays
// like a double click, and files and folders whose names are not UTF-8 are listed and play
// from their original bytes. Sound is checked at the default sink of the test server.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <optional>

#include "app/Application.h"
#include "app/CommandLine.h"
#include "tests/faults/FaultRig.h"

extern char** environ;

namespace {

using namespace faults;
using testsupport::Recorder;
using testsupport::ToneSpec;

// Bytes that are not UTF-8 (Latin-1 "é" and a stray 0xFF), as old archives and other
// systems leave them.
const std::string kOddFile = "caf\xe9 \xff.mp3";
const std::string kOddFolder = "\xe9t\xe9";
const QString kOddFileShown = QString::fromUtf8("caf\uFFFD \uFFFD.mp3");
const QString kOddFolderShown = QString::fromUtf8("\uFFFDt\uFFFD");

TEST(CommandLine, FilesInOrderOptionsAndErrors) {
  using TAction = TCommandLine::TAction;
  struct TCase {
    std::vector<std::string> args;  // after the program name
    TAction action;
    std::vector<std::string> files;
  };
  const TCase cases[] = {
      {{}, TAction::Run, {}},
      {{"song.mp3"}, TAction::Run, {"song.mp3"}},
      {{"/music/a b.mp3", "second.mp3", "third.mp3"}, TAction::Run, {"/music/a b.mp3", "second.mp3", "third.mp3"}},
      {{"", "song.mp3"}, TAction::Run, {"song.mp3"}},
      {{"--", "-dash.mp3", "--help"}, TAction::Run, {"-dash.mp3", "--help"}},
      {{"-"}, TAction::Run, {"-"}},
      {{"file:///music/caf%E9%20%FF.mp3"}, TAction::Run, {"/music/" + kOddFile}},
      {{"FILE:///music/a.mp3"}, TAction::Run, {"/music/a.mp3"}},
      {{"file:relative-is-no-uri.mp3"}, TAction::Run, {"file:relative-is-no-uri.mp3"}},
      {{"--help"}, TAction::Help, {}},
      {{"song.mp3", "-h"}, TAction::Help, {}},
      {{"--unknown", "--help"}, TAction::Help, {}},
      {{"--version"}, TAction::Version, {}},
      {{"-V", "song.mp3"}, TAction::Version, {}},
      {{"--unknown-option", "song.mp3"}, TAction::Error, {}},
      {{"song.mp3", "-x"}, TAction::Error, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> all{"bandstop-player"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    SCOPED_TRACE(all.size() > 1 ? all[1] + (all.size() > 2 ? " " + all[2] : "") : "(none)");
    const TCommandLine line = ParseCommandLine(static_cast<int>(all.size()), argv.data());
    EXPECT_EQ(line.Action, c.action);
    EXPECT_EQ(line.Files, c.files);
    EXPECT_EQ(line.Error.empty(), c.action != TAction::Error);
  }
  char program[] = "bandstop-player", bad[] = "--bogus";
  char* argv[] = {program, bad, nullptr};
  EXPECT_EQ(ParseCommandLine(2, argv).Error, "unknown option '--bogus'");
}

// The real program: help and version print and end at once (no window, no display needed),
// an unknown option is an error on standard error with status 2.
TEST(CommandLine, TheProgramAnswersHelpVersionAndUnknownOptions) {
  struct TCase {
    const char* args;
    int status;
    const char* out;  // in what it printed on standard output
    const char* err;  // in what it printed on standard error
  };
  const TCase cases[] = {
      {"--help", 0, "Usage: ", ""},
      {"-h", 0, "--version", ""},
      {"--version", 0, "Bandstop Player ", ""},
      {"--bogus song.mp3", 2, "", "unknown option '--bogus'"},
      {"-x", 2, "", "--help"},
  };
  const std::string dir = testsupport::ScratchDir();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args);
    // No display at all: help and version must not need one, and an error comes first.
    const std::string out = dir + "/cli.out", err = dir + "/cli.err";
    const int status = testsupport::Run("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen " +
                                        testsupport::ShellQuote(BANDSTOP_PROGRAM) + " " + c.args + " >" + out + " 2>" +
                                        err);
    EXPECT_EQ(status, c.status);
    const std::string printed = testsupport::RunCapture("cat " + out), complained = testsupport::RunCapture("cat " + err);
    EXPECT_NE(printed.find(c.out), std::string::npos) << printed;
    EXPECT_NE(complained.find(c.err), std::string::npos) << complained;
    // What succeeds says nothing on the error stream; what fails prints nothing else.
    EXPECT_EQ(c.status == 0 ? complained : printed, "");
  }
}

// A folder "Music" with a tone file, a file and a folder whose names are not UTF-8, and a
// tone file with another extension elsewhere; the window starts in a different folder.
class Desktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base = fs::path(testsupport::ScratchDir()) / "desktop";
    fs::remove_all(base);
    fs::create_directories(base / "Music" / kOddFolder);
    fs::create_directories(base / "elsewhere");
    base = fs::canonical(base);
    music = base / "Music";
    testsupport::MakeMp3((music / "tone.mp3").string(), ToneSpec{{1000}, 8.0});
    // lame is given plain names; the odd names are made by renaming.
    testsupport::MakeMp3((music / "odd.tmp").string(), ToneSpec{{700}, 8.0});
    fs::rename(music / "odd.tmp", music / kOddFile);
    testsupport::MakeMp3((music / "inner.tmp").string(), ToneSpec{{500}, 8.0});
    fs::rename(music / "inner.tmp", music / kOddFolder / "inner.mp3");
    testsupport::MakeMp3((base / "elsewhere" / "other.tmp").string(), ToneSpec{{1500}, 8.0});
    fs::rename(base / "elsewhere" / "other.tmp", base / "elsewhere" / "other.mpga");
  }
  void SetUp() override {
    FAULTS_NEED_SOUND();
    ASSERT_TRUE(testsupport::SetDefaultSink("bandstop_a"));
  }
  void Open(const fs::path& folder) {
    window = std::make_unique<Window>(folder);
    ASSERT_TRUE(window->exposed);
  }
  void TearDown() override { window.reset(); }

  // Starts recording the default sink; the test then makes something play.
  std::unique_ptr<Recorder> Record(const std::string& what) {
    auto rec = std::make_unique<Recorder>(testsupport::MonitorOf("bandstop_a"), (base / (what + ".wav")).string());
    EXPECT_TRUE(rec->Start()) << rec->Error();
    return rec;
  }
  int Row(QListWidget* list, const QString& text) {
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->text().trimmed() == text) return i;
    return -1;
  }

  static fs::path base, music;
  ErrorBoxes boxes;
  std::unique_ptr<Window> window;
};
fs::path Desktop::base, Desktop::music;

TEST_F(Desktop, NamesThatAreNotUtf8AreListedAndPlayFromTheirOwnBytes) {
  Open(music);
  if (HasFatalFailure()) return;
  TFileListBox* files = window->form->FileListBox1;
  TDirectoryListBox* dirs = window->form->DirectoryListBox1;
  ASSERT_EQ(Row(files, kOddFileShown), 0) << window->Entries().size() << " entries";
  EXPECT_EQ(Row(files, "tone.mp3"), 1);
  ASSERT_GE(Row(dirs, kOddFolderShown), 0);

  auto rec = Record("odd-file");
  QListWidget* list = files;
  const QPoint p = list->visualItemRect(list->item(0)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, p);
  EXPECT_EQ(files->FileName(), (music / kOddFile).native());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, p);
  EXPECT_EQ(window->form->player1->FileName(), (music / kOddFile).native());
  EXPECT_TRUE(SoundArrives(*rec)) << ChainState(*window->form);
  EXPECT_EQ(window->form->Label2->text(), kOddFileShown);
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
  rec->Stop();
  window->form->player1->Stop();

  // The folder opens, and its file's path keeps the folder's bytes.
  const int row = Row(dirs, kOddFolderShown);
  const QPoint d = dirs->visualItemRect(dirs->item(row)).center();
  QTest::mouseClick(dirs->viewport(), Qt::LeftButton, {}, d);
  QTest::mouseDClick(dirs->viewport(), Qt::LeftButton, {}, d);
  EXPECT_EQ(dirs->Directory(), (music / kOddFolder).native());
  EXPECT_EQ(Row(dirs, kOddFolderShown), row);  // now the last step of the path
  ASSERT_EQ(window->Entries(), std::vector<std::string>{"inner.mp3"});
  files->SetItemIndex(0);
  EXPECT_EQ(files->FileName(), (music / kOddFolder / "inner.mp3").native());
}

TEST_F(Desktop, EnterPlaysTheSelectedFileAsADoubleClickDoes) {
  Open(music);
  if (HasFatalFailure()) return;
  TFileListBox* files = window->form->FileListBox1;
  files->setFocus();
  // Nothing selected: Enter does nothing (a double click would stop the player).
  QTest::keyClick(files, Qt::Key_Return);
  EXPECT_EQ(window->form->player1->FileName(), "");
  EXPECT_EQ(window->Label2(), "");

  auto rec = Record("enter");
  files->SetItemIndex(window->Row("tone.mp3"));
  QTest::keyClick(files, Qt::Key_Return);
  EXPECT_EQ(window->form->player1->FileName(), (music / "tone.mp3").string());
  EXPECT_EQ(window->Label2(), "tone.mp3");
  EXPECT_TRUE(SoundArrives(*rec)) << ChainState(*window->form);
  // The keypad's Enter too, on another entry.
  QTest::keyClick(files, Qt::Key_Up);
  QTest::keyClick(files, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(window->form->player1->FileName(), (music / kOddFile).native());
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
  window->form->player1->Stop();
}

TEST_F(Desktop, AFileHandedOverPlaysInItsFolder) {
  Open(base / "elsewhere");
  if (HasFatalFailure()) return;
  TForm1* form = window->form.get();
  auto rec = Record("open");
  form->OpenFile((music / "tone.mp3").string());
  EXPECT_EQ(form->DirectoryListBox1->Directory(), music.string());
  EXPECT_EQ(form->FileListBox1->Directory(), music.string());
  EXPECT_EQ(form->FileListBox1->FileName(), (music / "tone.mp3").string());
  EXPECT_EQ(form->DriveComboBox1->Drive(), TDriveComboBox::DriveOf(music.string()));
  EXPECT_EQ(form->player1->FileName(), (music / "tone.mp3").string());
  EXPECT_EQ(window->Label2(), "tone.mp3");
  EXPECT_TRUE(SoundArrives(*rec)) << ChainState(*form);
  rec->Stop();

  enum class TOutcome { Plays, ErrorBox, OpensFolder };
  struct TCase {
    const char* what;
    fs::path path;
    TOutcome outcome;
  };
  const TCase cases[] = {
      {"not UTF-8", music / kOddFile, TOutcome::Plays},
      {"not in the list (another extension)", base / "elsewhere" / "other.mpga", TOutcome::Plays},
      {"missing", music / "gone.mp3", TOutcome::ErrorBox},
      {"a folder", music / kOddFolder, TOutcome::OpensFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.Clear();
    const std::string before = window->Label2();
    const std::string playing = form->player1->FileName();
    RunGuarded([&] { form->OpenFile(c.path.native()); });
    if (c.outcome == TOutcome::OpensFolder) {
      EXPECT_EQ(form->FileListBox1->Directory(), c.path.native());
      EXPECT_EQ(form->player1->FileName(), playing);
      EXPECT_EQ(window->Label2(), before);
      EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
      continue;
    }
    EXPECT_EQ(form->FileListBox1->Directory(), c.path.parent_path().native());
    if (c.outcome == TOutcome::Plays) {
      EXPECT_EQ(form->player1->FileName(), c.path.native());
      EXPECT_EQ(form->Label2->text(), ShownName(c.path.filename()));
      EXPECT_TRUE(testsupport::PumpUntil([&] { return form->player1->Playing(); }, 3000));
      EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
    } else {
      testsupport::PumpFor(200);
      ASSERT_EQ(boxes.Texts.size(), 1);
      EXPECT_EQ(boxes.Texts[0].toStdString(),
                "Can't open file : " + c.path.string() + " . - 2147942402 - 80070002");
      EXPECT_EQ(window->Label2(), before);
    }
  }
  form->player1->Stop();
}

// The program itself, started as a desktop starts it for "Open with".
class Program {
 public:
  Program(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> all{BANDSTOP_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path old = fs::current_path();
    fs::current_path(cwd);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    fs::current_path(old);
  }
  ~Program() { Stop(); }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50 && Running(); ++i) usleep(100000);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

TEST_F(Desktop, TheProgramPlaysAFileGivenOnItsCommandLineAndNothingWithout) {
  {
    auto rec = Record("program-without");
    Program program({}, music);
    testsupport::PumpFor(2000);
    EXPECT_TRUE(program.Running());
    EXPECT_LT(RecentRmsDb(*rec, 1.5), -60) << "the program played without being asked to";
  }
  auto rec = Record("program-with");
  // A relative path, from the folder the program is started in.
  Program program({"../Music/tone.mp3"}, base / "elsewhere");
  EXPECT_TRUE(SoundArrives(*rec, 10000));
  EXPECT_TRUE(program.Running());
  // What is heard over the next half second is the file's own tone (about -20 dB).
  testsupport::PumpFor(700);
  rec->Stop();
  std::vector<double> mono = testsupport::MonoSamples(rec->Samples());
  ASSERT_GT(mono.size(), 22050u);
  mono.erase(mono.begin(), mono.end() - 22050);
  EXPECT_GT(testsupport::ToneLevelDb(mono, 44100, 1000), -30);
}

}  // namespace
