// "Check this folder..." end to end on the real window (offscreen Qt): the context menu's
// entry, the table filled from real MP3s (made with lame), its sorting, a band change that
// re-rates every file without decoding, a file that cannot be read, the program's database
// in a private data folder, and a double click that plays the file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QStandardPaths>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "app/FolderCheck.h"
#include "app/ResponseView.h"
#include "app/Unit1.h"
#include "filter/ALBandStop.h"
#include "listening/AnalysisCache.h"
#include "player/ALDSAudioPlayer.h"
#include "tests/app/ErrorBoxWatcher.h"
#include "tests/common/PulseRig.h"
#include "tests/common/TestSupport.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

using TColumn = TFolderCheckWindow::TColumn;

// A double click the way a user makes it (the first click selects).
void DoubleClick(QTableWidget* table, const QPoint& at) {
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
}

testing::AssertionResult Matches(const std::string& text, const char* pattern) {
  if (std::regex_match(text, std::regex(pattern))) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "\"" << text << "\" is not " << pattern;
}

class FolderCheckWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The program's database goes to a data folder of this test's own.
    const std::string data = ScratchDir() + "/data";
    fs::create_directories(data);
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data));
    dir = fs::path(ScratchDir()) / "music";
    fs::create_directories(dir);
    auto tone = [](const char* name, std::vector<double> freqs, double seconds) {
      MakeMp3((dir / name).string(), ToneSpec{std::move(freqs), seconds, 44100, 2, 0.2});
    };
    tone("In the band.mp3", {2500}, 3);
    tone("Low hum.mp3", {440}, 5);
    tone("Half and half.mp3", {440, 2500}, 4);
    std::string noise(20000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
    std::ofstream(dir / "Broken.mp3", std::ios::binary) << noise;
  }
  void SetUp() override {
    ASSERT_TRUE(TListeningDatabase::DefaultPath().startsWith(QString::fromStdString(ScratchDir())))
        << TListeningDatabase::DefaultPath().toStdString();
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->OpenFile(dir.string());
  }
  void TearDown() override { form.reset(); }

  // Opens the check through the context menu, as a user does, and waits for its end.
  TFolderCheckWindow* CheckThroughTheMenu() {
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(150, 290), form->mapToGlobal(QPoint(150, 290)));
    QApplication::sendEvent(form.get(), &e);
    QMenu* menu = nullptr;
    PumpUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) && menu->isVisible(); },
              2000);
    if (!menu) return nullptr;
    QAction* check = nullptr;
    for (QAction* a : menu->actions())
      if (a->text() == "Check this folder...") check = a;
    if (!check) return nullptr;
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(check).center());
    TFolderCheckWindow* w = form->FolderCheck()->Window();
    if (!w || !QTest::qWaitForWindowExposed(w)) return nullptr;
    if (!PumpUntil([&] { return !w->Analysis().Running(); }, 60000)) return nullptr;
    return w;
  }

  int RowNamed(TFolderCheckWindow* w, const QString& name) {
    for (int r = 0; r < w->Table()->rowCount(); ++r)
      if (w->Table()->item(r, TColumn::ColName)->text() == name) return r;
    return -1;
  }
  std::string Cell(TFolderCheckWindow* w, const QString& name, int column) {
    const int row = RowNamed(w, name);
    return row < 0 ? "(no row)" : w->Table()->item(row, column)->text().toStdString();
  }

  static inline fs::path dir;
  std::unique_ptr<TForm1> form;
};

