/*
 * Builds a table of function pointers for the signal primitives and serves it to the whole
 * process. Bind starts from the built-in functions, opens the libraries it is given, then
 * overwrites each slot for which a library symbol is found, so no slot is left null. IPPS() goes
 * through IPPSBinding() and LoadSignalPrimitives(), which runs Bind on the first use and keeps the
 * result in Process.
 */
#include "dsp/LPIPPSLoader.h"

#include <algorithm>
#include <mutex>

#include "dsp/PlatformLibrary.h"

#ifndef BANDSTOP_IPPS_LIBRARIES
#define BANDSTOP_IPPS_LIBRARIES ""
#endif

TIPPSPrimitives OwnIPPSPrimitives() {
  TIPPSPrimitives p;
  p.FIRInitAlloc_64f = &ownipps::FIRInitAlloc_64f;
  p.FIROne_64f = &ownipps::FIROne_64f;
  p.FIRFree_64f = &ownipps::FIRFree_64f;
  p.Copy_64f = &ownipps::Copy_64f;
  p.MulC_64f_I = &ownipps::MulC_64f_I;
  p.DivC_64f_I = &ownipps::DivC_64f_I;
  p.WinBartlett_64f_I = &ownipps::WinBartlett_64f_I;
  p.WinBlackman_64f_I = &ownipps::WinBlackman_64f_I;
  p.WinHamming_64f_I = &ownipps::WinHamming_64f_I;
  p.WinHann_64f_I = &ownipps::WinHann_64f_I;
  p.WinKaiser_64f_I = &ownipps::WinKaiser_64f_I;
  return p;
}

const std::vector<std::string>& IPPSPrimitiveNames() {
  static const std::vector<std::string> names = {
      "ippsFIRInitAlloc_64f", "ippsFIROne_64f",        "ippsFIRFree_64f",       "ippsCopy_64f",
      "ippsMulC_64f_I",       "ippsDivC_64f_I",        "ippsWinBartlett_64f_I", "ippsWinBlackman_64f_I",
      "ippsWinHamming_64f_I", "ippsWinHann_64f_I",     "ippsWinKaiser_64f_I"};
  return names;
}

namespace {
template <typename F>
void BindOne(F& slot, void* address) {
  // A null address leaves the slot as it was, which keeps the built-in function in place.
  if (address) slot = reinterpret_cast<F>(address);
}
}  // namespace

std::unique_ptr<TIPPSBinding> TIPPSBinding::Bind(const std::vector<std::string>& libraries, bool bareNamesOnly) {
  std::unique_ptr<TIPPSBinding> b(new TIPPSBinding());
  b->FPrimitives = OwnIPPSPrimitives();
  for (const auto& name : libraries) {
    // Skipped names and libraries that fail to open are passed over without an error; binding goes
    // on with the rest.
    if (name.empty() || (bareNamesOnly && !IsBareLibraryName(name))) continue;
    if (TLibraryHandle h = OpenSharedLibrary(name)) {
      b->FLibraries.push_back(h);
      b->FLoadedNames.push_back(name);
    }
  }
  auto find = [&](const char* symbol) -> void* {
    for (void* h : b->FLibraries)
      if (void* a = FindLibrarySymbol(h, symbol)) return a;
    return nullptr;
  };
  auto bound = [&](const char* symbol, void* a) {
    if (a) b->FBoundNames.push_back(symbol);
  };

  // The FIR group: all three from the same library, or none.
  for (void* h : b->FLibraries) {
    void* init = FindLibrarySymbol(h, "ippsFIRInitAlloc_64f");
    void* one = FindLibrarySymbol(h, "ippsFIROne_64f");
    void* release = FindLibrarySymbol(h, "ippsFIRFree_64f");
    // If the first library exports only two of the three and the second exports all three, the
    // whole group comes from the second. A state is thus never created by one implementation and
    // advanced or freed by another.
    if (init && one && release) {
      BindOne(b->FPrimitives.FIRInitAlloc_64f, init);
      BindOne(b->FPrimitives.FIROne_64f, one);
      BindOne(b->FPrimitives.FIRFree_64f, release);
      bound("ippsFIRInitAlloc_64f", init);
      bound("ippsFIROne_64f", one);
      bound("ippsFIRFree_64f", release);
      break;
    }
  }

  // These primitives share no state, so each is looked up separately and neighbouring slots may
  // come from different libraries.
  auto single = [&](auto& slot, const char* symbol) {
    void* a = find(symbol);
    BindOne(slot, a);
    bound(symbol, a);
  };
  TIPPSPrimitives& p = b->FPrimitives;
  single(p.Copy_64f, "ippsCopy_64f");
  single(p.MulC_64f_I, "ippsMulC_64f_I");
  single(p.DivC_64f_I, "ippsDivC_64f_I");
  single(p.WinBartlett_64f_I, "ippsWinBartlett_64f_I");
  single(p.WinBlackman_64f_I, "ippsWinBlackman_64f_I");
  single(p.WinHamming_64f_I, "ippsWinHamming_64f_I");
  single(p.WinHann_64f_I, "ippsWinHann_64f_I");
  single(p.WinKaiser_64f_I, "ippsWinKaiser_64f_I");
  return b;
}

TIPPSBinding::~TIPPSBinding() {
  // Closes in the reverse of the opening order. Pointers copied from Primitives() may dangle
  // afterwards.
  for (auto it = FLibraries.rbegin(); it != FLibraries.rend(); ++it) CloseSharedLibrary(*it);
}

bool TIPPSBinding::IsBound(const std::string& name) const {
  return std::find(FBoundNames.begin(), FBoundNames.end(), name) != FBoundNames.end();
}

std::vector<std::string> DefaultIPPSLibraryNames() {
  // The build setting is a list separated by '|'.
  std::vector<std::string> names;
  std::string all = BANDSTOP_IPPS_LIBRARIES;
  size_t start = 0;
  // Empty entries are dropped: "a||b" gives "a" and "b". Stepping past the last end makes start
  // exceed the size, which ends the loop.
  while (start <= all.size()) {
    size_t end = all.find('|', start);
    if (end == std::string::npos) end = all.size();
    if (end > start) names.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

namespace {
std::once_flag BindOnce;
// Kept for the whole run, so that components destroyed during program exit still find their
// primitives; the libraries are released when the process ends.
TIPPSBinding* Process = nullptr;
}  // namespace

void LoadSignalPrimitives() {
  // call_once makes concurrent first callers wait until Process is set; if Bind throws, a later
  // call tries again.
  std::call_once(BindOnce, [] { Process = TIPPSBinding::Bind(DefaultIPPSLibraryNames(), true).release(); });
}

const TIPPSBinding& IPPSBinding() {
  LoadSignalPrimitives();
  return *Process;
}

const TIPPSPrimitives& IPPS() { return IPPSBinding().Primitives(); }
