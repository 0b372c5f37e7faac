// The pitch finder's window, driven from the keyboard alone on the real main window: the
// sound and the ear, the level, the pitch keys, three rounds of the A-or-B step and the
// octave check answered by a listener with a pitch in mind, the mean and the band that "Use
// this band" puts on the sliders, the matches kept for "last matched"; and bands typed in,
// with what the finder says of them. Its sounds play to the private sound server.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <memory>

#include "app/FinderWindow.h"
#include "app/KeptSettings.h"
#include "app/ToneRoute.h"
#include "app/Unit1.h"
#include "app/ViewMenu.h"
#include "filter/ALBandStop.h"
#include "tests/app/ErrorBoxWatcher.h"
#include "tests/faults/FaultRig.h"
#include "tones/ToneSource.h"

namespace fs = std::filesystem;
using testsupport::PumpUntil;

namespace {

double Octaves(double a, double b) { return std::abs(std::log2(a / b)); }

class Finder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testsupport::PulseAvailable()) return;
    folder = fs::path(testsupport::ScratchDir()) / "finder";
    fs::create_directories(folder);
    // A file whose sound reaches 8 kHz only.
    testsupport::ToneSpec t;
    t.frequencies = {1000};
    t.rate = 16000;
    t.seconds = 1;
    testsupport::MakeMp3((folder / "narrow.mp3").string(), t);
  }
  void SetUp() override {
    FAULTS_NEED_SOUND();
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    kept = std::make_unique<TKeptSettings>("org.example", QString("FinderTest-%1").arg(info->name()));
    kept->Clear();
    window = std::make_unique<faults::Window>(folder);
    ASSERT_TRUE(window->exposed);
    form = window->form.get();
    KeepWindowSettings(*form, *kept);
  }
  void TearDown() override {
    window.reset();
    kept.reset();
  }
  TFinderWindow* OpenFinder() {
    form->activateWindow();
    EXPECT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == form; }, 2000));
    QTest::keySequence(form, TViewMenu::FindPitchKeys());
    TFinderWindow* f = form->PitchFinder();
    EXPECT_NE(f, nullptr);
    if (!f) return nullptr;
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == f; }, 2000));
    return f;
  }
  // A key as a user presses it; a button's Alt+letter clicks it a moment later (the button is
  // seen pressed first).
  static void Key(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(w, key, mods);
    if (!(mods & Qt::AltModifier)) return;
    testsupport::PumpFor(20);
    PumpUntil(
        [w] {
          for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
            if (b->isDown()) return false;
          return true;
        },
        3000);
    testsupport::PumpFor(20);
  }

  static inline fs::path folder;
  std::unique_ptr<TKeptSettings> kept;
  std::unique_ptr<faults::Window> window;
  TForm1* form = nullptr;
};