TEST_F(FolderCheckWindow, TableOfTheFolderSortedAndReratedForTheBand) {
  TFolderCheckWindow* w = CheckThroughTheMenu();
  ASSERT_NE(w, nullptr);
  QTableWidget* table = w->Table();
  ASSERT_EQ(table->rowCount(), 4);
  EXPECT_EQ(w->Progress()->value(), 4);
  EXPECT_EQ(w->Progress()->maximum(), 4);
  EXPECT_FALSE(w->CancelButton()->isEnabled());
  EXPECT_EQ(w->Status()->text(), "4 of 4 files checked, 1 not readable");
  EXPECT_EQ(w->Analysis().Decoded(), 4u);

  // The default band, 1500-3500 Hz.
  EXPECT_EQ(Cell(w, "In the band.mp3", TColumn::ColDuration), "0:03");
  EXPECT_EQ(Cell(w, "Low hum.mp3", TColumn::ColDuration), "0:05");
  EXPECT_EQ(Cell(w, "In the band.mp3", TColumn::ColRating), "good");
  EXPECT_EQ(Cell(w, "Half and half.mp3", TColumn::ColRating), "good");
  // A pure 440 Hz tone has nothing left above 1 kHz.
  EXPECT_EQ(Cell(w, "Low hum.mp3", TColumn::ColRating), "the band lies above this file's sound");
  EXPECT_EQ(Cell(w, "Low hum.mp3", TColumn::ColShare), "");
  EXPECT_TRUE(Matches(Cell(w, "In the band.mp3", TColumn::ColShare), R"(0\.0 dB \(100\.0 %\))"));
  EXPECT_TRUE(Matches(Cell(w, "Half and half.mp3", TColumn::ColShare), R"(-3\.0 dB \((49\.9|50\.0|50\.1) %\))"));
  EXPECT_TRUE(Matches(Cell(w, "In the band.mp3", TColumn::ColDepth), R"([0-9]+\.[0-9] dB)"));
  EXPECT_EQ(Cell(w, "Broken.mp3", TColumn::ColRating), "not readable: Could not determine type of stream.");
  EXPECT_EQ(Cell(w, "Broken.mp3", TColumn::ColShare), "");

  // A click on the share's header sorts by it, largest first after a second click.
  QHeaderView* header = table->horizontalHeader();
  const QPoint shareHeader(header->sectionViewportPosition(TColumn::ColShare) + 5, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, shareHeader);
  if (header->sortIndicatorOrder() != Qt::DescendingOrder)
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, shareHeader);
  EXPECT_EQ(header->sortIndicatorSection(), int(TColumn::ColShare));
  EXPECT_EQ(table->item(0, TColumn::ColName)->text(), "In the band.mp3");
  EXPECT_EQ(table->item(1, TColumn::ColName)->text(), "Half and half.mp3");
  EXPECT_EQ(table->item(2, TColumn::ColName)->text(), "Low hum.mp3");
  EXPECT_EQ(table->item(3, TColumn::ColName)->text(), "Broken.mp3");

  // The band moves down onto 440 Hz: every file is rated again, none decoded again.
  form->TrackBar1->SetPosition(600);
  form->TrackBar2->SetPosition(300);
  ASSERT_TRUE(PumpUntil([&] { return Cell(w, "Low hum.mp3", TColumn::ColRating) == "good"; }, 5000));
  EXPECT_EQ(Cell(w, "In the band.mp3", TColumn::ColRating), "poor");
  EXPECT_EQ(Cell(w, "Half and half.mp3", TColumn::ColRating), "good");
  EXPECT_EQ(table->item(0, TColumn::ColName)->text(), "Low hum.mp3");
  EXPECT_EQ(w->Analysis().Decoded(), 4u);
  EXPECT_TRUE(w->Heading()->text().contains("Band 300 to 600 Hz")) << w->Heading()->text().toStdString();

  // The next check of the folder takes what the program's database kept.
  w->close();
  TFolderCheckWindow* again = CheckThroughTheMenu();
  ASSERT_EQ(again, w);
  EXPECT_EQ(w->Analysis().Decoded(), 5u);  // only the broken file is tried again
  EXPECT_EQ(Cell(w, "Low hum.mp3", TColumn::ColRating), "good");
  EXPECT_TRUE(fs::exists(TListeningDatabase::DefaultPath().toStdString()));
}

