// Binding the primitives from shared libraries, with our own implementation for each one
// that no library exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "dsp/LPIPPSLoader.h"
#include "tests/common/CoreSupport.h"

namespace {

// Each slot of the table, by exported name.
std::vector<void*> Slots(const TIPPSPrimitives& p) {
  return {reinterpret_cast<void*>(p.FIRInitAlloc_64f), reinterpret_cast<void*>(p.FIROne_64f),
          reinterpret_cast<void*>(p.FIRFree_64f),      reinterpret_cast<void*>(p.Copy_64f),
          reinterpret_cast<void*>(p.MulC_64f_I),       reinterpret_cast<void*>(p.DivC_64f_I),
          reinterpret_cast<void*>(p.WinBartlett_64f_I), reinterpret_cast<void*>(p.WinBlackman_64f_I),
          reinterpret_cast<void*>(p.WinHamming_64f_I), reinterpret_cast<void*>(p.WinHann_64f_I),
          reinterpret_cast<void*>(p.WinKaiser_64f_I)};
}

void ExpectOwnExcept(const TIPPSBinding& b, const std::vector<std::string>& bound) {
  const auto own = Slots(OwnIPPSPrimitives());
  const auto got = Slots(b.Primitives());
  const auto& names = IPPSPrimitiveNames();
  ASSERT_EQ(names.size(), got.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const bool fromLibrary = std::find(bound.begin(), bound.end(), names[i]) != bound.end();
    EXPECT_EQ(got[i] != own[i], fromLibrary) << names[i];
    EXPECT_EQ(b.IsBound(names[i]), fromLibrary) << names[i];
    EXPECT_NE(got[i], nullptr) << names[i];
  }
}

}  // namespace

TEST(LoaderTest, BindsExportedNamesAndFallsBackForTheRest) {
  auto b = TIPPSBinding::Bind({"libbandstop-no-such-library.so", BANDSTOP_FAKE_IPPS}, false);
  ASSERT_EQ(b->LoadedLibraries(), std::vector<std::string>{BANDSTOP_FAKE_IPPS});
  ExpectOwnExcept(*b, {"ippsMulC_64f_I", "ippsWinHann_64f_I"});

  // The bound entries are the library's, the others still compute the definitions.
  std::vector<double> v = {1, 2, 3};
  b->Primitives().MulC_64f_I(2.0, v.data(), 3);
  EXPECT_EQ(v, (std::vector<double>{1002, 1004, 1006}));
  b->Primitives().DivC_64f_I(4.0, v.data(), 3);
  EXPECT_EQ(v, (std::vector<double>{250.5, 251, 251.5}));
  std::vector<double> w(5, 1.0);
  b->Primitives().WinHann_64f_I(w.data(), 5);
  EXPECT_EQ(w, std::vector<double>(5, -7.0));
}

TEST(LoaderTest, FirPrimitivesAreBoundOnlyAsAGroup) {
  auto b = TIPPSBinding::Bind({BANDSTOP_FAKE_FIR_ONLY}, false);
  ASSERT_EQ(b->LoadedLibraries().size(), 1u);
  ExpectOwnExcept(*b, {});
  TIPPSFIRState64f* state = nullptr;
  const double taps[3] = {1, 2, 3};
  b->Primitives().FIRInitAlloc_64f(&state, taps, 3, nullptr);
  double y = 0;
  b->Primitives().FIROne_64f(1.0, &y, state);
  EXPECT_EQ(y, 1.0);
  b->Primitives().FIRFree_64f(state);
}

TEST(LoaderTest, StartUpNamesAreSearchedOnTheLibraryPathOnly) {
  namespace fs = std::filesystem;
  // The fake library lies next to the test program, in a folder that the system searches for
  // a bare name (no library path is set for the test): its bare name loads.
  const fs::path fake = BANDSTOP_FAKE_IPPS;
  const std::string bare = fake.filename().string();
  auto onPath = TIPPSBinding::Bind({bare}, true);
  EXPECT_EQ(onPath->LoadedLibraries(), std::vector<std::string>{bare});
  EXPECT_TRUE(onPath->IsBound("ippsMulC_64f_I"));

  // A name with a folder is never tried at start-up.
  auto withFolder = TIPPSBinding::Bind({BANDSTOP_FAKE_IPPS, "./" + bare}, true);
  EXPECT_TRUE(withFolder->LoadedLibraries().empty());
  ExpectOwnExcept(*withFolder, {});

  // A library that lies only in the current folder is not found by its bare name (Windows
  // searches the current folder unless told not to), though it loads by its full path.
  const fs::path dir = testsupport::ScratchDir();
  const std::string cwdOnly = "libbandstop-cwd-only" + fake.extension().string();
  fs::copy_file(fake, dir / cwdOnly, fs::copy_options::overwrite_existing);
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  auto cwd = TIPPSBinding::Bind({cwdOnly}, true);
  auto full = TIPPSBinding::Bind({(dir / cwdOnly).string()}, false);
  fs::current_path(before);
  EXPECT_TRUE(cwd->LoadedLibraries().empty());
  EXPECT_EQ(full->LoadedLibraries().size(), 1u);
}

TEST(LoaderTest, ProcessTableUsesTheBuildSettingAndIsComplete) {
  const auto names = DefaultIPPSLibraryNames();
  const std::vector<std::string> expected = BANDSTOP_EXPECTED_NAMES;
  EXPECT_EQ(names, expected);
  if (BANDSTOP_DEFAULT_NAMES_SET) {
#if defined(_WIN32)
    EXPECT_EQ(names, (std::vector<std::string>{"ipps-5.1.dll", "ippcore-5.1.dll"}));
#else
    EXPECT_EQ(names, (std::vector<std::string>{"libipps.so.5.1", "libipps.so"}));
#endif
  }
  LoadSignalPrimitives();
  LoadSignalPrimitives();  // once only
  for (void* slot : Slots(IPPS())) EXPECT_NE(slot, nullptr);
  EXPECT_EQ(&IPPS(), &IPPSBinding().Primitives());
}
