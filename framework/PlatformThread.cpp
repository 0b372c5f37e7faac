#include "framework/PlatformThread.h"

#if defined(_WIN32)
#include <windows.h>

#include <string>

void PlatformSetThreadName(const std::string& name) {
  std::wstring w(name.begin(), name.end());
  SetThreadDescription(GetCurrentThread(), w.c_str());
}
void PlatformRaiseThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST); }
#else
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

void PlatformSetThreadName(const std::string& name) {
  // Linux keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void PlatformRaiseThreadPriority() {
  // A lower nice value needs privileges; without them the priority stays as it is.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -5);
}
#endif
