// The response view and the way into it: the figures it prints against what the designs do
// (depth at the centre, the edges, the deep notch's zone), the main window's context menu and
// shortcuts (offscreen Qt, the real window), the view following the filter, and the spectrum
// of a real MP3 (made with lame) played through the real chain to the private sound server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>

#include "app/ResponseView.h"
#include "app/Unit1.h"
#include "app/ViewMenu.h"
#include "dsp/AudioTap.h"
#include "dsp/FIRResponse.h"
#include "filter/ALBandStop.h"
#include "filter/DeepNotchDesign.h"
#include "player/ALDSAudioPlayer.h"
#include "tests/common/PulseRig.h"
#include "tests/common/TestSupport.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// The stored design (41 taps, Hamming) or the deep one, as the filter would use it.
TFilterSnapshot Design(double low, double high, int rate, bool deep) {
  TFilterSnapshot s;
  s.SampleRate = rate;
  s.Enabled = true;
  s.Deep = deep;
  LimitBandToRate(low, high, rate);
  s.FreqLow = low;
  s.FreqHigh = high;
  if (deep) {
    s.Taps = DesignDeepNotch(low, high, rate).Taps;
  } else {
    DesignBandStop(s.Taps, 41, TSLWindowType::wtHamming, low, high, rate, 1);
  }
  return s;
}

// The depths of the stored design that listeners meet: the default band cuts a different
// amount at each rate, a narrow band hardly anything. The view prints them as they are.
TEST(ResponseFigures, StoredDesignDepthsAndEdges) {
  struct Row {
    double low, high;
    int rate;
    double depthMin, depthMax;  // at the centre, dB
  };
  const Row rows[] = {
      {1500, 3500, 44100, 13.4, 14.4},  {1500, 3500, 48000, 11.5, 12.8}, {1500, 3500, 32000, 22, 24.5},
      {1500, 3500, 22050, 50, 300},     {1633, 1819, 44100, 0.6, 1.5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.low) + "-" + std::to_string(r.high) + " Hz at " + std::to_string(r.rate));
    const TResponseFigures f = MeasureResponse(Design(r.low, r.high, r.rate, false));
    EXPECT_EQ(f.Nyquist, r.rate / 2.0);
    EXPECT_EQ(f.TapCount, 41u);
    EXPECT_GE(f.CentreDepthDb, r.depthMin);
    EXPECT_LE(f.CentreDepthDb, r.depthMax);
    EXPECT_LE(f.PeakDb, 0.2);
    EXPECT_FALSE(f.Deep);
  }
  // The default band at 44.1 kHz: about -6 dB at both edges.
  const TResponseFigures f = MeasureResponse(Design(1500, 3500, 44100, false));
  EXPECT_NEAR(f.LowEdgeDb, -6.0, 0.4);
  EXPECT_NEAR(f.HighEdgeDb, -6.0, 0.4);
  const auto lines = FigureLines(f);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Band used: 1500 Hz to 3500 Hz (at 44100 Hz)");
  EXPECT_EQ(lines[1], "Depth at the centre (2500 Hz): " + QString::number(f.CentreDepthDb, 'f', 1) + " dB");
}

// The band printed is the one designed: an upper edge past the Nyquist frequency is limited,
// and a band that closes there keeps a sliver below it.
TEST(ResponseFigures, BandAfterTheRateLimit) {
  const TResponseFigures f = MeasureResponse(Design(3000, 4500, 8000, false));
  EXPECT_DOUBLE_EQ(f.High, 8000 * 0.49999);
  EXPECT_EQ(f.Low, 3000);
  EXPECT_TRUE(FigureLines(f)[0].startsWith("Band used: 3000 Hz to 4000 Hz (at 8000 Hz)")) << FigureLines(f)[0].toStdString();
  const TResponseFigures c = MeasureResponse(Design(4500, 4600, 8000, false));
  EXPECT_LT(c.Low, c.High);
  EXPECT_LE(c.High, 4000);
}

