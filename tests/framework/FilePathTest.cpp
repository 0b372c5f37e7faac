// File names as the window lists them and the player opens them: a name with letters from
// outside any one code page is made, listed and read back through the same text.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "framework/FilePath.h"
#include "tests/common/CoreSupport.h"

namespace fs = std::filesystem;

namespace {

struct TName {
  const char* what;
  std::string utf8;
};

std::vector<TName> Names() {
  std::vector<TName> names = {
      {"plain", "plain.mp3"},
      {"accents and CJK", "Gr\xC3\xBC\xC3\x9F" "e \xC3\xB1" "and\xC3\xBA \xE9\x9F\xB3\xE6\xA5\xBD.mp3"},
      {"emoji (outside the basic plane)", "\xF0\x9F\x8E\xB5 tune.mp3"},
  };
#if !defined(_WIN32)
  // On Linux a name is bytes: one that is not UTF-8 still opens by its own bytes.
  names.push_back({"not UTF-8", "caf\xE9.mp3"});
#endif
  return names;
}

TEST(FilePathTest, AFileMadeByItsNameIsListedAndReadByTheSameName) {
  const fs::path dir = PathFromUtf8(testsupport::ScratchDir()) / "names";
  fs::create_directories(dir);
  for (const TName& n : Names()) {
    SCOPED_TRACE(n.what);
    const fs::path path = dir / PathFromUtf8(n.utf8);
    {
      std::ofstream out(path, std::ios::binary);
      ASSERT_TRUE(out) << "cannot create the file";
      out << n.what;
    }
    // The folder lists it under the same text.
    bool listed = false;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
      listed = listed || Utf8FromPath(e.path().filename()) == n.utf8;
    EXPECT_TRUE(listed);
    // The name as the window holds it (the whole path as text) opens the file.
    const std::string text = Utf8FromPath(path);
    EXPECT_TRUE(fs::is_regular_file(PathFromUtf8(text)));
    std::FILE* file = OpenForReading(PathFromUtf8(text));
    ASSERT_NE(file, nullptr);
    char got[64] = {};
    const size_t read = std::fread(got, 1, sizeof got - 1, file);
    std::fclose(file);
    EXPECT_EQ(std::string(got, read), n.what);
    fs::remove(path);
  }
}

TEST(FilePathTest, AMissingFileDoesNotOpen) {
  const fs::path missing = PathFromUtf8(testsupport::ScratchDir()) / PathFromUtf8("\xE9\x9F\xB3 missing.mp3");
  errno = 0;
  EXPECT_EQ(OpenForReading(missing), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
