// gtest entry point for every test program: runs the tests inside a Qt application
// so that posted main-thread messages can be delivered, with GStreamer initialised.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <string>

#include "tests/common/CoreSupport.h"

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Settings and data of a test never go to the user's places (the window keeps a
  // listening log): private ones in the scratch folder, which programs the test starts
  // inherit.
  const std::string scratch = testsupport::ScratchDir();
  setenv("XDG_CONFIG_HOME", (scratch + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (scratch + "/data").c_str(), 1);
  gst_init(&argc, &argv);
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
