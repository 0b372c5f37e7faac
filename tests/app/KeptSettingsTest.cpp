// The settings kept between runs, on the real window (offscreen) and in a private settings
// place (the test's own XDG_CONFIG_HOME): a first start stores nothing and starts as it always
// has; what a run sets is there at the next run (the sliders, their labels and the filter at
// the stored band, "Enabled", the deep notch, the folder, the matches); garbled, unreadable,
// wrong or out-of-range settings give defaults or the nearest allowed values and a line on
// standard error; "Reset to defaults" puts the window back as a first start and clears them.
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/KeptSettings.h"
#include "app/Unit1.h"
#include "app/ViewMenu.h"
#include "filter/ALBandStop.h"
#include "tests/common/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const QString kOrganisation = "org.example";

// A settings place of its own for each test: a program name of its own.
QString ProgramName() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return QString("KeptTest-%1").arg(info->name());
}

fs::path SettingsFile(const QString& program) {
  return fs::path(std::getenv("XDG_CONFIG_HOME")) / kOrganisation.toStdString() / (program.toStdString() + ".conf");
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One run of the program's window: the window made in a quiet folder, the kept settings
// applied as the program's main routine does.
struct TRun {
  explicit TRun(const QString& program, const fs::path& folder) {
    kept = std::make_unique<TKeptSettings>(kOrganisation, program);
    const fs::path old = fs::current_path();
    fs::current_path(folder);
    form = std::make_unique<TForm1>();
    fs::current_path(old);
    KeepWindowSettings(*form, *kept);
    form->show();
  }
  ~TRun() {
    form.reset();
    kept.reset();
  }
  std::unique_ptr<TKeptSettings> kept;
  std::unique_ptr<TForm1> form;
};

class Kept : public ::testing::Test {
 protected:
  void SetUp() override {
    program = ProgramName();
    fs::remove_all(SettingsFile(program));
    quiet = fs::path(testsupport::ScratchDir()) / "kept-quiet";
    music = fs::path(testsupport::ScratchDir()) / "kept-music";
    fs::create_directories(quiet);
    fs::create_directories(music);
    quiet = fs::canonical(quiet);
    music = fs::canonical(music);
  }
  // The window as it starts with nothing stored.
  static void ExpectFirstStart(const TForm1& f) {
    EXPECT_EQ(f.Label1->text().toStdString(), "High freq:4000Hz");
    EXPECT_EQ(f.Label3->text().toStdString(), "Low freq:2000Hz");
    EXPECT_EQ(f.TrackBar1->Position(), 4000);
    EXPECT_EQ(f.TrackBar2->Position(), 2000);
    EXPECT_EQ(f.band1->FreqLow(), 1500.0);
    EXPECT_EQ(f.band1->FreqHigh(), 3500.0);
    EXPECT_TRUE(f.CheckBox2->isChecked());
    EXPECT_TRUE(f.band1->Enabled());
    EXPECT_FALSE(f.band1->DeepNotch());
  }
  QString program;
  fs::path quiet, music;
};

TEST(KeptNames, FromTheDesktopEntrysIdentifier) {
  const auto n = TKeptSettings::NamesOf("org.example.BandstopPlayer");
  EXPECT_EQ(n.Organisation, "org.example");
  EXPECT_EQ(n.Program, "BandstopPlayer");
  const auto m = TKeptSettings::NamesOf("io.github.someone.Player");
  EXPECT_EQ(m.Organisation, "io.github.someone");
  EXPECT_EQ(m.Program, "Player");
  EXPECT_EQ(TKeptSettings::NamesOf("plain").Program, "plain");
  // The place is the desktop's own, here the test's private one.
  TKeptSettings s(n.Organisation, n.Program);
  EXPECT_EQ(fs::path(s.FileName().toStdString()), SettingsFile("BandstopPlayer"));
}

TEST_F(Kept, AFirstStartIsAsEverAndStoresNothing) {
  {
    TRun run(program, quiet);
    ExpectFirstStart(*run.form);
    EXPECT_EQ(run.form->DirectoryListBox1->Directory(), quiet.string());
    testsupport::PumpFor(TKeptSettings::WriteDelayMs + 200);
  }
  EXPECT_FALSE(fs::exists(SettingsFile(program))) << ReadFile(SettingsFile(program));
}

TEST_F(Kept, WhatARunSetsIsThereAtTheNext) {
  const QDateTime when = QDateTime::fromString("2026-05-04T10:20:30", Qt::ISODate);
  {
    TRun run(program, quiet);
    TForm1& f = *run.form;
    // As a user sets them: the sliders moved, the box clicked, the shortcut, a folder opened.
    f.TrackBar1->setValue(9000);
    f.TrackBar2->setValue(5000);
    QTest::mouseClick(f.CheckBox2, Qt::LeftButton);
    ASSERT_FALSE(f.band1->Enabled());
    f.ViewMenu()->DeepNotchAction()->trigger();
    f.DirectoryListBox1->SetDirectory(music.string());
    const int sitting = run.kept->NextSitting();
    run.kept->AddMatch(6000, when, sitting);
    run.kept->AddMatch(6300, when, sitting);
    // Written a moment after the change, before the run ends.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return ReadFile(SettingsFile(program)).find("9000") != std::string::npos; },
                                       TKeptSettings::WriteDelayMs + 2000));
  }
  {
    TRun run(program, quiet);
    TForm1& f = *run.form;
    EXPECT_EQ(f.TrackBar1->Position(), 9000);
    EXPECT_EQ(f.TrackBar2->Position(), 5000);
    // The labels and the filter follow as after a slider move.
    EXPECT_EQ(f.Label1->text().toStdString(), "High freq :9000Hz");
    EXPECT_EQ(f.Label3->text().toStdString(), "Low freq :5000Hz");
    EXPECT_EQ(f.band1->FreqLow(), 5000.0);
    EXPECT_EQ(f.band1->FreqHigh(), 9000.0);
    EXPECT_FALSE(f.CheckBox2->isChecked());
    EXPECT_FALSE(f.band1->Enabled());
    EXPECT_TRUE(f.band1->DeepNotch());
    EXPECT_TRUE(f.ViewMenu()->DeepNotchAction()->isChecked());
    EXPECT_EQ(f.DirectoryListBox1->Directory(), music.string());
    const auto latest = run.kept->LatestSitting();
    ASSERT_EQ(latest.size(), 2u);
    EXPECT_EQ(latest[0].Pitch, 6000);
    EXPECT_EQ(latest[1].When, when);
    EXPECT_EQ(run.kept->NextSitting(), latest[0].Sitting + 1);
  }
}