// The deep notch: the zone where it holds its depth lies inside the band, the depth there
// reaches 60 dB where the longest filter allows, and the view says so where it does not.
TEST(ResponseFigures, DeepNotchZoneAndDepth) {
  struct Row {
    double low, high;
    int rate;
    bool reached;
  };
  const Row rows[] = {{1500, 3500, 44100, true}, {1633, 1819, 44100, true}, {1500, 3500, 8000, true},
                      {1000, 1003, 44100, false}, {20, 30, 48000, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.low) + "-" + std::to_string(r.high) + " Hz at " + std::to_string(r.rate));
    TFilterSnapshot s = Design(r.low, r.high, r.rate, true);
    const size_t designed = s.Taps.size();
    // Run centred in the longest filter, as the filter may: the same figures.
    if (r.rate == 44100) s.Taps = CentredIn(s.Taps, DeepNotchMaxTaps(r.rate));
    const TResponseFigures f = MeasureResponse(s);
    EXPECT_EQ(f.TapCount, designed);
    EXPECT_TRUE(f.Deep);
    EXPECT_GE(f.StopLow, f.Low);
    EXPECT_LE(f.StopHigh, f.High);
    EXPECT_LE(f.StopLow, f.StopHigh);
    EXPECT_EQ(f.TargetDb, 60);
    EXPECT_EQ(f.DepthReached(), r.reached) << f.ZoneDepthDb;
    // The zone's depth is the response's on the taps: no point inside it is shallower.
    for (double x = 0; x <= 1; x += 0.125) {
      const double freq = f.StopLow + x * (f.StopHigh - f.StopLow);
      EXPECT_LE(ResponseDb(s.Taps, freq, r.rate), -f.ZoneDepthDb + 0.01) << freq;
    }
    EXPECT_GE(f.CentreDepthDb, f.ZoneDepthDb - 0.01);
    EXPECT_LE(f.PeakDb, 0.01);
    const auto lines = FigureLines(f);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines[2].startsWith("Deep notch, " + QString::number(designed) + " taps: ")) << lines[2].toStdString();
    EXPECT_EQ(lines[2].contains("needs more"), !r.reached) << lines[2].toStdString();
  }
}

// The spectrum reads a sine's amplitude in dB of full scale, at a bin and between bins, and
// keeps two tones apart.
TEST(SpectrumAverager, LevelsOfTones) {
  const int rate = 44100;
  TSpectrumAverager s(4096);
  s.Reset(rate);
  EXPECT_TRUE(s.Empty());
  std::vector<float> x(rate);
  const double f1 = 1000, f2 = 100 * s.BinWidth();  // one between bins, one on a bin
  for (size_t n = 0; n < x.size(); ++n)
    x[n] = float(0.5 * std::sin(2 * std::numbers::pi * f1 * n / rate) + 0.05 * std::sin(2 * std::numbers::pi * f2 * n / rate));
  // Fed in uneven pieces, as the taps deliver it.
  size_t frames = 0;
  for (size_t at = 0, piece = 1; at < x.size(); at += piece, piece = piece * 3 % 2000 + 1)
    frames += s.Add(x.data() + at, std::min(piece, x.size() - at));
  EXPECT_EQ(frames, (x.size() - 4096) / 2048 + 1);
  EXPECT_EQ(s.FramesAveraged(), 8u);  // a third of a second
  EXPECT_FALSE(s.Empty());
  EXPECT_NEAR(s.LevelDb(f1 - 20, f1 + 20), 20 * std::log10(0.5), 1.5);  // Hann: at most 1.4 dB low between bins
  EXPECT_NEAR(s.LevelDb(f2, f2), 20 * std::log10(0.05), 0.1);
  EXPECT_LT(s.LevelDb(5000, 6000), -90);
  // What left the music has left the average once the frames averaged hold none of it: a
  // third of a second and a frame later (and one hop of slack for where the frames fall).
  std::vector<float> quiet(4096 + 8 * 2048, 0.0f);
  s.Add(quiet.data(), quiet.size());
  EXPECT_LT(s.LevelDb(f1 - 20, f1 + 20), -150);
  s.Reset(rate);
  EXPECT_TRUE(s.Empty());
  EXPECT_LT(s.LevelDb(900, 1100), -150);
  // Chosen by the rate: about a twelfth of a second.
  TSpectrumAverager byRate;
  for (int r : {8000, 22050, 44100, 48000}) {
    byRate.Reset(r);
    EXPECT_GE(double(byRate.Size()), r / 12.0);
    EXPECT_LT(double(byRate.Size()), r / 6.0);
  }
}