TEST_F(Finder, AWholeSittingFromTheKeyboardSetsTheBand) {
  ErrorBoxWatcher boxes;
  TFinderWindow* f = OpenFinder();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->LastMatchedText().toStdString(), "No pitch matched yet.");
  EXPECT_EQ(f->Page(), TFinderWindow::pgSound);

  // The sound, the ear and the level.
  Key(f, Qt::Key_N, Qt::AltModifier);
  EXPECT_EQ(f->Tone().Sound(), TToneSound::tsNoiseBand);
  Key(f, Qt::Key_R, Qt::AltModifier);
  EXPECT_EQ(f->Tone().Ear(), TToneEar::teRight);
  Key(f, Qt::Key_T, Qt::AltModifier);
  Key(f, Qt::Key_O, Qt::AltModifier);
  EXPECT_EQ(f->Tone().Sound(), TToneSound::tsTone);
  EXPECT_EQ(f->Tone().Ear(), TToneEar::teBoth);
  EXPECT_EQ(f->LevelDb(), -50);
  Key(f, Qt::Key_Minus);
  Key(f, Qt::Key_Minus);
  Key(f, Qt::Key_Plus);
  EXPECT_EQ(f->LevelDb(), -51);
  EXPECT_EQ(f->Tone().Level(), -51);
  Key(f, Qt::Key_Space);
  EXPECT_TRUE(f->Sounding());
  EXPECT_TRUE(f->Route().ToneRouted());
  Key(f, Qt::Key_Space);
  EXPECT_FALSE(f->Sounding());

  // The pitch keys: 1/12 octave, with Shift 1/48.
  Key(f, Qt::Key_F, Qt::AltModifier);
  ASSERT_EQ(f->Page(), TFinderWindow::pgPitch);
  const double before = f->Pitch();
  Key(f, Qt::Key_Up);
  EXPECT_NEAR(std::log2(f->Pitch() / before), 1.0 / 12, 1e-9);
  Key(f, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_NEAR(std::log2(f->Pitch() / before), 1.0 / 12 - 1.0 / 48, 1e-9);

  // Three rounds of a listener whose tinnitus is at 5000 Hz.
  constexpr double kPitch = 5000;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(f->Page(), TFinderWindow::pgPitch);
    EXPECT_EQ(f->Session().Round(), round);
    // Near it by ear, within 1/12 octave...
    for (int i = 0; i < 100 && f->Pitch() < kPitch / std::exp2(1.0 / 24); ++i) Key(f, Qt::Key_Up);
    for (int i = 0; i < 100 && f->Pitch() > kPitch * std::exp2(1.0 / 24); ++i) Key(f, Qt::Key_Down);
    EXPECT_LE(Octaves(f->Pitch(), kPitch), 1.0 / 24 + 1e-9);
    // ... then closer, A or B ...
    Key(f, Qt::Key_C, Qt::AltModifier);
    ASSERT_EQ(f->Page(), TFinderWindow::pgCompare);
    EXPECT_TRUE(f->Sounding()) << "the comparison plays at once";
    while (f->Page() == TFinderWindow::pgCompare) {
      const TPitchHalving& h = f->Session().Halving();
      Key(f, Octaves(h.A(), kPitch) < Octaves(h.B(), kPitch) ? Qt::Key_A : Qt::Key_B);
    }
    // ... and the octave checked.
    ASSERT_EQ(f->Page(), TFinderWindow::pgOctave);
    const auto& choices = f->Session().Check().Choices();
    size_t best = 0;
    for (size_t i = 1; i < choices.size(); ++i)
      if (Octaves(choices[i], kPitch) < Octaves(choices[best], kPitch)) best = i;
    Key(f, Qt::Key(Qt::Key_1 + int(best)));
    ASSERT_EQ(f->Page(), TFinderWindow::pgResult);
    EXPECT_FALSE(f->Sounding());
    if (round < 3) {
      EXPECT_NE(f->ResultText().indexOf(QString("%1 of at least 3 rounds done").arg(round)), -1)
          << f->ResultText().toStdString();
      Key(f, Qt::Key_A, Qt::AltModifier);
    }
  }
  const TMatchRounds r = f->Session().Rounds();
  ASSERT_EQ(r.Count(), 3);
  EXPECT_LE(Octaves(r.Mean(), kPitch), 1.0 / 24);
  EXPECT_NE(f->ResultText().indexOf(QString("Your pitch: %1 Hz").arg(std::lround(r.Mean()))), -1)
      << f->ResultText().toStdString();
  // The band around the mean, an octave wide, on the sliders.
  const auto offered = f->OfferedBand();
  ASSERT_TRUE(offered.has_value());
  const TBandChoice expected = BandAround(r.Mean(), 1);
  EXPECT_EQ(offered->LowerPosition, expected.LowerPosition);
  EXPECT_EQ(offered->UpperPosition, expected.UpperPosition);
  Key(f, Qt::Key_U, Qt::AltModifier);
  EXPECT_EQ(form->TrackBar2->Position(), expected.LowerPosition);
  EXPECT_EQ(form->TrackBar1->Position(), expected.UpperPosition);
  EXPECT_EQ(form->band1->FreqLow(), double(expected.LowerPosition));
  EXPECT_EQ(form->band1->FreqHigh(), double(expected.UpperPosition));
  EXPECT_EQ(form->Label1->text().toStdString(), "High freq :" + std::to_string(expected.UpperPosition) + "Hz");

  // Closed, the chain is the filter's again; the matches are kept with their date.
  Key(f, Qt::Key_Escape);
  EXPECT_FALSE(f->isVisible());
  ASSERT_TRUE(PumpUntil([&] { return !f->Route().ToneRouted(); }, 4000));
  EXPECT_EQ(form->ALDSAudioOut1->InputPin().SourcePin(), form->band1->OutputPin());
  ASSERT_EQ(kept->LatestSitting().size(), 3u);
  EXPECT_EQ(kept->Number(kept::BandUpper), expected.UpperPosition);
  TFinderWindow* again = OpenFinder();
  ASSERT_EQ(again, f);
  EXPECT_EQ(f->Page(), TFinderWindow::pgSound);
  EXPECT_EQ(f->Session().Rounds().Count(), 0) << "a new sitting";
  const QString date = QLocale().toString(QDate::currentDate(), QLocale::LongFormat);
  EXPECT_EQ(f->LastMatchedText().toStdString(),
            QString("Last matched %1 Hz on %2 (the mean of 3 rounds).").arg(std::lround(r.Mean())).arg(date).toStdString());
  Key(f, Qt::Key_Escape);
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
}

