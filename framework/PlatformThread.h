// The only place that names threads and sets their priority for the OS, and reads both back.
#pragma once

#include <cstddef>
#include <string>

// Gives the calling thread's name to the OS, as much of it as the OS keeps.
void PlatformSetThreadName(const std::string& name);
// The calling thread's name as the OS keeps it; empty where the OS cannot tell.
std::string PlatformThreadName();
// How many bytes of a name the OS keeps: 15 on Linux, 0 where it keeps the whole name.
size_t PlatformThreadNameLimit();

// Raises the calling thread's priority where the OS permits; silently leaves it otherwise.
void PlatformRaiseThreadPriority();
// Lowers the calling thread's priority below the normal one (background work that must
// never take time from playback); a thread already lower stays as it is.
void PlatformLowerThreadPriority();
// The calling thread's priority on the OS's own scale, a larger value running first (on
// Linux the negated nice value, on Windows the thread priority level).
int PlatformThreadPriority();
