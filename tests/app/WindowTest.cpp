// The real main window, created from its stored description on the offscreen platform and
// driven with Qt Test: start-up state, window settings and geometry, the band sliders, the
// filter switch, the file-system controls and the error box.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/Application.h"
#include "app/Unit1.h"
#include "framework/DescriptionReader.h"
#include "framework/SLExceptions.h"
#include "filter/ALBandStop.h"
#include "output/ALDSAudioOut.h"
#include "player/ALDSAudioPlayer.h"
#include "tests/app/ErrorBoxWatcher.h"
#include "tests/common/TestSupport.h"

namespace {

// Trims each text, so padding around an entry plays no part in the comparisons.
QStringList Items(const QListWidget* list) {
  QStringList r;
  for (int i = 0; i < list->count(); ++i) r << list->item(i)->text().trimmed();
  return r;
}

// Double-clicks an entry of a list the way a user does.
void DoubleClickRow(QListWidget* list, int row) {
  // An ASSERT leaves only this helper, not the calling test, so the test runs on after a bad row.
  // A row of -1, which DirRow returns for a path that is not listed, stops here before item() is
  // used.
  ASSERT_GE(row, 0);
  ASSERT_LT(row, list->count());
  // visualItemRect is relative to the viewport, so an entry scrolled out of sight would give a
  // point that the clicks cannot hit.
  list->scrollToItem(list->item(row));
  const QPoint p = list->visualItemRect(list->item(row)).center();
  // The single click goes first, as in a real double click, so the entry is already selected when
  // the double click arrives.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, p);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, p);
}

// Gives each test its own freshly created and shown window, so slider positions, handlers and the
// band never carry over from one test to the next.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm1>();
    form->show();
    // A failed ASSERT in SetUp makes Google Test skip the test body, while TearDown still runs.
    // The tests send clicks and keys, so they need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  void TearDown() override { form.reset(); }
  std::unique_ptr<TForm1> form;
};

// Creating the window does not copy the slider positions into the band: it keeps 1500 to 3500
// while sliders and labels say 2000 and 4000. The label texts here have no space before the colon,
// whereas those written by a slider change do ("High freq :4001Hz"), so the text also shows that
// no change handler has run yet.
TEST_F(Window, StartsWithStoredBandWhileSlidersShowTheirOwn) {
  EXPECT_EQ(form->Label1->text().toStdString(), "High freq:4000Hz");
  EXPECT_EQ(form->Label3->text().toStdString(), "Low freq:2000Hz");
  EXPECT_EQ(form->Label2->text().toStdString(), "");
  EXPECT_TRUE(form->CheckBox2->isChecked());
  EXPECT_TRUE(form->band1->Enabled());
  EXPECT_EQ(form->band1->FreqLow(), 1500.0);
  EXPECT_EQ(form->band1->FreqHigh(), 3500.0);
  EXPECT_EQ(form->band1->Alpha(), 1.0);
  EXPECT_EQ(form->TrackBar1->Position(), 4000);
  EXPECT_EQ(form->TrackBar2->Position(), 2000);
}