// Designs are measured on a thread of their own. Each result reaches the receiver's thread,
// in the order asked, with the figures a measurement here gives, and the latest design asked
// for is always among them however quickly others were asked for before it.
TEST(ResponseMeasurer, LatestDesignReachesTheMainThread) {
  QObject receiver;
  std::vector<std::shared_ptr<TMeasuredResponse>> got;
  bool elsewhere = false;
  const double highs[] = {3500, 3600, 3700, 3800, 3900};
  {
    TResponseMeasurer measurer(&receiver, [&](std::shared_ptr<TMeasuredResponse> m) {
      elsewhere |= QThread::currentThread() != receiver.thread();
      got.push_back(std::move(m));
    });
    uint64_t serial = 0;
    for (double high : highs) {
      TFilterSnapshot s = Design(1500, high, 44100, true);
      s.Serial = ++serial;
      measurer.Ask(std::move(s));
    }
    ASSERT_TRUE(PumpUntil([&] { return !got.empty() && got.back()->Snapshot.Serial == serial; }, 10000));
  }
  EXPECT_FALSE(elsewhere);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1]->Snapshot.Serial, got[i]->Snapshot.Serial);
  const TMeasuredResponse& last = *got.back();
  const TResponseFigures here = MeasureResponse(Design(1500, highs[4], 44100, true));
  EXPECT_EQ(last.Snapshot.FreqHigh, highs[4]);
  EXPECT_EQ(last.Figures.High, here.High);
  EXPECT_EQ(last.Figures.TapCount, here.TapCount);
  EXPECT_EQ(last.Figures.CentreDepthDb, here.CentreDepthDb);
  EXPECT_EQ(last.Figures.StopHigh, here.StopHigh);
  EXPECT_EQ(last.Figures.ZoneDepthDb, here.ZoneDepthDb);
  ASSERT_NE(last.Dense, nullptr);
  EXPECT_NEAR(last.Dense->BinWidth() * double(last.Dense->Magnitudes().size() - 1), 22050, 1e-6);
}

QMenu* OpenPopup() {
  QMenu* menu = nullptr;
  PumpUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) && menu->isVisible(); },
            2000);
  return menu;
}

class ViewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ASSERT_NE(form->ViewMenu(), nullptr);
  }
  void TearDown() override { form.reset(); }
  TResponseView* OpenView() {
    QTest::keySequence(form.get(), TViewMenu::ShowResponseKeys());
    TResponseView* v = form->ViewMenu()->View();
    if (v && !QTest::qWaitForWindowExposed(v)) return nullptr;
    return v;
  }
  std::unique_ptr<TForm1> form;
};

// A right click on the free area, a slider or a label brings up the menu with both entries.
TEST_F(ViewWindow, ContextMenuOnFreeAreaSlidersAndLabels) {
  struct Place {
    const char* what;
    QWidget* widget;
    QPoint at;
  };
  const Place places[] = {
      {"free area", form.get(), QPoint(150, 290)},
      {"upper slider", form->TrackBar1, form->TrackBar1->rect().center()},
      {"lower slider", form->TrackBar2, QPoint(5, 5)},
      {"Label1", form->Label1, form->Label1->rect().center()},
      {"Label3", form->Label3, form->Label3->rect().center()},
      {"Label2", form->Label2, QPoint(0, 0)},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.what);
    QContextMenuEvent e(QContextMenuEvent::Mouse, p.at, p.widget->mapToGlobal(p.at));
    QApplication::sendEvent(p.widget, &e);
    QMenu* menu = OpenPopup();
    ASSERT_NE(menu, nullptr);
    QList<QAction*> actions;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) actions << a;
    // The view's own entries come first (the pitch finder's, pause, play on, the listening log and the folder check follow).
    ASSERT_EQ(actions.size(), 8);
    EXPECT_EQ(actions[0]->text(), "Show response...");
    EXPECT_FALSE(actions[0]->isCheckable());
    EXPECT_EQ(actions[0]->shortcut(), TViewMenu::ShowResponseKeys());
    EXPECT_EQ(actions[1]->text(), "Deep notch");
    EXPECT_TRUE(actions[1]->isCheckable());
    EXPECT_FALSE(actions[1]->isChecked());
    EXPECT_EQ(actions[1]->shortcut(), TViewMenu::DeepNotchKeys());
    // The pitch finder's entries follow.
    EXPECT_EQ(actions[2]->text(), "Find my pitch...");
    EXPECT_EQ(actions[2]->shortcut(), TViewMenu::FindPitchKeys());
    EXPECT_EQ(actions[3]->text(), "Reset to defaults");
    // Pause, play on and the listening log, then the folder check.
    EXPECT_EQ(actions[4]->text(), "Pause");
    EXPECT_EQ(actions[5]->text(), "Play on through the folder");
    EXPECT_EQ(actions[6]->text(), "Listening...");
    EXPECT_EQ(actions[7]->text(), "Check this folder...");
    menu->close();
    PumpUntil([] { return QApplication::activePopupWidget() == nullptr; }, 1000);
  }
  // A right click through the window system on a slider goes the same way.
  QTest::mouseClick(form->windowHandle(), Qt::RightButton, {}, form->TrackBar2->mapTo(form.get(), QPoint(5, 5)));
  QMenu* menu = OpenPopup();
  ASSERT_NE(menu, nullptr);
  // Its entry switches the deep notch on.
  QAction* deep = menu->actions().value(1);
  ASSERT_NE(deep, nullptr);
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(deep).center());
  EXPECT_TRUE(form->band1->DeepNotch());
  EXPECT_TRUE(deep->isChecked());
}

