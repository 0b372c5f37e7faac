// Binds the signal primitives once at start-up: the shared libraries named by the build
// setting are tried by bare file name, each primitive is bound by its exported name, and
// every primitive that no library exports is served by our own implementation.
// The three FIR primitives share an opaque state, so they are bound together: all three
// from one library, or all three our own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dsp/IPPSPrimitives.h"

struct TIPPSPrimitives {
  TIPPSFIRInitAlloc64f FIRInitAlloc_64f = nullptr;
  TIPPSFIROne64f FIROne_64f = nullptr;
  TIPPSFIRFree64f FIRFree_64f = nullptr;
  TIPPSCopy64f Copy_64f = nullptr;
  TIPPSMulC64fI MulC_64f_I = nullptr;
  TIPPSDivC64fI DivC_64f_I = nullptr;
  TIPPSWin64fI WinBartlett_64f_I = nullptr;
  TIPPSWinAlpha64fI WinBlackman_64f_I = nullptr;
  TIPPSWin64fI WinHamming_64f_I = nullptr;
  TIPPSWin64fI WinHann_64f_I = nullptr;
  TIPPSWinKaiser64fI WinKaiser_64f_I = nullptr;
};

// Our own implementation of every primitive.
TIPPSPrimitives OwnIPPSPrimitives();

// The exported names, in the order of TIPPSPrimitives.
const std::vector<std::string>& IPPSPrimitiveNames();

// One binding: the loaded libraries (kept loaded while the binding lives) and the table.
class TIPPSBinding {
 public:
  // Tries each library in order. With bareNamesOnly, names with a folder part are skipped,
  // so only the system's library path is searched. A primitive is bound from the first
  // loaded library that exports it.
  static std::unique_ptr<TIPPSBinding> Bind(const std::vector<std::string>& libraries, bool bareNamesOnly);
  ~TIPPSBinding();
  TIPPSBinding(const TIPPSBinding&) = delete;
  TIPPSBinding& operator=(const TIPPSBinding&) = delete;

  const TIPPSPrimitives& Primitives() const { return FPrimitives; }
  // Names bound from a library (the rest are our own).
  const std::vector<std::string>& BoundNames() const { return FBoundNames; }
  bool IsBound(const std::string& name) const;
  const std::vector<std::string>& LoadedLibraries() const { return FLoadedNames; }

 private:
  TIPPSBinding() = default;
  TIPPSPrimitives FPrimitives;
  std::vector<std::string> FBoundNames;
  std::vector<std::string> FLoadedNames;
  std::vector<void*> FLibraries;
};

// The library file names of the build setting.
std::vector<std::string> DefaultIPPSLibraryNames();

// Binds the process-wide table from the build setting's names (once; later calls do nothing).
void LoadSignalPrimitives();
// The process-wide binding and its table (bound on first use if start-up did not).
const TIPPSBinding& IPPSBinding();
const TIPPSPrimitives& IPPS();
