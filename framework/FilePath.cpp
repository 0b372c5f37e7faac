#include "framework/FilePath.h"

#include <cerrno>

std::filesystem::path PathFromUtf8(const std::string& name) {
#if defined(_WIN32)
  // The narrow constructor would read the bytes in the system's code page.
  try {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
  } catch (const std::exception&) {
    return std::filesystem::path(name);  // not UTF-8: the only reading left
  }
#else
  // A POSIX name is bytes: keep them as they are, valid UTF-8 or not.
  return std::filesystem::path(name);
#endif
}

std::string Utf8FromPath(const std::filesystem::path& path) {
#if defined(_WIN32)
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.native();
#endif
}

std::FILE* OpenForReading(const std::filesystem::path& path) {
#if defined(_WIN32)
  return _wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

uint64_t ReadFileAt(std::FILE* file, uint64_t offset, void* data, uint64_t size) {
#if defined(_WIN32)
  const bool placed = _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  const bool placed = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
  if (!placed) return 0;
  return std::fread(data, 1, static_cast<size_t>(size), file);
}