// Both entries are on shortcuts, which the sliders' tool tips name; the window stays as it is.
TEST_F(ViewWindow, ShortcutsAndToolTips) {
  for (QWidget* slider : {static_cast<QWidget*>(form->TrackBar1), static_cast<QWidget*>(form->TrackBar2)}) {
    const QString tip = slider->toolTip();
    EXPECT_TRUE(tip.contains("Show response")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("Deep notch")) << tip.toStdString();
    EXPECT_TRUE(tip.contains(TViewMenu::ShowResponseKeys().toString(QKeySequence::NativeText))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(TViewMenu::DeepNotchKeys().toString(QKeySequence::NativeText))) << tip.toStdString();
  }
  EXPECT_EQ(form->ViewMenu()->View(), nullptr);  // nothing is made until asked for
  EXPECT_FALSE(form->band1->DeepNotch());

  // With the focus on a slider (where it starts) and on the file list.
  QTest::keySequence(form->TrackBar1, TViewMenu::DeepNotchKeys());
  EXPECT_TRUE(form->band1->DeepNotch());
  EXPECT_TRUE(form->ViewMenu()->DeepNotchAction()->isChecked());
  form->FileListBox1->setFocus();
  QTest::keySequence(form->FileListBox1, TViewMenu::DeepNotchKeys());
  EXPECT_FALSE(form->band1->DeepNotch());
  // The shortcuts move nothing on the window.
  EXPECT_EQ(form->TrackBar1->Position(), 4000);
  EXPECT_EQ(form->TrackBar2->Position(), 2000);
  EXPECT_EQ(form->Label1->text(), "High freq:4000Hz");
  EXPECT_EQ(form->band1->FreqLow(), 1500.0);
  EXPECT_EQ(form->band1->FreqHigh(), 3500.0);
  EXPECT_TRUE(form->CheckBox2->isChecked());

  TResponseView* view = OpenView();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isVisible());
  EXPECT_TRUE(view->isWindow());
  EXPECT_FALSE(view->isModal());
  EXPECT_TRUE(form->isEnabled());
  // The same shortcut works in the view, and the view stays one window.
  QApplication::setActiveWindow(view);
  QTest::keySequence(view, TViewMenu::DeepNotchKeys());
  EXPECT_TRUE(form->band1->DeepNotch());
  QTest::keySequence(view, TViewMenu::ShowResponseKeys());
  EXPECT_EQ(form->ViewMenu()->View(), view);
  // Escape closes it.
  QTest::keyClick(view, Qt::Key_Escape);
  EXPECT_FALSE(view->isVisible());
}

