// The program's command line: `bandstop-player [FILE]`, as a desktop's "Open with" starts it.
// Without a file the program starts as it always has, in the folder it was started from.
#pragma once

#include <optional>
#include <string>

// The file to open from what is left of the command line once Qt and GStreamer have taken
// their own options: the first argument that is not an option (after "--" every argument is
// a file); a file:// URI stands for its local file. The path is kept byte for byte.
std::optional<std::string> CommandLineFile(int argc, char** argv);
