// gtest entry point for every test program: runs the tests inside a Qt application
// so that posted main-thread messages can be delivered, with GStreamer initialised.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "tests/common/TestSupport.h"

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testsupport::UsePrivateDesktopPlaces();
  gst_init(&argc, &argv);
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