// A band stored at the sliders' own start places still moves the filter to it.
TEST_F(Kept, AStoredBandAtTheStartPlacesIsTheFiltersToo) {
  WriteFile(SettingsFile(program), "[band]\nlower=2000\nupper=4000\n");
  TRun run(program, quiet);
  EXPECT_EQ(run.form->band1->FreqLow(), 2000.0);
  EXPECT_EQ(run.form->band1->FreqHigh(), 4000.0);
}

TEST_F(Kept, BadSettingsGiveDefaultsOrNearestValuesAndSaySo) {
  struct TCase {
    const char* what;
    std::string contents;
    const char* says;  // a part of the line on standard error
    int lower, upper;  // the sliders then (0: as at a first start)
    bool enabled;
  };
  static const char garbled[] = "[band]\nlower=3000\nupper\x00\x01\xff garbage\n[[[\n";
  const TCase cases[] = {
      {"garbled", std::string(garbled, sizeof garbled - 1), "garbled", 0, 0, true},
      {"out of range", "[band]\nlower=5\nupper=99999\n", "out of its range", 20, 15000, true},
      {"wrong kinds", "[filter]\nenabled=maybe\n[band]\nlower=abc\nupper=4000\n", "no switch", 0, 0, true},
      {"a number as a switch", "[filter]\nenabled=0\n", "", 0, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(SettingsFile(program), c.contents);
    testing::internal::CaptureStderr();
    {
      TRun run(program, quiet);
      const TForm1& f = *run.form;
      if (c.lower == 0) {
        EXPECT_EQ(f.TrackBar1->Position(), 4000);
        EXPECT_EQ(f.TrackBar2->Position(), 2000);
        EXPECT_EQ(f.band1->FreqLow(), 1500.0);
      } else {
        EXPECT_EQ(f.TrackBar2->Position(), c.lower);
        EXPECT_EQ(f.TrackBar1->Position(), c.upper);
        EXPECT_EQ(f.band1->FreqLow(), double(c.lower));
        EXPECT_EQ(f.band1->FreqHigh(), double(c.upper));
      }
      EXPECT_EQ(f.band1->Enabled(), c.enabled);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    if (*c.says) {
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
      EXPECT_NE(err.find("bandstop-player: "), std::string::npos) << err;
    }
  }
  // A garbled file is written anew at the next change, without its garbage.
  WriteFile(SettingsFile(program), cases[0].contents);
  {
    testing::internal::CaptureStderr();
    TRun run(program, quiet);
    run.form->TrackBar1->setValue(7000);
    run.kept->Flush();
    testing::internal::GetCapturedStderr();
  }
  const std::string rewritten = ReadFile(SettingsFile(program));
  EXPECT_EQ(rewritten.find("garbage"), std::string::npos) << rewritten;
  EXPECT_NE(rewritten.find("upper=7000"), std::string::npos) << rewritten;
}

TEST_F(Kept, AnUnreadablePlaceGivesTheDefaults) {
  // The settings file is a folder: it can be neither read nor written.
  fs::create_directories(SettingsFile(program));
  testing::internal::CaptureStderr();
  {
    TRun run(program, quiet);
    ExpectFirstStart(*run.form);
    run.form->TrackBar1->setValue(7000);
    run.kept->Flush();
    EXPECT_EQ(run.form->band1->FreqHigh(), 7000.0) << "the window works on";
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot"), std::string::npos) << err;
  fs::remove_all(SettingsFile(program));
}

TEST_F(Kept, ResetToDefaultsIsAFirstStartAndClearsWhatIsStored) {
  WriteFile(SettingsFile(program),
            "[band]\nlower=5000\nupper=9000\n[filter]\nenabled=false\ndeepNotch=true\n"
            "[matches]\n1\\pitch=6000\n1\\when=2026-05-04T10:20:30\n1\\sitting=1\nsize=1\n");
  {
    TRun run(program, quiet);
    ASSERT_EQ(run.form->band1->FreqHigh(), 9000.0);
    ASSERT_TRUE(run.form->band1->DeepNotch());
    ASSERT_EQ(run.kept->Matches().size(), 1u);
    run.form->ViewMenu()->ResetAction()->trigger();
    ExpectFirstStart(*run.form);
    EXPECT_TRUE(run.kept->Matches().empty());
    testsupport::PumpFor(TKeptSettings::WriteDelayMs + 100);
  }
  TRun next(program, quiet);
  ExpectFirstStart(*next.form);
  EXPECT_FALSE(next.kept->Number(kept::BandLower).has_value());
}

}  // namespace

namespace {

// The program itself, on a settings file that is garbled: it says so once and runs on (it is
// ended after a few seconds); on nothing stored it writes nothing.
TEST(KeptProgram, StartsOnAGarbledFileAndSaysSo) {
  const fs::path home = fs::path(testsupport::ScratchDir()) / "kept-program";
  const fs::path conf = home / "config" / "org.example" / "BandstopPlayer.conf";
  const fs::path err = home / "stderr.txt";
  fs::create_directories(home / "music");
  auto runProgram = [&] {
    return testsupport::Run("cd " + testsupport::ShellQuote((home / "music").string()) + " && XDG_CONFIG_HOME=" +
                            testsupport::ShellQuote((home / "config").string()) + " QT_QPA_PLATFORM=offscreen timeout -s TERM 3 " +
                            testsupport::ShellQuote(BANDSTOP_PROGRAM) + " 2>" + testsupport::ShellQuote(err.string()));
  };
  // Nothing stored: a first start, and nothing written.
  fs::remove_all(home / "config");
  EXPECT_EQ(runProgram(), 124) << "the program runs until it is ended: " << ReadFile(err);
  EXPECT_FALSE(fs::exists(conf));
  EXPECT_EQ(ReadFile(err).find("kept settings"), std::string::npos) << ReadFile(err);
  // Garbled.
  static const char garbled[] = "[band]\nlower=\x01\x02\xff\n[[[\nupper\n";
  WriteFile(conf, std::string(garbled, sizeof garbled - 1));
  EXPECT_EQ(runProgram(), 124) << "the program runs until it is ended: " << ReadFile(err);
  const std::string said = ReadFile(err);
  EXPECT_NE(said.find("bandstop-player: the kept settings"), std::string::npos) << said;
  EXPECT_NE(said.find("garbled; the defaults are used"), std::string::npos) << said;
}

}  // namespace