// Nothing plays: the view shows the design the filter would use at 44.1 kHz (up to 22050 Hz),
// follows a slider at its next look, the deep notch and the switch; it looks at the filter
// only while it is shown and holds the analysis taps only then.
TEST_F(ViewWindow, ViewFollowsTheFilterWhileShownOnly) {
  TResponseView* view = OpenView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Figures().Nyquist, 22050);
  EXPECT_EQ(view->Figures().Low, 1500);
  EXPECT_EQ(view->Figures().High, 3500);
  EXPECT_NEAR(view->Figures().CentreDepthDb, 13.9, 0.5);
  EXPECT_TRUE(view->Polling());
  EXPECT_LT(TResponseView::kPollMs, 100);
  EXPECT_GT(view->TapBefore().use_count(), 1);  // the filter holds them
  EXPECT_GT(view->TapAfter().use_count(), 1);

  // A slider move is seen at the next look (the timer looks every kPollMs) and drawn once
  // measured, away from the window.
  auto lookAndWait = [&] {
    view->Poll();
    return PumpUntil([&] { return !view->Measuring(); }, 2000);
  };
  form->TrackBar1->SetPosition(5000);
  view->Poll();
  EXPECT_TRUE(view->Measuring());
  EXPECT_EQ(view->Figures().High, 3500);  // still the design drawn
  ASSERT_TRUE(PumpUntil([&] { return !view->Measuring(); }, 2000));
  EXPECT_EQ(view->Figures().Low, 2000);
  EXPECT_EQ(view->Figures().High, 5000);
  EXPECT_EQ(view->Shown().FreqHigh, 5000);
  // Two moves before the first is measured: the latest is what stays drawn.
  form->TrackBar1->SetPosition(6000);
  view->Poll();
  form->TrackBar1->SetPosition(5000);
  ASSERT_TRUE(lookAndWait());
  PumpFor(2 * TResponseView::kPollMs);
  EXPECT_EQ(view->Figures().High, 5000);
  // ... and by the timer alone.
  form->TrackBar2->SetPosition(3000);
  EXPECT_TRUE(PumpUntil([&] { return view->Figures().Low == 3000; }, 2000));
  EXPECT_EQ(view->Figures().High, 5000);
  // The collapse rule: the lower slider above the upper one closes the band onto it.
  form->TrackBar2->SetPosition(6000);
  ASSERT_TRUE(lookAndWait());
  EXPECT_EQ(view->Figures().Low, 6000);
  EXPECT_NEAR(view->Figures().High, 6000 / 0.99999, 1e-6);
  EXPECT_LT(view->Figures().CentreDepthDb, 0.1);  // a sliver: hardly any cut
  form->TrackBar2->SetPosition(3000);

  QTest::keySequence(view, TViewMenu::DeepNotchKeys());
  ASSERT_TRUE(lookAndWait());
  EXPECT_TRUE(view->Figures().Deep);
  EXPECT_GE(view->Figures().ZoneDepthDb, 60);
  EXPECT_GT(view->Figures().TapCount, 41u);
  EXPECT_TRUE(view->Lines()[2].startsWith("Deep notch, ")) << view->Lines()[2].toStdString();

  QTest::keyClick(form->CheckBox2, Qt::Key_Space);
  ASSERT_TRUE(lookAndWait());
  EXPECT_FALSE(view->Figures().Enabled);
  EXPECT_EQ(view->Lines().back(), "Filter off: the sound passes unchanged");

  // The plot spans 20 Hz .. 22050 Hz and -80 .. +5 dB.
  const QRectF r = view->PlotArea();
  EXPECT_NEAR(view->XOf(20), r.left(), 1e-9);
  EXPECT_NEAR(view->XOf(22050), r.right(), 1e-9);
  EXPECT_NEAR(view->YOf(5), r.top(), 1e-9);
  EXPECT_NEAR(view->YOf(-80), r.bottom(), 1e-9);
  EXPECT_NEAR(view->YOf(-300), r.bottom(), 1e-9);
  EXPECT_FALSE(view->grab().isNull());  // it paints

  view->close();
  EXPECT_FALSE(view->Polling());
  EXPECT_EQ(view->TapBefore().use_count(), 1);  // the filter let go
  EXPECT_EQ(view->TapAfter().use_count(), 1);
  // No looks while it is closed: a change is not taken.
  form->TrackBar1->SetPosition(7000);
  PumpFor(3 * TResponseView::kPollMs);
  EXPECT_EQ(view->Figures().High, 5000);
  // Shown again, it is current at once.
  form->ViewMenu()->ShowResponse();
  EXPECT_EQ(view->Figures().High, 7000);
  EXPECT_TRUE(view->Polling());
  EXPECT_GT(view->TapBefore().use_count(), 1);
}

