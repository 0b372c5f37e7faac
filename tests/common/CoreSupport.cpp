#include "tests/common/CoreSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace testsupport {

namespace {
namespace fs = std::filesystem;

struct TScratch {
  fs::path Path;
  TScratch() {
    // create_directory makes the folder only if the name is new, so a name another process
    // took is never shared; the random part makes a clash unlikely in the first place.
    std::random_device device;
    std::mt19937_64 random(device() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[40];
      std::snprintf(name, sizeof name, "bandstop-test-%016llx", static_cast<unsigned long long>(random()));
      std::error_code ec;
      if (fs::create_directory(base / name, ec)) {
        Path = base / name;
        fs::permissions(Path, fs::perms::owner_all, fs::perm_options::replace, ec);
        return;
      }
    }
    throw std::runtime_error("cannot make a scratch folder in " + base.string());
  }
  ~TScratch() {
    std::error_code ec;
    if (!std::getenv("BANDSTOP_KEEP_SCRATCH")) fs::remove_all(Path, ec);
  }
};
}  // namespace

std::string ScratchDir() {
  static TScratch s;
  return s.Path.string();
}

void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
  // An empty value removes the variable on Windows, as no value does.
  _putenv_s(name, value ? value : "");
#else
  if (value) setenv(name, value, 1);
  else unsetenv(name);
#endif
}

#if defined(_WIN32)
namespace {
// The status is not the exception's code, whose low byte, all that a Linux host keeps of it
// under wine, may be 0.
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

void EndProgramOnCrash() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(&EndOnCrash);
}
#else
void EndProgramOnCrash() {}
#endif

void ExitAtOnce(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace testsupport
