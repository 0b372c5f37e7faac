#include "tests/common/CoreSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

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

void ExitAtOnce(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace testsupport
