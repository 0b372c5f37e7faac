// Helpers for every test program that need only the C++ standard library, so that the
// portable core's tests build and run on every system.
#pragma once

#include <string>

namespace testsupport {

// A fresh scratch folder for this test program, readable only by its owner (removed at
// exit unless BANDSTOP_KEEP_SCRATCH is set).
std::string ScratchDir();

// Ends the program at once with the given status, after flushing what it printed, without
// running destructors: for a test that finds another thread hung, whose join would hang too.
[[noreturn]] void ExitAtOnce(int status);

}  // namespace testsupport
