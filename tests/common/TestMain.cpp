// gtest entry point for every test program: runs the tests inside a Qt application
// so that posted main-thread messages can be delivered, with GStreamer initialised.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "tests/common/CoreSupport.h"
#include "tests/common/TestSupport.h"

int main(int argc, char** argv) {
  testsupport::EndProgramOnCrash();
#if defined(_WIN32)
  // wine hands none of the host's QT_* variables to a Windows program: a test's platform
  // (an offscreen screen of a given size) comes as BANDSTOP_TEST_QPA_PLATFORM as well.
  if (const char* platform = std::getenv("BANDSTOP_TEST_QPA_PLATFORM")) testsupport::SetEnv("QT_QPA_PLATFORM", platform);
#endif
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) testsupport::SetEnv("QT_QPA_PLATFORM", "offscreen");
  testsupport::UsePrivateDesktopPlaces();
  gst_init(&argc, &argv);
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
