// Our own primitives against their definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "dsp/AlignedMemory.h"
#include "dsp/IPPSPrimitives.h"

using namespace ownipps;

TEST(FIRTest, OneSampleAtATimeIsTheDirectFormConvolution) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  // A null delay line starts the filter from silence, which is what the reference sum below
  // assumes.
  for (int len : {1, 2, 5, 7, 8, 9, 16, 41, 43, 64, 101}) {
    std::vector<double> taps(len);
    for (auto& t : taps) t = u(rng);
    std::vector<double> x(500);
    for (auto& v : x) v = std::round(u(rng) * 32767);
    TIPPSFIRState64f* state = nullptr;
    ASSERT_EQ(FIRInitAlloc_64f(&state, taps.data(), len, nullptr), IPPS_OK);
    ASSERT_NE(state, nullptr);
    for (size_t n = 0; n < x.size(); ++n) {
      double want = 0, mag = 0;
      // The second condition stops the sum at the first sample, since n - k is unsigned and would
      // wrap: with 5 taps, sample 2 sums three products.
      for (int k = 0; k < len && k <= static_cast<int>(n); ++k) {
        want += taps[k] * x[n - k];
        // The sum of absolute products bounds the rounding error even where the terms cancel and
        // want is near 0. The 1e-300 in the check keeps the tolerance above zero when every
        // product is 0.
        mag += std::fabs(taps[k] * x[n - k]);
      }
      double y = 0;
      FIROne_64f(x[n], &y, state);
      ASSERT_NEAR(y, want, mag * 1e-14 + 1e-300) << "length " << len << " sample " << n;
    }
    FIRFree_64f(state);
  }
}

TEST(FIRTest, InitialDelayLineAndEmptyState) {
  const double taps[3] = {1, 10, 100};
  const double delay[3] = {2, 3, 4};  // 1 and 2 samples back matter
  TIPPSFIRState64f* state = nullptr;
  FIRInitAlloc_64f(&state, taps, 3, delay);
  double y = 0;
  FIROne_64f(1, &y, state);
  // delay[0] is the most recent past sample, so this is 1 + 20 + 300 = 321.
  EXPECT_EQ(y, 1 + 10 * 2 + 100 * 3);
  FIROne_64f(0, &y, state);
  // The 1 just fed is now one sample back and the 2 two back, giving 210. The 3 has left the reach
  // of three taps, and the 4 was never within it.
  EXPECT_EQ(y, 0 + 10 * 1 + 100 * 2);
  FIRFree_64f(state);

  // Without a state nothing changes; without taps there is no state.
  y = 42;
  EXPECT_NE(FIROne_64f(1, &y, nullptr), IPPS_OK);
  EXPECT_EQ(y, 42);
  // The pointer starts as a non-null dummy so that the check below shows the failed call itself
  // storing null. It must not be dereferenced or freed.
  TIPPSFIRState64f* none = reinterpret_cast<TIPPSFIRState64f*>(1);
  EXPECT_NE(FIRInitAlloc_64f(&none, taps, 0, nullptr), IPPS_OK);
  EXPECT_EQ(none, nullptr);
}

TEST(FIRTest, BlockFormGivesTheBitsOfOneCallPerSample) {
  // Two states with the same taps and starting delay line: one fed a sample at a time, the
  // other in blocks of varying length, with single-sample calls mixed in, so the delay line
  // passes back and forth between the two forms. Lengths cover every tail size of the
  // partial sums and a delay line longer than the block form's chunk; every kernel this
  // processor can run is checked.
  std::vector<TFIRKernel> kernels;
  for (TFIRKernel k : {TFIRKernel::Portable, TFIRKernel::Avx})
    if (FIRKernelAvailable(k)) kernels.push_back(k);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  // One pass over the cuts covers 2310 of the 3000 samples, then the list starts again. Its 14
  // entries are not a multiple of 3, so lengths can meet another call form the second time. The 0
  // checks that an empty block leaves the delay line as it was.
  const std::vector<int> cuts = {1, 2, 3, 0, 255, 256, 257, 7, 1000, 513, 1, 4, 5, 6};
  for (TFIRKernel kernel : kernels)
    for (int len : {1, 2, 3, 5, 8, 9, 10, 15, 16, 17, 41, 43, 101, 300}) {
      const std::string what = "kernel " + std::to_string(static_cast<int>(kernel)) + ", length " + std::to_string(len);
      std::vector<double> taps(len), delay(len);
      for (auto& t : taps) t = u(rng);
      for (auto& d : delay) d = std::round(u(rng) * 8388607);
      std::vector<double> x(3000);
      for (auto& v : x) v = std::round(u(rng) * 32767) + (u(rng) > 0.9 ? 0.5 : 0.0);
      // The infinity and the NaN stay in the delay line for len samples. Even with 300 taps they
      // are gone by samples 1800 and 2400, so the run also checks that both forms recover alike.
      x[1500] = std::numeric_limits<double>::infinity();
      x[2100] = std::numeric_limits<double>::quiet_NaN();
      TIPPSFIRState64f *one = nullptr, *block = nullptr;
      ASSERT_EQ(FIRInitAlloc_64f(&one, taps.data(), len, delay.data()), IPPS_OK);
      ASSERT_EQ(FIRInitAlloc_64f(&block, taps.data(), len, delay.data()), IPPS_OK);
      std::vector<double> want(x.size()), got(x.size());
      for (size_t n = 0; n < x.size(); ++n) FIROne_64f(x[n], &want[n], one);
      size_t at = 0;
      for (size_t c = 0; at < x.size(); ++c) {
        const int n = static_cast<int>(std::min<size_t>(cuts[c % cuts.size()], x.size() - at));
        // The forms repeat every six cuts: separate buffers, in place, single samples, in place,
        // separate buffers, single samples.
        if (c % 3 == 2) {
          for (int i = 0; i < n; ++i) FIROne_64f(x[at + i], &got[at + i], block);
        } else if (c % 2 == 0) {
          ASSERT_EQ(FIRBlockWith_64f(kernel, x.data() + at, got.data() + at, n, block), IPPS_OK) << what;
        } else {  // in place
          // The input is put where the output will go, so the block form must keep each sample it
          // still needs as history before overwriting it.
          std::copy(x.begin() + at, x.begin() + at + n, got.begin() + at);
          ASSERT_EQ(FIRBlockWith_64f(kernel, got.data() + at, got.data() + at, n, block), IPPS_OK) << what;
        }
        at += n;
      }
      for (size_t n = 0; n < x.size(); ++n)
        ASSERT_EQ(std::memcmp(&want[n], &got[n], sizeof(double)), 0)
            << what << ", sample " << n << ": " << got[n] << " instead of " << want[n];
      FIRFree_64f(one);
      FIRFree_64f(block);
    }
  double y = 3;
  EXPECT_NE(FIRBlock_64f(&y, &y, 1, nullptr), IPPS_OK);
  EXPECT_EQ(y, 3);
}

