/*
 * Puts the Windows loader and the POSIX dlopen family behind one set of functions: the handle from
 * OpenSharedLibrary goes to FindLibrarySymbol and last to CloseSharedLibrary, after which
 * addresses found through it must no longer be used.
 */
#include "dsp/PlatformLibrary.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

bool IsBareLibraryName(const std::string& name) {
  // The colon matters on Windows, where "C:x.dll" has no slash yet still names a drive.
  return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name.find(':') == std::string::npos && name != "." && name != "..";
}

#if defined(_WIN32)

TLibraryHandle OpenSharedLibrary(const std::string& name) {
  // The -1 counts the terminating zero too, so "a.dll" gives n = 6; 0 means the conversion failed.
  const int n = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
  if (n <= 0) return nullptr;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), n);
  // The default search directories leave out the current directory.
  const DWORD flags = IsBareLibraryName(name) ? LOAD_LIBRARY_SEARCH_DEFAULT_DIRS : 0;
  return reinterpret_cast<TLibraryHandle>(LoadLibraryExW(wide.c_str(), nullptr, flags));
}

void* FindLibrarySymbol(TLibraryHandle library, const char* name) {
  if (!library) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

void CloseSharedLibrary(TLibraryHandle library) {
  if (library) FreeLibrary(reinterpret_cast<HMODULE>(library));
}

#else

// RTLD_NOW makes unresolved functions fail here, not at their first call.
TLibraryHandle OpenSharedLibrary(const std::string& name) {
  // A name without a slash is looked up on the library path, never in the current directory.
  return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindLibrarySymbol(TLibraryHandle library, const char* name) {
  if (!library) return nullptr;
  return dlsym(library, name);
}

void CloseSharedLibrary(TLibraryHandle library) {
  if (library) dlclose(library);
}

#endif
