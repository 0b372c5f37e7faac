// The one place that loads shared libraries and looks up their exported names.
#pragma once

#include <string>

using TLibraryHandle = void*;

// Loads a shared library by the given name (a bare file name is searched on the system's
// library path only). Returns nullptr when it cannot be loaded.
TLibraryHandle OpenSharedLibrary(const std::string& name);
// The address of an exported name, or nullptr.
void* FindLibrarySymbol(TLibraryHandle library, const char* name);
void CloseSharedLibrary(TLibraryHandle library);
// True for a file name without any folder part ("libipps.so", not "./libipps.so").
bool IsBareLibraryName(const std::string& name);
