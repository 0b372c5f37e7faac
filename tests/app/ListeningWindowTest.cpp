// The "Listening..." window on a log with a few days in it: its entry on the context menu and
// its shortcut, the last 28 days as bars, the goal and the streak (the goal kept for the next
// run), CSV, "Keep a listening log" and "Clear the log"; the entries that the context menu
// gained, and the list that plays on.
#include <gtest/gtest.h>

#include <QBarSet>
#include <QChart>
#include <QFile>
#include <QSettings>
#include <QStackedBarSeries>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/KeptSettings.h"
#include "app/ListeningWindow.h"
#include "app/PlayList.h"
#include "app/PlaybackControls.h"
#include "app/Unit1.h"
#include "listening/ListeningDatabase.h"
#include "tests/common/TestSupport.h"
#include "tests/faults/FaultRig.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

TEST(PlayList, MovesThroughItsFilesAndPlaysOnOnlyWhenAsked) {
  TPlayList list;
  int changes = 0;
  list.SetOnCurrentChanged([&] { ++changes; });
  list.SetFiles({"a", "b", "c"}, 1);
  EXPECT_EQ(list.CurrentFile(), "b");
  EXPECT_EQ(list.FileAfterEnd(), "") << "play on is off";
  EXPECT_EQ(list.CurrentFile(), "b");
  list.SetPlayOn(true);
  EXPECT_EQ(list.FileAfterEnd(), "c");
  EXPECT_EQ(list.FileAfterEnd(), "") << "after the last, playing stops";
  EXPECT_EQ(list.CurrentFile(), "c");
  EXPECT_FALSE(list.HasNext());
  EXPECT_EQ(list.MovePrevious(), "b");
  EXPECT_EQ(list.MovePrevious(), "a");
  EXPECT_EQ(list.MovePrevious(), "");
  EXPECT_EQ(changes, 4);  // SetFiles, c, b, a
  list.SetFiles({}, 0);
  EXPECT_EQ(list.CurrentFile(), "");
  EXPECT_EQ(list.MoveNext(), "");
}

class ListeningWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings().clear();
    const QString path = TListeningDatabase::DefaultPath();
    for (const char* end : {"", "-wal", "-shm"}) fs::remove(path.toStdString() + end);
    {
      TListeningLog log(path);
      const QDate today = QDate::currentDate();
      log.Add(today, true, 1500, 3500, 95 * 60);
      log.Add(today, false, 1500, 3500, 20 * 60);
      log.Add(today.addDays(-1), true, 2000, 4000, 90 * 60);
      log.Add(today.addDays(-2), true, 2000, 4000, 10 * 60);
      log.Add(today.addDays(-40), true, 2000, 4000, 60 * 60);  // outside the 28 days
      ASSERT_TRUE(log.Flush());
    }
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  void TearDown() override { form.reset(); }
  std::unique_ptr<TForm1> form;
};

TEST_F(ListeningWindowTest, TheContextMenuHasTheNewEntriesBesideTheOldOnes) {
  QStringList texts;
  for (QAction* a : form->ViewMenu()->Menu()->actions())
    if (!a->isSeparator()) texts << a->text();
  // The view's and the pitch finder's entries first, then these three.
  ASSERT_GE(texts.size(), 7);
  EXPECT_EQ(texts.first(), "Show response...");
  EXPECT_EQ(texts.mid(texts.indexOf("Reset to defaults") + 1, 3),
            (QStringList{"Pause", "Play on through the folder", "Listening..."}));
  TPlaybackControls& p = *form->Playback();
  EXPECT_EQ(p.PauseAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Space));
  EXPECT_TRUE(p.PlayOnAction()->isCheckable());
  EXPECT_FALSE(p.PlayOnAction()->isChecked());
  // Play on is one of the window's kept switches: kept for the next run.
  form.reset();
  {
    TKeptSettings kept("org.example.test", "ListeningWindowTest");
    kept.Clear();
    form = std::make_unique<TForm1>();
    KeepWindowSettings(*form, kept);
    form->Playback()->PlayOnAction()->trigger();
    form.reset();
  }
  TKeptSettings kept("org.example.test", "ListeningWindowTest");
  form = std::make_unique<TForm1>();
  EXPECT_FALSE(form->Playback()->PlayOnAction()->isChecked()) << "nothing kept is applied without the settings";
  KeepWindowSettings(*form, kept);
  EXPECT_TRUE(form->Playback()->PlayOnAction()->isChecked());
  EXPECT_TRUE(form->Playback()->PlayList().PlayOn());
  form.reset();
}