TEST_F(Window, ChainIsLinkedWhileReadingAndNothingPlays) {
  // player1 and ALDSAudioOut1 name pins of band1, which the description creates after them.
  ASSERT_NE(form->player1, nullptr);
  ASSERT_NE(form->ALDSAudioOut1, nullptr);
  // Each link is checked from both ends, player to band1 and band1 to audio output, since a link
  // recorded on one side only would pass a one-sided check.
  EXPECT_EQ(form->player1->OutputPin().SinkPins(), std::vector<TOWSinkPin*>{form->band1->InputPin()});
  EXPECT_EQ(form->band1->InputPin()->SourcePin(), &form->player1->OutputPin());
  EXPECT_EQ(form->band1->OutputPin()->SinkPins(), std::vector<TOWSinkPin*>{&form->ALDSAudioOut1->InputPin()});
  EXPECT_EQ(form->ALDSAudioOut1->InputPin().SourcePin(), form->band1->OutputPin());
  EXPECT_EQ(form->band1->InputPin()->FullName(), "Form1.band1.InputPin");
  EXPECT_EQ(form->player1->PumpPriority(), 0);
  EXPECT_EQ(form->player1->FileName(), "");
  EXPECT_EQ(form->player1->Graph().AdditionalFilters().Count(), 0);
  EXPECT_EQ(form->ALDSAudioOut1->Graph().AdditionalFilters().Count(), 0);
  EXPECT_EQ(form->ALDSAudioOut1->AudioOutputDevice().AlternativeDevices().Count(), 0);
  // Lets the event loop run before looking, so that a start which is merely queued or delayed
  // would be noticed too.
  testsupport::PumpFor(100);
  EXPECT_FALSE(form->player1->GraphExists());
  EXPECT_FALSE(form->player1->Playing());
  EXPECT_FALSE(form->ALDSAudioOut1->StreamActive());
}

// The window's stored description, parsed on its own (not through the window).
const TStoredObject& ParsedDescription() {
  static const TStoredObject parsed = TLPDescriptionReader::Parse(TForm1::StoredDescription(), "Unit1.window");
  return parsed;
}

const TStoredValue* Stored(const TStoredObject& object, const std::string& name) {
  for (const auto& p : object.Properties)
    if (p.Name == name) return &p.Value;
  return nullptr;
}

int64_t StoredInteger(const TStoredObject& object, const std::string& name) {
  const TStoredValue* v = Stored(object, name);
  EXPECT_NE(v, nullptr) << object.Name << " has no " << name;
  return v ? v->AsInteger() : 0;
}

bool StoredBold(const TStoredObject& object) {
  const TStoredValue* style = Stored(object, "Font.Style");
  if (!style) return false;
  const auto names = style->AsStringList();
  return std::find(names.begin(), names.end(), "fsBold") != names.end();
}

