#include "app/CommandLine.h"

#include <glib.h>

#include <cstring>

namespace {
// The local file of a file:// URI, byte for byte (percent escapes may stand for bytes that
// are not UTF-8); the text unchanged when it is none.
std::string LocalFileOf(const char* arg) {
  if (g_ascii_strncasecmp(arg, "file:", 5) != 0) return arg;
  gchar* file = g_filename_from_uri(arg, nullptr, nullptr);
  if (!file) return arg;
  std::string path = file;
  g_free(file);
  return path;
}
}  // namespace

std::optional<std::string> CommandLineFile(int argc, char** argv) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg || !*arg) continue;
    if (options && std::strcmp(arg, "--") == 0) {
      options = false;
      continue;
    }
    if (options && arg[0] == '-') continue;
    return LocalFileOf(arg);
  }
  return std::nullopt;
}
