// Test programs that watch for the program's error boxes run under the program's own
// application object: an error that escapes an event handler (such as the report of a lost
// sound device, raised while a graph event is handled) is shown in the standard error box,
// as users see it, instead of unwinding into the test. Linked into a test program, this main
// is taken instead of the test support's plain one (an object's main wins over the library's).
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/common/TestSupport.h"

#include "app/Application.h"
#include "tests/common/TestSupport.h"

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testsupport::UsePrivateDesktopPlaces();
  gst_init(&argc, &argv);
  TApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