TEST_F(Window, WindowSettingsFollowTheDescription) {
  const TStoredObject& d = ParsedDescription();
  ASSERT_EQ(d.ClassName, "TForm1");
  EXPECT_EQ(form->windowTitle().toStdString(), Stored(d, "Caption")->AsString());
  EXPECT_EQ(form->windowTitle().toStdString(),
            std::string("Mp3 player with band stop filter (for people with tinnitus) Tolvaren 2012-") +
                BANDSTOP_WEB_ADDRESS);
  const QSize client(static_cast<int>(StoredInteger(d, "ClientWidth")), static_cast<int>(StoredInteger(d, "ClientHeight")));
  EXPECT_EQ(form->size(), client);
  EXPECT_EQ(form->minimumSize(), client);
  EXPECT_EQ(form->maximumSize(), client);
  const Qt::WindowFlags f = form->windowFlags();
  EXPECT_TRUE(f & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(f & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(form->pos(), QPoint(static_cast<int>(StoredInteger(d, "Left")), static_cast<int>(StoredInteger(d, "Top"))));
  EXPECT_TRUE(form->font().families().contains(QString::fromStdString(Stored(d, "Font.Name")->AsString())));
  EXPECT_EQ(form->font().pixelSize(), -StoredInteger(d, "Font.Height"));
}

TEST_F(Window, ControlsHaveTheirStoredPlacesSizesAndFonts) {
  // Every control the description places: at its Left and Top, of its Width and Height where
  // it has them (labels are sized to their text), in its own font or the window's.
  const TStoredObject& d = ParsedDescription();
  const int64_t windowFontHeight = StoredInteger(d, "Font.Height");
  int controls = 0;
  for (const TStoredObject& c : d.Children) {
    if (!Stored(c, "Left")) continue;  // a component, not a control
    SCOPED_TRACE(c.Name);
    ++controls;
    auto* w = form->findChild<QWidget*>(QString::fromStdString(c.Name));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget(), form.get());
    EXPECT_EQ(w->pos(), QPoint(static_cast<int>(StoredInteger(c, "Left")), static_cast<int>(StoredInteger(c, "Top"))));
    if (Stored(c, "Width")) {
      EXPECT_EQ(w->size(), QSize(static_cast<int>(StoredInteger(c, "Width")), static_cast<int>(StoredInteger(c, "Height"))));
    }
    const int64_t fontHeight = Stored(c, "Font.Height") ? StoredInteger(c, "Font.Height") : windowFontHeight;
    EXPECT_EQ(w->font().pixelSize(), -fontHeight);
    EXPECT_EQ(w->font().bold(), StoredBold(c));
    EXPECT_TRUE(w->font().families().contains("MS Sans Serif"));
  }
  // The three labels, two sliders, the check box and the three file-system controls.
  EXPECT_EQ(controls, 9);
  // Labels are sized to their text and keep their left edge when the text changes.
  const QFontMetrics fm(form->Label1->font());
  EXPECT_GE(form->Label1->width(), fm.horizontalAdvance("High freq:4000Hz"));
  EXPECT_LT(form->Label1->width(), fm.horizontalAdvance("High freq:4000Hz") + fm.averageCharWidth());
  EXPECT_EQ(form->Label1->height(), fm.height());
  const int before = form->Label1->width();
  const QPoint at = form->Label1->pos();
  form->TrackBar1->SetPosition(12345);
  EXPECT_GT(form->Label1->width(), before);
  EXPECT_EQ(form->Label1->pos(), at);
  EXPECT_TRUE(form->Label1->alignment() & Qt::AlignHCenter);
  EXPECT_TRUE(form->Label2->alignment() & Qt::AlignLeft);
  EXPECT_EQ(form->CheckBox2->text(), "Enabled");
  EXPECT_EQ(form->FileListBox1->Mask(), "*.mp3");
  EXPECT_EQ(form->FileListBox1->ItemHeight(), 16);
  EXPECT_EQ(form->DirectoryListBox1->ItemHeight(), 16);
  EXPECT_EQ(form->DirectoryListBox1->FileList(), form->FileListBox1);
  EXPECT_EQ(form->DriveComboBox1->DirList(), form->DirectoryListBox1);
}

TEST_F(Window, SlidersHaveStoredRangesStepsAndTicks) {
  struct Row {
    TTrackBar* bar;
    int min, max, pos;
    QSlider::TickPosition ticks;
  };
  // The two sliders differ in their lower limit as well as in their ticks: 100 for the upper edge,
  // 20 for the lower one.
  const Row rows[] = {{form->TrackBar1, 100, 15000, 4000, QSlider::TicksBelow},
                      {form->TrackBar2, 20, 15000, 2000, QSlider::NoTicks}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.bar->objectName().toStdString());
    EXPECT_EQ(r.bar->Min(), r.min);
    EXPECT_EQ(r.bar->Max(), r.max);
    EXPECT_EQ(r.bar->Position(), r.pos);
    EXPECT_EQ(r.bar->orientation(), Qt::Horizontal);
    EXPECT_EQ(r.bar->tickPosition(), r.ticks);
    EXPECT_EQ(r.bar->singleStep(), 1);
    EXPECT_EQ(r.bar->pageStep(), 2);
  }
  // One arrow key moves by 1 Hz, one page key by 2 Hz.
  form->TrackBar1->setFocus();
  QTest::keyClick(form->TrackBar1, Qt::Key_Right);
  EXPECT_EQ(form->TrackBar1->Position(), 4001);
  // Page Up raises the value, so the page step of 2 takes 4001 to 4003.
  QTest::keyClick(form->TrackBar1, Qt::Key_PageUp);
  EXPECT_EQ(form->TrackBar1->Position(), 4003);
}

