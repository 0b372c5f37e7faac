// gtest entry point for the portable core's test programs: no Qt and no GStreamer.
#include <gtest/gtest.h>

#include "tests/common/CoreSupport.h"

int main(int argc, char** argv) {
  testsupport::EndProgramOnCrash();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
