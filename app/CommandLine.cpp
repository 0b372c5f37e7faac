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

TCommandLine ParseCommandLine(int argc, char** argv) {
  TCommandLine line;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg || !*arg) continue;
    if (options && std::strcmp(arg, "--") == 0) {
      options = false;
      continue;
    }
    if (options && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) return {TCommandLine::TAction::Help, {}, {}};
    if (options && (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0))
      return {TCommandLine::TAction::Version, {}, {}};
    if (options && arg[0] == '-' && arg[1] != '\0') {
      // The first one is reported; a --help further on still wins.
      if (line.Error.empty()) line.Error = std::string("unknown option '") + arg + "'";
      continue;
    }
    line.Files.push_back(LocalFileOf(arg));
  }
  if (!line.Error.empty()) {
    line.Action = TCommandLine::TAction::Error;
    line.Files.clear();
  }
  return line;
}

std::string CommandLineHelp(const std::string& program) {
  return "Usage: " + program + " [OPTION]... [FILE]...\n"
         "Plays MP3 files and removes a band of frequencies on the way to the loudspeakers.\n"
         "\n"
         "Each FILE plays in its folder, one after another in the order given; a folder is\n"
         "opened in the lists. Without a FILE the window opens in the current folder.\n"
         "\n"
         "  -h, --help       show this help and exit\n"
         "  -V, --version    show the version and exit\n"
         "  --               every argument after it is a FILE, even one that starts with '-'\n";
}

std::string CommandLineVersion(const std::string& version) { return "Bandstop Player " + version + "\n"; }