// A slider over thousands of positions draws no more marks than its pixels can show (each
// mark is a line drawn on every repaint), and the marks it draws stay on multiples of the
// stored frequency and no more than a pixel apart, so they cover the same columns.
TEST(TrackBarTicks, AtMostAboutTwoMarksPerPixelOnFrequencyPositions) {
  struct Row {
    int min, max, width, frequency;
  };
  // The rows cover both branches below. With 10 positions on 665 px every stored mark fits; with
  // 14900 positions the marks have to be thinned out. Frequency 7 checks that thinning still lands
  // on multiples of the stored value.
  const Row rows[] = {{100, 15000, 665, 1}, {100, 15000, 665, 7}, {0, 10, 665, 1}, {0, 10, 665, 3},
                      {20, 15000, 200, 1}, {0, 1000000, 665, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.max - r.min) + " positions on " + std::to_string(r.width) + " px, frequency " +
                 std::to_string(r.frequency));
    TTrackBar bar;
    bar.SetMin(r.min);
    bar.SetMax(r.max);
    bar.SetFrequency(r.frequency);
    bar.resize(r.width, 25);
    // Qt holds back the resize event of a hidden widget until it is shown, so the interval is read
    // only after show().
    bar.show();
    // The handle's centre cannot reach the outer ends of the bar, so the usable length is the
    // width less one handle length. The handle length depends on the style and is therefore asked
    // for, not written as a number.
    const int span = r.width - bar.style()->pixelMetric(QStyle::PM_SliderLength, nullptr, &bar);
    const int range = r.max - r.min;
    const int interval = bar.tickInterval();
    EXPECT_EQ(interval % r.frequency, 0) << interval;
    if (static_cast<double>(range) / r.frequency <= span) {
      EXPECT_EQ(interval, r.frequency);  // sparse enough already: every stored mark is drawn
    } else {
      // The left side is the distance between two marks in pixels. Suppose the handle is 11 px
      // long: the span is 654, and for 14900 positions an interval of 22 gives 22 * 654 / 14900 =
      // 0.97, which passes, while 23 gives 1.01 and fails.
      EXPECT_LE(static_cast<double>(interval) * span / range, 1.0) << interval;  // no gaps
      // This is the limit from the other side. With the same span of 654 at most 1309 intervals
      // are allowed, so 14900 positions need an interval of 12 or more (14900 / 12 = 1241, but
      // 14900 / 11 = 1354).
      EXPECT_LE(range / interval, 2 * span + 1) << interval;
    }
  }
  // The drawn marks follow the size: wider shows more of them.
  TTrackBar bar;
  bar.SetMin(100);
  bar.SetMax(15000);
  bar.resize(200, 25);
  bar.show();
  const int narrow = bar.tickInterval();
  // The bar is visible by now, so this resize is delivered at once and the next read already sees
  // the new width.
  bar.resize(1000, 25);
  EXPECT_LT(bar.tickInterval(), narrow);
}

TEST_F(Window, TabOrderFollowsTheStoredOrder) {
  std::vector<std::string> order;
  QWidget* w = form->TrackBar1;
  // The focus chain is a ring that also holds widgets which Tab does not stop at, hence the
  // filter. Testing at the end of the loop lets the starting slider be counted once before the
  // walk comes back to it.
  do {
    if (w->focusPolicy() & Qt::TabFocus && w->isVisibleTo(form.get())) order.push_back(w->objectName().toStdString());
    w = w->nextInFocusChain();
  } while (w != form->TrackBar1);
  const std::vector<std::string> expected = {"TrackBar1",    "TrackBar2",         "CheckBox2",
                                             "FileListBox1", "DirectoryListBox1", "DriveComboBox1"};
  EXPECT_EQ(order, expected);
  // The first control in the tab order also holds the focus at start-up.
  EXPECT_EQ(form->focusWidget(), form->TrackBar1);
}

