// Our own primitives against their definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "dsp/IPPSPrimitives.h"

using namespace ownipps;

TEST(FIRTest, OneSampleAtATimeIsTheDirectFormConvolution) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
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
      for (int k = 0; k < len && k <= static_cast<int>(n); ++k) {
        want += taps[k] * x[n - k];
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
  EXPECT_EQ(y, 1 + 10 * 2 + 100 * 3);
  FIROne_64f(0, &y, state);
  EXPECT_EQ(y, 0 + 10 * 1 + 100 * 2);
  FIRFree_64f(state);

  // Without a state nothing changes; without taps there is no state.
  y = 42;
  EXPECT_NE(FIROne_64f(1, &y, nullptr), IPPS_OK);
  EXPECT_EQ(y, 42);
  TIPPSFIRState64f* none = reinterpret_cast<TIPPSFIRState64f*>(1);
  EXPECT_NE(FIRInitAlloc_64f(&none, taps, 0, nullptr), IPPS_OK);
  EXPECT_EQ(none, nullptr);
}

TEST(VectorTest, CopyScaleAndDivide) {
  std::vector<double> v = {1, -2, 4}, d(3);
  Copy_64f(v.data(), d.data(), 3);
  EXPECT_EQ(d, v);
  MulC_64f_I(-1.0, d.data(), 3);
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
  for (const auto& c : {TCase{41, 20, false}, TCase{41, -20, false}, TCase{41, 15.4f, true}, TCase{41, 15.45f, false},
                        TCase{617, 1, true}, TCase{619, 1, false}}) {
    std::vector<double> v(c.Len, 3.0);
    const TIPPStatus st = WinKaiser_64f_I(v.data(), c.Len, c.Alpha);
    EXPECT_EQ(st == IPPS_OK, c.Applied) << c.Len << " " << c.Alpha;
    EXPECT_EQ(v == std::vector<double>(c.Len, 3.0), !c.Applied) << c.Len << " " << c.Alpha;
  }
}

TEST(WindowTest, BesselI0MatchesTheLibrary) {
  for (double x : {0.0, 0.5, 1.0, 3.7, 10.0, 50.0, 150.0, 308.0})
    EXPECT_NEAR(BesselI0(x) / std::cyl_bessel_i(0.0, x), 1.0, 1e-13) << x;
}

TEST(WindowTest, TooShortVectorsAreLeftAlone) {
  std::vector<double> v = {5, 5};
  EXPECT_NE(WinHamming_64f_I(v.data(), 2), IPPS_OK);
  EXPECT_NE(WinBartlett_64f_I(v.data(), 2), IPPS_OK);
  EXPECT_EQ(v, (std::vector<double>{5, 5}));
}
