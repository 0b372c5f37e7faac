// Helpers for every test program that need only the C++ standard library, so that the
// portable core's tests build and run on every system.
#pragma once

#include <string>

namespace testsupport {

// A fresh scratch folder for this test program, readable only by its owner (removed at
// exit unless BANDSTOP_KEEP_SCRATCH is set).
std::string ScratchDir();

// Sets (or, with nullptr, removes) an environment variable of this process.
void SetEnv(const char* name, const char* value);

// On Windows: a crash on any thread ends the program at once with status 3, as abort does,
// so that it counts as a failure (no dialog waits for a click, and no debugger that the system
// starts ends it with status 0). Elsewhere nothing changes.
void EndProgramOnCrash();

// Ends the program at once with the given status, after flushing what it printed, without
// running destructors: for a test that finds another thread hung, whose join would hang too.
[[noreturn]] void ExitAtOnce(int status);

}  // namespace testsupport
