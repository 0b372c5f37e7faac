// The window keeps its stored place where the screen has room for it, and is moved onto the
// screen where that place would put part of it outside the available area. This program runs
// on an offscreen screen of 800 x 480 pixels (tests/app/screen-small.json), too small for the
// stored place (248, 201) of a 690 x 330 window; the window test runs on a large one.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <memory>

#include "app/Unit1.h"
#include "app/WindowPlacement.h"

namespace {

TEST(Placement, FitOnScreenMovesOnlyWhatSticksOut) {
  const QRect screen(0, 0, 1024, 768);
  struct TCase {
    const char* what;
    QRect frame;
    QRect available;
    QPoint topLeft;
  };
  const TCase cases[] = {
      {"fits: kept", QRect(248, 201, 694, 360), screen, QPoint(248, 201)},
      {"fits exactly at the far corner", QRect(330, 408, 694, 360), screen, QPoint(330, 408)},
      {"sticks out on the right", QRect(500, 100, 694, 360), screen, QPoint(330, 100)},
      {"sticks out at the bottom", QRect(100, 600, 694, 360), screen, QPoint(100, 408)},
      {"left of and above the screen", QRect(-50, -20, 694, 360), screen, QPoint(0, 0)},
      {"a panel at the top", QRect(248, 10, 694, 360), QRect(0, 32, 1024, 736), QPoint(248, 32)},
      {"larger than the screen: top-left on it", QRect(300, 300, 1200, 900), screen, QPoint(0, 0)},
      {"a second monitor to the right", QRect(1900, 500, 694, 360), QRect(1024, 0, 1280, 1024), QPoint(1610, 500)},
      {"no screen area: kept", QRect(248, 201, 694, 360), QRect(), QPoint(248, 201)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QPoint p = FitOnScreen(c.frame, c.available);
    EXPECT_EQ(p, c.topLeft);
    if (!c.available.isEmpty() && c.frame.width() <= c.available.width() && c.frame.height() <= c.available.height()) {
      EXPECT_TRUE(c.available.contains(QRect(p, c.frame.size())));
    }
  }
}

TEST(Placement, AvailableAreaIsThatOfTheScreenShowingTheWindow) {
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(AvailableAreaFor(QRect(10, 10, 100, 100)), avail);
  // Off every screen: the primary screen's.
  EXPECT_EQ(AvailableAreaFor(QRect(5000, 5000, 100, 100)), avail);
}

TEST(Placement, TheStoredPlaceIsMovedOntoASmallScreen) {
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_EQ(avail.size(), QSize(800, 480)) << "runs on the small offscreen screen (see tests/app/CMakeLists.txt)";
  TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // The size stays as stored; the place moves by just what stuck out.
  EXPECT_EQ(form.size(), QSize(690, 330));
  const QRect frame = form.frameGeometry();
  EXPECT_TRUE(avail.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  EXPECT_EQ(frame.right(), avail.right());
  EXPECT_EQ(frame.bottom(), avail.bottom());
}

}  // namespace