TEST_F(FolderCheckWindow, CancelLeavesTheRestUnchecked) {
  const fs::path many = fs::path(ScratchDir()) / "many";
  fs::create_directories(many);
  MakeMp3((many / "00.mp3").string(), ToneSpec{{1000}, 30, 44100, 2, 0.2});
  for (int i = 1; i < 24; ++i) fs::copy_file(many / "00.mp3", many / (std::to_string(10 + i) + ".mp3"));
  form->OpenFile(many.string());
  form->FolderCheck()->CheckFolder();
  TFolderCheckWindow* w = form->FolderCheck()->Window();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->CancelButton()->isEnabled());
  QTest::mouseClick(w->CancelButton(), Qt::LeftButton);
  EXPECT_FALSE(w->Analysis().Running());
  EXPECT_FALSE(w->CancelButton()->isEnabled());
  PumpFor(200);
  const int done = w->Analysis().DoneCount();
  EXPECT_LT(done, 24);
  EXPECT_EQ(w->Progress()->value(), done);
  EXPECT_TRUE(w->Status()->text().startsWith("Cancelled: ")) << w->Status()->text().toStdString();
  // The rows left show nothing.
  int empty = 0;
  for (int r = 0; r < w->Table()->rowCount(); ++r) empty += w->Table()->item(r, TColumn::ColRating)->text().isEmpty();
  EXPECT_EQ(empty, 24 - done);
}

TEST_F(FolderCheckWindow, DoubleClickPlaysTheFile) {
  if (!PulseAvailable()) GTEST_SKIP() << "no sound server (PULSE_SERVER unset or not answering)";
  TFolderCheckWindow* w = CheckThroughTheMenu();
  ASSERT_NE(w, nullptr);
  ErrorBoxWatcher errors;
  QTableWidget* table = w->Table();
  const int row = RowNamed(w, "Low hum.mp3");
  ASSERT_GE(row, 0);
  const QRect cell = table->visualItemRect(table->item(row, TColumn::ColShare));
  DoubleClick(table, cell.center());
  EXPECT_TRUE(form->player1->Playing());
  EXPECT_EQ(form->player1->FileName(), (dir / "Low hum.mp3").string());
  EXPECT_EQ(form->Label2->Caption(), "Low hum.mp3");
  EXPECT_EQ(form->FileListBox1->FileName(), (dir / "Low hum.mp3").string());
  // A file that cannot be played is reported as a double click in the file list reports it.
  const int broken = RowNamed(w, "Broken.mp3");
  DoubleClick(table, table->visualItemRect(table->item(broken, 0)).center());
  ASSERT_TRUE(PumpUntil([&] { return !errors.Texts.isEmpty(); }, 5000));
  EXPECT_EQ(form->Label2->Caption(), "Low hum.mp3");
  form->player1->Stop();
}

// The response view prints the same figures for the file that plays, and follows the band.
TEST_F(FolderCheckWindow, ResponseViewShowsThePlayingFilesFigures) {
  if (!PulseAvailable()) GTEST_SKIP() << "no sound server (PULSE_SERVER unset or not answering)";
  form->ViewMenu()->ShowResponse();
  TResponseView* view = form->ViewMenu()->View();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  EXPECT_TRUE(view->TrackLines().empty());
  form->OpenFile((dir / "Half and half.mp3").string());
  ASSERT_TRUE(form->player1->Playing());
  const auto shows = [&](const std::string& pattern) {
    return PumpUntil([&] { return view->TrackLines().size() == 1 && Matches(view->TrackLines()[0].toStdString(), pattern.c_str()); }, 10000);
  };
  ASSERT_TRUE(shows(R"(Playing file: share in band -3\.0 dB \((49\.9|50\.0|50\.1) %\), filter depth [0-9.]+ dB, rating good)"))
      << (view->TrackLines().empty() ? "(none)" : view->TrackLines()[0].toStdString());
  const std::vector<QString> lines = view->Lines();
  EXPECT_EQ(lines.back(), view->TrackLines()[0]);
  // A band above the tones' sound.
  form->TrackBar1->SetPosition(12000);
  form->TrackBar2->SetPosition(9000);
  ASSERT_TRUE(shows("Playing file: the band lies above this file's sound"))
      << (view->TrackLines().empty() ? "(none)" : view->TrackLines()[0].toStdString());
  form->player1->Stop();
  ASSERT_TRUE(PumpUntil([&] { return view->TrackLines().empty(); }, 5000));
}

}  // namespace
