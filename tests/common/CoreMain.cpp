// gtest entry point for the portable core's test programs: no Qt and no GStreamer.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include <cstdio>

namespace {
// A crash on any thread ends the program at once with status 3 (as abort does), so that it
// counts as a failure: no dialog waits for a click, and no debugger that the system starts
// (wine's does) ends the program with status 0. The status is not the exception's code,
// whose low byte, all that a Linux host keeps of it under wine, may be 0.
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  std::fprintf(stderr, "\ntest program crashed: exception 0x%08lX at %p\n", static_cast<unsigned long>(code),
               info->ExceptionRecord->ExceptionAddress);
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}
}  // namespace
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(&EndOnCrash);
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
