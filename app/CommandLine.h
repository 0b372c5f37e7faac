// The program's command line: `bandstop-player [OPTION]... [FILE]...`, as a desktop's
// "Open with" or a user in a terminal starts it. Without a file the program starts as it
// always has, in the folder it was started from; files play one after another, in the order
// given. Read once Qt and GStreamer have taken their own options out of it.
#pragma once

#include <string>
#include <vector>

struct TCommandLine {
  enum class TAction { Run, Help, Version, Error };
  TAction Action = TAction::Run;
  // Run: the files (or a folder) to open, byte for byte; a file:// URI stands for its local
  // file. After "--" every argument is a file.
  std::vector<std::string> Files;
  // Error: what was wrong, for standard error.
  std::string Error;
};

// --help (-h) and --version (-V) win over everything else before "--"; any other argument
// that starts with "-" (but "-" itself) is an error; empty arguments are skipped.
TCommandLine ParseCommandLine(int argc, char** argv);
// What --help and --version print (program: the name it was started by).
std::string CommandLineHelp(const std::string& program);
std::string CommandLineVersion(const std::string& version);