// The still parts of the picture (band, grid, texts) are drawn once and kept: they follow the
// band and the size, and while nothing changes the view does not repaint at all.
TEST_F(ViewWindow, StillPartsFollowTheBandAndTheSize) {
  TResponseView* view = OpenView();
  ASSERT_NE(view, nullptr);
  PumpFor(3 * TResponseView::kPollMs);
  const QColor white(Qt::white), band(255, 222, 204);
  // Between the -40 and -50 dB grid lines, off every vertical grid line and the curve.
  auto pixel = [&](double freq) {
    const QImage shot = view->grab().toImage();
    return QColor(shot.pixel(QPoint(int(view->XOf(freq)), int(view->YOf(-45)))));
  };
  EXPECT_EQ(pixel(1700), band);
  EXPECT_EQ(pixel(6000), white);
  EXPECT_EQ(pixel(12000), white);
  // The curve lies over them at its level: flat at 0 dB, down at the band's centre.
  auto curveNear = [&](double freq, double db) {
    const QImage shot = view->grab().toImage();
    const int x = int(view->XOf(freq)), y = int(view->YOf(db));
    for (int dy = -2; dy <= 2; ++dy) {
      const QColor c(shot.pixel(x, y + dy));
      if (c.blue() > 120 && c.red() < 80 && c.green() < 90) return true;
    }
    return false;
  };
  EXPECT_TRUE(curveNear(100, 0));
  EXPECT_TRUE(curveNear(12000, 0));
  EXPECT_TRUE(curveNear(2500, -view->Figures().CentreDepthDb));
  EXPECT_FALSE(curveNear(2500, -45));

  // Nothing changes: no paint, no look at the still parts.
  const uint64_t paints = view->Paints(), redraws = view->LayerRedraws();
  PumpFor(8 * TResponseView::kPollMs);
  EXPECT_EQ(view->Paints(), paints);

  // The band moves: the picture follows at the next look.
  form->TrackBar1->SetPosition(8000);  // 2000 .. 8000 Hz
  ASSERT_TRUE(PumpUntil([&] { return view->Figures().High == 8000; }, 2000));
  EXPECT_TRUE(PumpUntil([&] { return view->Paints() > paints; }, 2000));
  EXPECT_GT(view->LayerRedraws(), redraws);
  EXPECT_EQ(pixel(1700), white);
  EXPECT_EQ(pixel(6000), band);
  // A wider window: the plot reaches further right, drawn anew.
  const double right = view->PlotArea().right();
  view->resize(view->width() + 200, view->height() + 60);
  PumpFor(2 * TResponseView::kPollMs);
  ASSERT_GT(view->PlotArea().right(), right + 150);
  EXPECT_EQ(pixel(6000), band);
  EXPECT_EQ(pixel(12000), white);
  const QImage shot = view->grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(QPoint(int(right) + 100, int(view->YOf(-45))))), white);
}

// A file plays through the real chain: the view shows the playing stream's band up to its
// Nyquist frequency and the music's spectrum before and after the filter, the tone in the
// band cut and the one outside it not; the deep notch cuts it far deeper. Closed, the view
// takes nothing from the audio path; after the end of the file the spectrum goes.
class ViewPlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!PulseAvailable()) return;
    dir = fs::path(ScratchDir()) / "response";
    fs::create_directories(dir);
    ToneSpec tones;
    tones.frequencies = {700, 2500};
    tones.seconds = 7;
    tones.rate = 32000;
    tones.amplitude = 0.2;
    MakeMp3((dir / "tones32k.mp3").string(), tones);
  }
  void SetUp() override {
    if (!PulseAvailable()) GTEST_SKIP() << "no sound server (PULSE_SERVER unset or not answering)";
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  void TearDown() override { form.reset(); }
  static inline fs::path dir;
  std::unique_ptr<TForm1> form;
};