TEST_F(ListeningWindowTest, DrawsTheLast28DaysAgainstTheGoalWithTheStreak) {
  QTest::keyClick(form.get(), Qt::Key_L, Qt::ControlModifier);
  TListeningWindow* w = form->Playback()->ListeningWindow();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->isVisible());
  ASSERT_EQ(w->MinutesOn().size(), 28u);
  EXPECT_NEAR(w->MinutesOn()[27], 95, 0.01);
  EXPECT_NEAR(w->MinutesOff()[27], 20, 0.01);
  EXPECT_NEAR(w->MinutesOn()[26], 90, 0.01);
  EXPECT_NEAR(w->MinutesOn()[25], 10, 0.01);
  double rest = 0;
  for (size_t i = 0; i < 25; ++i) rest += w->MinutesOn()[i] + w->MinutesOff()[i];
  EXPECT_EQ(rest, 0);
  // The bars are what the chart draws.
  QStackedBarSeries* bars = nullptr;
  for (QAbstractSeries* s : w->Chart()->series())
    if (auto* b = qobject_cast<QStackedBarSeries*>(s)) bars = b;
  ASSERT_NE(bars, nullptr);
  ASSERT_EQ(bars->barSets().size(), 2);
  EXPECT_NEAR(bars->barSets()[0]->at(27), 95, 0.01);
  EXPECT_NEAR(bars->barSets()[1]->at(27), 20, 0.01);

  EXPECT_EQ(w->GoalBox()->value(), 90);
  EXPECT_EQ(w->Streak(), 2);
  EXPECT_EQ(w->StreakLabel()->text(), "Goal met 2 days in a row");
  w->GoalBox()->setValue(95);
  EXPECT_EQ(w->Streak(), 1) << "yesterday's 90 minutes fall short of 95; today's 95 meet it";
  EXPECT_EQ(TListeningSettings().GoalMinutes(), 95);

  // CSV of every entry, also the one outside the 28 days.
  const QString csv = QString::fromStdString((fs::path(ScratchDir()) / "export.csv").string());
  w->SetChooseFile([&] { return csv; });
  QTest::mouseClick(w->ExportButton(), Qt::LeftButton);
  QFile f(csv);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
  const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(lines.size(), 6);
  EXPECT_TRUE(lines.contains(QDate::currentDate().toString("yyyy-MM-dd") + ",on,1500,3500,95.00"))
      << lines.join(" | ").toStdString();

  // Not kept: the recorder stops adding, and the switch is kept for the next run.
  QTest::mouseClick(w->KeepBox(), Qt::LeftButton);
  EXPECT_FALSE(form->Playback()->Recorder().Enabled());
  EXPECT_FALSE(TListeningSettings().KeepLog());

  // Clearing asks first; no leaves the log as it is.
  QString asked;
  w->SetConfirm([&](const QString& q) {
    asked = q;
    return false;
  });
  QTest::mouseClick(w->ClearButton(), Qt::LeftButton);
  EXPECT_FALSE(asked.isEmpty());
  EXPECT_NEAR(w->MinutesOn()[27], 95, 0.01);
  w->SetConfirm([](const QString&) { return true; });
  QTest::mouseClick(w->ClearButton(), Qt::LeftButton);
  for (size_t i = 0; i < 28; ++i) EXPECT_EQ(w->MinutesOn()[i] + w->MinutesOff()[i], 0);
  EXPECT_EQ(w->Streak(), 0);

  QTest::keyClick(w, Qt::Key_Escape);
  EXPECT_FALSE(w->isVisible());
}

TEST_F(ListeningWindowTest, ADamagedLogIsReportedOnceAndNothingElseChanges) {
  form.reset();
  const std::string path = TListeningDatabase::DefaultPath().toStdString();
  for (const char* end : {"", "-wal", "-shm"}) fs::remove(path + end);
  {
    std::ofstream junk(path, std::ios::binary);
    for (int i = 0; i < 8192; ++i) junk.put(static_cast<char>((i * 37) % 256));
  }
  form = std::make_unique<TForm1>();
  form->show();
  faults::ErrorBoxes boxes;
  TListeningRecorder& recorder = form->Playback()->Recorder();
  for (int i = 0; i < 3; ++i) {
    recorder.Log().Add(QDate::currentDate(), true, 1500, 3500, 30);
    recorder.Write();
    PumpFor(50);
  }
  EXPECT_EQ(boxes.Texts.size(), 1) << boxes.Texts.join(" | ").toStdString();
  EXPECT_FALSE(boxes.Critical.value(0, true)) << "a warning, not an error";
  EXPECT_TRUE(boxes.Texts.value(0).contains("music plays on")) << boxes.Texts.value(0).toStdString();
  // The window opens all the same, on what could not be written.
  form->Playback()->ShowListening();
  EXPECT_NEAR(form->Playback()->ListeningWindow()->MinutesOn().back(), 1.5, 0.01);
  EXPECT_EQ(boxes.Texts.size(), 1);
}

}  // namespace
