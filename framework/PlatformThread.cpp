#include "framework/PlatformThread.h"

#if defined(_WIN32)
#include <windows.h>

namespace {

// UTF-8 to UTF-16 and back; invalid input gives an empty string.
std::wstring Wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));
  return s;
}

// Thread descriptions exist from Windows 10 1607 on, and older SDK headers lack them: they
// are looked up at run time, and where they are missing a thread keeps no name.
using TSetThreadDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using TGetThreadDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <typename F>
F KernelEntry(const char* name) {
  for (const wchar_t* module : {L"kernel32.dll", L"kernelbase.dll"}) {
    if (HMODULE h = GetModuleHandleW(module))
      if (FARPROC p = GetProcAddress(h, name)) return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
  }
  return nullptr;
}

}  // namespace

void PlatformSetThreadName(const std::string& name) {
  static const auto set = KernelEntry<TSetThreadDescription>("SetThreadDescription");
  if (set) set(GetCurrentThread(), Wide(name).c_str());
}

std::string PlatformThreadName() {
  static const auto get = KernelEntry<TGetThreadDescription>("GetThreadDescription");
  PWSTR w = nullptr;
  if (!get || FAILED(get(GetCurrentThread(), &w)) || !w) return {};
  std::string name = Narrow(w);
  LocalFree(w);
  return name;
}

size_t PlatformThreadNameLimit() { return 0; }

void PlatformRaiseThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST); }

void PlatformLowerThreadPriority() {
  if (GetThreadPriority(GetCurrentThread()) > THREAD_PRIORITY_BELOW_NORMAL)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

int PlatformThreadPriority() { return GetThreadPriority(GetCurrentThread()); }

#else
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
constexpr size_t NameLimit = 15;  // Linux keeps 15 bytes of a thread's name
}

void PlatformSetThreadName(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, NameLimit).c_str());
}

std::string PlatformThreadName() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

size_t PlatformThreadNameLimit() { return NameLimit; }

void PlatformRaiseThreadPriority() {
  // A lower nice value needs privileges; without them the priority stays as it is.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -5);
}

void PlatformLowerThreadPriority() {
  // A higher nice value is always permitted; on Linux it applies to this thread alone.
  constexpr int kBackgroundNice = 10;
  const id_t tid = static_cast<id_t>(gettid());
  if (getpriority(PRIO_PROCESS, tid) < kBackgroundNice) setpriority(PRIO_PROCESS, tid, kBackgroundNice);
}

int PlatformThreadPriority() { return -getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }
#endif