TEST_F(Window, SlidersSetBothEdgesUpperFirstAndOnlyTheMovedLabelChanges) {
  // Each step moves one slider; the band and both labels are checked after it. Upper edge
  // first, then the lower one: when the lower slider passes the upper one the band collapses
  // onto the lower value (upper = lower / 0.99999) and comes back when it returns.
  struct Step {
    bool upper;  // which slider moves
    int position;
    double low, high;
    const char* label1;
    const char* label3;
  };
  // The rows build on each other, so their order matters. In the second, the lower edge 5000
  // passes 4001 and the upper edge becomes 5000 / 0.99999, about 5000.05; in the third, 4001 is
  // back because it is taken from the slider again. In the fourth, Label1 says 2500 while the
  // band's upper edge is about 3000.03: labels show the slider position, not the resulting edge.
  const Step steps[] = {
      {true, 4001, 2000, 4001, "High freq :4001Hz", "Low freq:2000Hz"},
      {false, 5000, 5000, 5000 / 0.99999, "High freq :4001Hz", "Low freq :5000Hz"},
      {false, 3000, 3000, 4001, "High freq :4001Hz", "Low freq :3000Hz"},
      {true, 2500, 3000, 3000 / 0.99999, "High freq :2500Hz", "Low freq :3000Hz"},
      {true, 8000, 3000, 8000, "High freq :8000Hz", "Low freq :3000Hz"},
      {false, 20, 20, 8000, "High freq :8000Hz", "Low freq :20Hz"},
      {true, 15000, 20, 15000, "High freq :15000Hz", "Low freq :20Hz"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE((s.upper ? "TrackBar1 -> " : "TrackBar2 -> ") + std::to_string(s.position));
    TTrackBar* bar = s.upper ? form->TrackBar1 : form->TrackBar2;
    // A move by one position goes through the keyboard, so the path of real user input is covered
    // as well. With these rows that is the first step, from 4000 to 4001.
    if (std::abs(bar->Position() - s.position) == 1) {
      bar->setFocus();
      QTest::keyClick(bar, s.position > bar->Position() ? Qt::Key_Right : Qt::Key_Left);
    } else {
      bar->SetPosition(s.position);
    }
    // Later rows start from this position, so a slider that did not get there ends the test
    // instead of causing a string of misleading failures.
    ASSERT_EQ(bar->Position(), s.position);
    EXPECT_DOUBLE_EQ(form->band1->FreqLow(), s.low);
    EXPECT_DOUBLE_EQ(form->band1->FreqHigh(), s.high);
    EXPECT_EQ(form->Label1->text().toStdString(), s.label1);
    EXPECT_EQ(form->Label3->text().toStdString(), s.label3);
  }
}

TEST_F(Window, CheckBoxSwitchesTheFilter) {
  QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
  EXPECT_FALSE(form->CheckBox2->isChecked());
  EXPECT_FALSE(form->band1->Enabled());
  QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
  EXPECT_TRUE(form->CheckBox2->isChecked());
  EXPECT_TRUE(form->band1->Enabled());
  form->CheckBox2->setFocus();
  QTest::keyClick(form->CheckBox2, Qt::Key_Space);
  EXPECT_FALSE(form->band1->Enabled());
  // The band set meanwhile is kept across the switch.
  form->TrackBar2->SetPosition(2500);
  QTest::keyClick(form->CheckBox2, Qt::Key_Space);
  EXPECT_TRUE(form->band1->Enabled());
  // Moving one slider writes both edges, so the upper one is now TrackBar1's 4000 and no longer
  // the stored 3500. The filter was off at that moment, which shows that the handler sets the band
  // regardless of the switch.
  EXPECT_EQ(form->band1->FreqLow(), 2500.0);
  EXPECT_EQ(form->band1->FreqHigh(), 4000.0);
}

TEST_F(Window, ErrorInAHandlerIsShownAndTheWindowGoesOn) {
  // Has to exist before the key press, so that it is in place when the error box opens.
  ErrorBoxWatcher boxes;
  // Replaces the form's own handler, which is why neither the label nor the band follows this
  // first key press.
  form->TrackBar1->SetOnChange([](TObject*) { throw std::runtime_error("Something went wrong in a handler."); });
  form->TrackBar1->setFocus();
  QTest::keyClick(form->TrackBar1, Qt::Key_Right);
  ASSERT_EQ(boxes.Texts.size(), 1);
  EXPECT_EQ(boxes.Texts.front(), "Something went wrong in a handler.");
  EXPECT_TRUE(boxes.Critical.front());
  // The handler ended where it threw; the window keeps working.
  EXPECT_EQ(form->Label1->text().toStdString(), "High freq:4000Hz");
  // Puts the form's handler back. The slider itself had already moved to 4001 before the throw, so
  // the next key press gives 4002.
  form->TrackBar1->SetOnChange([this](TObject* s) { form->TrackBar1Change(s); });
  QTest::keyClick(form->TrackBar1, Qt::Key_Right);
  EXPECT_EQ(form->Label1->text().toStdString(), "High freq :4002Hz");
  EXPECT_EQ(form->band1->FreqHigh(), 4002.0);
  QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
  EXPECT_FALSE(form->band1->Enabled());
  // Still the one box from before: the later key press and click raised no further error.
  EXPECT_EQ(boxes.Texts.size(), 1);
}

TEST(ErrorBox, GuardShowsTheMessageOfAnyErrorAndReportsIt) {
  ErrorBoxWatcher boxes;
  EXPECT_FALSE(RunGuarded([] { throw ESLException("Can't start render. - 2147500037 - 80004005"); }));
  // An int carries no message, so for this one only a non-empty text is expected below.
  EXPECT_FALSE(RunGuarded([] { throw 42; }));
  bool ran = false;
  EXPECT_TRUE(RunGuarded([&] { ran = true; }));
  EXPECT_TRUE(ran);
  // Two failures give two boxes, in the order of the calls; the successful call adds none.
  ASSERT_EQ(boxes.Texts.size(), 2);
  EXPECT_EQ(boxes.Texts[0], "Can't start render. - 2147500037 - 80004005");
  EXPECT_FALSE(boxes.Texts[1].isEmpty());
}

// ---- file-system controls ----

class FileControls : public ::testing::Test {
 protected:
  // The order matters: the folder is filled and made current before the window is created, because
  // the lists take their starting folder from the current directory.
  void SetUp() override {
    namespace fs = std::filesystem;
    oldCwd = fs::current_path();
    root = fs::path(testsupport::ScratchDir()) / "music";
    // Clears what an earlier run may have left, since the tests compare complete listings; a
    // missing folder is no error here.
    fs::remove_all(root);
    fs::create_directories(root / "sub");
    fs::create_directories(root / "Album.mp3");  // a folder, not a file
    // Three names match in different letter case. The rest are near misses: other extensions,
    // ".mp3" not at the end, and "mp3" without a dot. Each temporary QFile closes its file at the
    // end of the statement, leaving it empty.
    for (const char* f : {"b.mp3", "A.MP3", "c.Mp3", "notes.txt", "d.wav", "e.mp3.bak", "mp3"})
      QFile(QString::fromStdString((root / f).string())).open(QIODevice::WriteOnly);
    QFile(QString::fromStdString((root / "sub" / "inner.mp3").string())).open(QIODevice::WriteOnly);
    // Resolves symbolic links, so that the string comparisons with the paths shown by the controls
    // hold. canonical() needs an existing path, hence only after the folders are created.
    root = fs::canonical(root);
    fs::current_path(root);
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  void TearDown() override {
    // The window goes first, while its folder is still the current one; then the process-wide
    // working directory is restored for the tests that follow.
    form.reset();
    std::filesystem::current_path(oldCwd);
  }
  // Finds the row whose full path is p, or -1 if there is none. The rows change whenever another
  // folder is opened, so look a row up again instead of keeping its number.
  int DirRow(const std::filesystem::path& p) {
    for (int i = 0; i < form->DirectoryListBox1->count(); ++i)
      if (form->DirectoryListBox1->ItemPath(i) == p.string()) return i;
    return -1;
  }
  std::filesystem::path oldCwd, root;
  std::unique_ptr<TForm1> form;
};

TEST_F(FileControls, StartInTheCurrentFolderAndListOnlyMatchingFiles) {
  EXPECT_EQ(form->DirectoryListBox1->Directory(), root.string());
  EXPECT_EQ(form->FileListBox1->Directory(), root.string());
  EXPECT_EQ(Items(form->FileListBox1), QStringList({"A.MP3", "b.mp3", "c.Mp3"}));
  // No selection: no file name.
  EXPECT_EQ(form->FileListBox1->ItemIndex(), -1);
  EXPECT_EQ(form->FileListBox1->FileName(), "");
  QTest::mouseClick(form->FileListBox1->viewport(), Qt::LeftButton, {},
                    form->FileListBox1->visualItemRect(form->FileListBox1->item(1)).center());
  EXPECT_EQ(form->FileListBox1->FileName(), (root / "b.mp3").string());
  EXPECT_EQ(ExtractFileName(form->FileListBox1->FileName()), "b.mp3");
  // The directory list shows the path down to this folder, then its subfolders.
  const int here = DirRow(root);
  ASSERT_GE(here, 1);
  EXPECT_EQ(DirRow(root.parent_path()), here - 1);
  EXPECT_EQ(DirRow(root / "Album.mp3"), here + 1);
  EXPECT_EQ(DirRow(root / "sub"), here + 2);
  EXPECT_EQ(form->DirectoryListBox1->ItemPath(0), root.root_path().string());  // "/", or "C:\\"
  EXPECT_EQ(form->DriveComboBox1->Drive(), TDriveComboBox::DriveOf(root.string()));
}

// The list follows its folder on disk: each change shows within a second, and the entry that
// was selected stays selected while it exists.
TEST_F(FileControls, TheFileListFollowsItsFolder) {
  namespace fs = std::filesystem;
  TFileListBox* list = form->FileListBox1;
  ASSERT_TRUE(list->SelectFile("b.mp3"));
  const auto touch = [&](const char* name) { QFile(QString::fromStdString((root / name).string())).open(QIODevice::WriteOnly); };
  struct TStep {
    const char* what;
    std::function<void()> change;
    QStringList listed;
  };
  const TStep steps[] = {
      {"added", [&] { touch("new.mp3"); touch("ignored.txt"); }, {"A.MP3", "b.mp3", "c.Mp3", "new.mp3"}},
      {"renamed", [&] { fs::rename(root / "new.mp3", root / "z renamed.mp3"); }, {"A.MP3", "b.mp3", "c.Mp3", "z renamed.mp3"}},
      {"removed", [&] { fs::remove(root / "A.MP3"); }, {"b.mp3", "c.Mp3", "z renamed.mp3"}},
      {"renamed away from the mask", [&] { fs::rename(root / "c.Mp3", root / "c.txt"); }, {"b.mp3", "z renamed.mp3"}},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_TRUE(testsupport::PumpUntil([&] { return Items(list) == step.listed; }, 1000))
        << Items(list).join(", ").toStdString();
    EXPECT_EQ(list->FileName(), (root / "b.mp3").string()) << "the selection moved";
  }
  fs::remove(root / "b.mp3");
  EXPECT_TRUE(testsupport::PumpUntil([&] { return Items(list) == QStringList{"z renamed.mp3"}; }, 1000));
  EXPECT_EQ(list->FileName(), "") << "the removed file is no longer selected";
}

#if !defined(_WIN32)
// A folder that cannot be read says so where its files would be; the notice is no entry.
// POSIX modes close the folder here; Windows has no such bits (wine keeps no access lists).
TEST_F(FileControls, AFolderThatCannotBeReadSaysSo) {
  namespace fs = std::filesystem;
  // A folder that anyone may pass through (the scratch folder is private to its user).
  std::string base = (fs::temp_directory_path() / "bandstop-closed-XXXXXX").string();
  ASSERT_NE(mkdtemp(base.data()), nullptr);
  ASSERT_EQ(chmod(base.c_str(), 0755), 0);
  const fs::path closed = fs::path(base) / "closed";
  fs::create_directories(closed);
  QFile(QString::fromStdString((closed / "hidden.mp3").string())).open(QIODevice::WriteOnly);
  ASSERT_EQ(chmod(closed.c_str(), 0311), 0);  // may be entered, not listed
  TFileListBox* list = form->FileListBox1;
  {
    // Root may read anything: the folder is read as an ordinary user would.
    const bool root = geteuid() == 0;
    if (root && seteuid(65534) != 0) GTEST_SKIP() << "running as root and unable to act as an ordinary user";
    list->SetDirectory(closed.string());
    if (root) {
      EXPECT_EQ(seteuid(0), 0);
    }
  }
  EXPECT_TRUE(list->FolderUnreadable());
  EXPECT_EQ(Items(list), QStringList{TFileListBox::UnreadableText()});
  list->SetItemIndex(0);
  EXPECT_EQ(list->FileName(), "");
  list->SetDirectory(root.string());
  EXPECT_FALSE(list->FolderUnreadable());
  EXPECT_EQ(Items(list), QStringList({"A.MP3", "b.mp3", "c.Mp3"}));
  chmod(closed.c_str(), 0755);
  fs::remove_all(base);
}
#endif

TEST_F(FileControls, DoubleClickOpensAFolderAndTheFileListFollows) {
  DoubleClickRow(form->DirectoryListBox1, DirRow(root / "sub"));
  EXPECT_EQ(form->DirectoryListBox1->Directory(), (root / "sub").string());
  EXPECT_EQ(form->FileListBox1->Directory(), (root / "sub").string());
  EXPECT_EQ(Items(form->FileListBox1), QStringList({"inner.mp3"}));
  EXPECT_EQ(DirRow(root), DirRow(root / "sub") - 1);
  // Back up by a double click on the parent entry.
  DoubleClickRow(form->DirectoryListBox1, DirRow(root));
  EXPECT_EQ(form->DirectoryListBox1->Directory(), root.string());
  EXPECT_EQ(Items(form->FileListBox1), QStringList({"A.MP3", "b.mp3", "c.Mp3"}));
  // A single click only selects.
  const int sub = DirRow(root / "sub");
  QTest::mouseClick(form->DirectoryListBox1->viewport(), Qt::LeftButton, {},
                    form->DirectoryListBox1->visualItemRect(form->DirectoryListBox1->item(sub)).center());
  // The click moved the selection to "sub" without opening it, which is the state the Enter key
  // below relies on.
  EXPECT_EQ(form->DirectoryListBox1->Directory(), root.string());
  // The Enter key opens the selected folder too.
  QTest::keyClick(form->DirectoryListBox1, Qt::Key_Return);
  EXPECT_EQ(form->FileListBox1->Directory(), (root / "sub").string());
}

TEST_F(FileControls, ChoosingADriveOpensItsRoot) {
  namespace fs = std::filesystem;
  QComboBox* box = form->DriveComboBox1;
  // The scratch folder's drive: "/" here, "C:/" on Windows.
  const std::string drive = TDriveComboBox::DriveOf(root.string());
  const int rootIndex = box->findData(QString::fromStdString(drive));
  ASSERT_GE(rootIndex, 0);
  box->setCurrentIndex(rootIndex);
  emit box->activated(rootIndex);
  EXPECT_EQ(form->DriveComboBox1->Drive(), drive);
#if !defined(_WIN32)
  EXPECT_EQ(form->DirectoryListBox1->Directory(), "/");
  EXPECT_EQ(form->FileListBox1->Directory(), "/");
#endif
  EXPECT_TRUE(fs::equivalent(fs::path(form->DirectoryListBox1->Directory()), fs::path(drive)));
  EXPECT_TRUE(fs::equivalent(fs::path(form->FileListBox1->Directory()), fs::path(drive)));
  EXPECT_GT(form->DirectoryListBox1->count(), 1);
}

}  // namespace
