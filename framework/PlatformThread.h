// The only place that names threads and raises their priority for the OS.
#pragma once

#include <string>

void PlatformSetThreadName(const std::string& name);
// Raises the calling thread's priority where the OS permits; silently leaves it otherwise.
void PlatformRaiseThreadPriority();