TEST_F(ViewPlayback, SpectrumBeforeAndAfterTheFilter) {
  form->ViewMenu()->ShowResponse();
  TResponseView* view = form->ViewMenu()->View();
  ASSERT_NE(view, nullptr);
  form->OpenFile((dir / "tones32k.mp3").string());
  ASSERT_TRUE(form->player1->Playing());
  // The spectrum may show before the new rate's design has been measured (on the view's
  // own thread); both are there soon.
  ASSERT_TRUE(PumpUntil([&] { return view->SpectrumShown() && !view->Measuring(); }, 5000));
  EXPECT_EQ(view->Shown().SampleRate, 32000);
  EXPECT_EQ(view->Figures().Nyquist, 16000);
  EXPECT_EQ(view->SpectrumBefore().Rate(), 32000);
  PumpFor(1500);  // a settled average
  ASSERT_TRUE(view->SpectrumShown());
  auto level = [](const TSpectrumAverager& s, double f) { return s.LevelDb(f - 15, f + 15); };
  const double in700 = level(view->SpectrumBefore(), 700), in2500 = level(view->SpectrumBefore(), 2500);
  const double out700 = level(view->SpectrumAfter(), 700), out2500 = level(view->SpectrumAfter(), 2500);
  // A stereo tone of amplitude 0.2 in both channels is 0.2 in the mono mix: about -14 dBFS.
  EXPECT_NEAR(in700, -14, 2.5);
  EXPECT_NEAR(in2500, -14, 2.5);
  EXPECT_NEAR(out700 - in700, ResponseDb(view->Shown().Taps, 700, 32000), 1.0);
  // The stored design at 32 kHz takes about 23 dB off the centre of 1500-3500 Hz.
  EXPECT_NEAR(out2500 - in2500, -view->Figures().CentreDepthDb, 2.0);
  EXPECT_GT(view->Figures().CentreDepthDb, 20);
  EXPECT_FALSE(view->grab().isNull());

  // The deep notch, switched while it plays.
  QTest::keySequence(form.get(), TViewMenu::DeepNotchKeys());
  ASSERT_TRUE(form->band1->DeepNotch());
  ASSERT_TRUE(PumpUntil([&] { return view->Figures().Deep && view->Shown().SampleRate == 32000; }, 3000));
  // The average holds the last third of a second: soon after the switch it shows the cut.
  EXPECT_TRUE(PumpUntil([&] { return level(view->SpectrumAfter(), 2500) - level(view->SpectrumBefore(), 2500) < -50; },
                        2000))
      << level(view->SpectrumAfter(), 2500) - level(view->SpectrumBefore(), 2500);
  EXPECT_NEAR(level(view->SpectrumAfter(), 700) - level(view->SpectrumBefore(), 700), 0, 1.0);

  // Closed while the file plays: once what came before the close is taken, the filter writes
  // nothing more into the taps.
  view->close();
  std::vector<float> rest(view->TapBefore()->Capacity());
  for (TAudioTap* tap : {view->TapBefore().get(), view->TapAfter().get()})
    while (tap->Read(rest.data(), rest.size()) > 0) {}
  PumpFor(300);
  ASSERT_TRUE(form->player1->Playing());
  EXPECT_EQ(view->TapBefore()->Available(), 0u);
  EXPECT_EQ(view->TapAfter()->Available(), 0u);

  // Open again until the file ends: the spectrum goes, and the scale returns to 22050 Hz.
  form->ViewMenu()->ShowResponse();
  ASSERT_TRUE(PumpUntil([&] { return view->SpectrumShown(); }, 3000));
  ASSERT_TRUE(PumpUntil([&] { return !form->player1->Playing(); }, 10000));
  EXPECT_TRUE(PumpUntil([&] { return !view->SpectrumShown(); }, 3000));
  EXPECT_TRUE(PumpUntil([&] { return view->Figures().Nyquist == 22050; }, 3000)) << view->Figures().Nyquist;
}