TEST_F(Finder, TypedBandsAndWhatTheFinderSaysOfThem) {
  ErrorBoxWatcher boxes;
  // A file holding sound up to 8 kHz has played.
  ASSERT_TRUE(window->DoubleClick("narrow.mp3"));
  ASSERT_TRUE(PumpUntil([&] { return !form->player1->Playing(); }, 5000));
  TFinderWindow* f = OpenFinder();
  ASSERT_NE(f, nullptr);
  Key(f, Qt::Key_K, Qt::AltModifier);
  ASSERT_EQ(f->Page(), TFinderWindow::pgResult);
  EXPECT_FALSE(f->findChild<QWidget*>("FromMatch")->isEnabled()) << "no rounds yet";

  struct TCase {
    const char* what;
    std::function<void()> set;
    bool band;
    std::vector<QString> says;
  };
  const TCase cases[] = {
      {"a pitch above 8 kHz", [&] { f->SetTypedPitch(12000); }, true,
       {"above 8 kHz", "cut short", "above the sound of the file played last"}},
      {"a band above the file", [&] { f->SetTypedEdges(9000, 12000); }, true, {"whole band lies above", "8000 Hz"}},
      {"edges the wrong way round", [&] { f->SetTypedEdges(6000, 3000); }, false, {}},
      {"a band within it all", [&] { f->SetTypedEdges(3000, 6000); }, true, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    EXPECT_EQ(f->OfferedBand().has_value(), c.band);
    EXPECT_EQ(f->findChild<QWidget*>("UseBand")->isEnabled(), c.band);
    for (const QString& s : c.says) EXPECT_NE(f->NotesText().indexOf(s), -1) << f->NotesText().toStdString();
    if (c.says.empty()) {
      EXPECT_TRUE(f->NotesText().isEmpty()) << f->NotesText().toStdString();
    }
  }
  Key(f, Qt::Key_U, Qt::AltModifier);
  EXPECT_EQ(form->TrackBar2->Position(), 3000);
  EXPECT_EQ(form->TrackBar1->Position(), 6000);
  // A pitch and a width.
  f->SetTypedPitch(2000);
  f->SetWidth(0.25);
  EXPECT_EQ(f->OfferedBand()->LowerPosition, BandAround(2000, 0.25).LowerPosition);
  // Nothing here made a sound: the chain is the filter's still.
  EXPECT_FALSE(f->Route().ToneRouted());
  Key(f, Qt::Key_Escape);
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
}

}  // namespace