// The FIR state's vectors come from these blocks; each system has its own allocator and its
// own way back, and a block must hold every byte asked for.
TEST(AlignedMemoryTest, BlocksStartOnTheirAlignmentAndHoldWhatWasAskedFor) {
  for (size_t alignment : {sizeof(void*), size_t{16}, size_t{64}, size_t{4096}}) {
    // A request for 0 bytes must also return a non-null, aligned block that AlignedFree accepts.
    for (size_t bytes : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{1000}}) {
      auto* block = static_cast<unsigned char*>(AlignedAllocate(bytes, alignment));
      ASSERT_NE(block, nullptr) << bytes << " bytes on " << alignment;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << bytes << " bytes on " << alignment;
      std::memset(block, 0xA5, bytes);
      AlignedFree(block);
    }
  }
  EXPECT_EQ(AlignedAllocate(64, 48), nullptr) << "not a power of two";
  // Rounding this size up to a multiple of 64 would wrap round to 0, so the request has to be
  // refused rather than met with a tiny block.
  EXPECT_EQ(AlignedAllocate(std::numeric_limits<size_t>::max() - 8, 64), nullptr) << "size overflows";
  AlignedFree(nullptr);
}

TEST(VectorTest, CopyScaleAndDivide) {
  std::vector<double> v = {1, -2, 4}, d(3);
  Copy_64f(v.data(), d.data(), 3);
  EXPECT_EQ(d, v);
  MulC_64f_I(-1.0, d.data(), 3);
  // The factors and values are small whole numbers or powers of two, so every result is exact and
  // can be compared with ==.
  EXPECT_EQ(d, (std::vector<double>{-1, 2, -4}));
  DivC_64f_I(2.0, d.data(), 3);
  EXPECT_EQ(d, (std::vector<double>{-0.5, 1, -2}));
  EXPECT_NE(DivC_64f_I(0.0, d.data(), 3), IPPS_OK);
  EXPECT_EQ(d, (std::vector<double>{-0.5, 1, -2})) << "dividing by 0 leaves the vector unchanged";
}

TEST(WindowTest, KaiserRefusesWindowsTooWideForItsAlpha) {
  struct TCase {
    int Len;
    float Alpha;
    bool Applied;
  };
  // What decides is the size of alpha times half the window's span, (Len - 1) / 2. For 41 points,
  // 15.4 * 20 = 308 is applied and 15.45 * 20 = 309 refused; 617 and 619 points at alpha 1 give
  // the same 308 and 309. The sign of alpha does not matter.
  for (const auto& c : {TCase{41, 20, false}, TCase{41, -20, false}, TCase{41, 15.4f, true}, TCase{41, 15.45f, false},
                        TCase{617, 1, true}, TCase{619, 1, false}}) {
    std::vector<double> v(c.Len, 3.0);
    const TIPPStatus st = WinKaiser_64f_I(v.data(), c.Len, c.Alpha);
    EXPECT_EQ(st == IPPS_OK, c.Applied) << c.Len << " " << c.Alpha;
    // A refused window must leave the vector untouched, and an applied one must change it.
    EXPECT_EQ(v == std::vector<double>(c.Len, 3.0), !c.Applied) << c.Len << " " << c.Alpha;
  }
}

TEST(WindowTest, BesselI0MatchesTheLibrary) {
  // The ratio makes the tolerance relative, which is needed because I0 grows from 1 at 0 to about
  // 1e132 at 308, the largest argument the Kaiser cases above apply.
  for (double x : {0.0, 0.5, 1.0, 3.7, 10.0, 50.0, 150.0, 308.0})
    EXPECT_NEAR(BesselI0(x) / std::cyl_bessel_i(0.0, x), 1.0, 1e-13) << x;
}

TEST(WindowTest, TooShortVectorsAreLeftAlone) {
  std::vector<double> v = {5, 5};
  EXPECT_NE(WinHamming_64f_I(v.data(), 2), IPPS_OK);
  EXPECT_NE(WinBartlett_64f_I(v.data(), 2), IPPS_OK);
  // Both calls work on the same vector, so this one comparison shows that neither wrote to it.
  EXPECT_EQ(v, (std::vector<double>{5, 5}));
}