// While the music plays the view repaints when the spectrum has changed, at most once a look,
// and draws the still parts again only when the design changes.
TEST_F(ViewPlayback, RepaintsFollowTheSpectrumAtMostOnceALook) {
  form->ViewMenu()->ShowResponse();
  TResponseView* view = form->ViewMenu()->View();
  ASSERT_NE(view, nullptr);
  form->OpenFile((dir / "tones32k.mp3").string());
  ASSERT_TRUE(form->player1->Playing());
  ASSERT_TRUE(PumpUntil([&] { return view->SpectrumShown() && view->Shown().SampleRate == 32000; }, 5000));
  PumpFor(200);
  const uint64_t paints = view->Paints(), redraws = view->LayerRedraws();
  QElapsedTimer clock;
  clock.start();
  PumpFor(1500);
  const double seconds = clock.elapsed() / 1000.0;
  ASSERT_TRUE(form->player1->Playing());
  EXPECT_GE(double(view->Paints() - paints), 3.0);  // the spectrum moves on with the music
  EXPECT_LE(double(view->Paints() - paints), 15.5 * seconds + 1) << seconds << " s";
  EXPECT_EQ(view->LayerRedraws(), redraws);
  // The spectra are drawn where their levels are: the tone outside the band in the colour of
  // the music after the filter (drawn over the one before), the tone in the band in the
  // colour of the music before it.
  const QImage shot = view->grab().toImage();
  auto drawnNear = [&](const TSpectrumAverager& spectrum, double freq, auto colourTest) {
    const double level = spectrum.LevelDb(freq - 15, freq + 15);
    const int x = int(view->XOf(freq)), y = int(view->YOf(level));
    for (int dx = -2; dx <= 2; ++dx)
      for (int dy = -3; dy <= 3; ++dy)
        if (colourTest(QColor(shot.pixel(x + dx, y + dy)))) return true;
    return false;
  };
  auto greenish = [](const QColor& c) { return c.green() > c.red() + 40 && c.green() > c.blue() + 20; };
  auto bluish = [](const QColor& c) { return c.blue() > c.red() + 25 && c.blue() > c.green() + 25; };
  EXPECT_TRUE(drawnNear(view->SpectrumAfter(), 700, greenish));
  EXPECT_TRUE(drawnNear(view->SpectrumBefore(), 2500, bluish));
  EXPECT_TRUE(drawnNear(view->SpectrumAfter(), 2500, greenish));

  // A new design draws the still parts again; the spectrum after the filter then sinks at
  // 2500 Hz over the next third of a second, and the picture follows it down.
  const double cutBefore = view->SpectrumAfter().LevelDb(2500 - 15, 2500 + 15);
  QTest::keySequence(form.get(), TViewMenu::DeepNotchKeys());
  EXPECT_TRUE(PumpUntil([&] { return view->LayerRedraws() > redraws && view->Figures().Deep; }, 2000));
  ASSERT_TRUE(PumpUntil(
      [&] { return view->SpectrumAfter().LevelDb(2500 - 15, 2500 + 15) < std::max(cutBefore - 30, -75.0); }, 3000));
  PumpFor(2 * TResponseView::kPollMs);
  const QImage later = view->grab().toImage();
  bool stillThere = false;
  for (int dx = -2; dx <= 2; ++dx)
    for (int dy = -2; dy <= 2; ++dy)
      stillThere |= greenish(QColor(later.pixel(int(view->XOf(2500)) + dx, int(view->YOf(cutBefore)) + dy)));
  EXPECT_FALSE(stillThere) << "the line after the filter is still drawn at " << cutBefore << " dB";

  // What the window shows, its plot repainted alone as the spectra moved, is the picture made
  // whole from the same spectra (no event is handled in between, so the view takes no new
  // spectrum). The offscreen platform hands out the window's own pixels.
  PumpFor(500);
  ASSERT_TRUE(view->SpectrumShown());
  QImage piecewise = view->screen()->grabWindow(view->winId()).toImage();
  if (piecewise.isNull()) piecewise = view->grab().toImage();
  const uint64_t made = view->LayerRedraws();
  view->resize(view->width() + 1, view->height());
  view->resize(view->width() - 1, view->height());
  const QImage whole = view->grab().toImage();
  ASSERT_GT(view->LayerRedraws(), made);
  ASSERT_TRUE(view->SpectrumShown());
  ASSERT_EQ(piecewise.size(), whole.size());
  int differ = 0;
  for (int y = 0; y < whole.height(); ++y)
    for (int x = 0; x < whole.width(); ++x) differ += piecewise.pixel(x, y) != whole.pixel(x, y);
  EXPECT_EQ(differ, 0);
  form->player1->Stop();
}

}  // namespace
