// The plan of the filter's ramps on its own, without audio: the gains it gives frame by
// frame while Enabled switches, while a new design fades in and while the dry sound moves to
// a new delay.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "filter/TransitionPlan.h"

namespace {

constexpr uint32_t kRate = 44100;

// Every wet gain of a stretch of frames: the moving ones PlanBlock gives, then the level the
// output stands at for the rest of the block.
std::vector<double> WetOver(TTransitionPlan& plan, uint32_t frames, bool enabled) {
  const uint32_t moving = plan.PlanBlock(frames, enabled);
  std::vector<double> g(plan.WetGains().begin(), plan.WetGains().end());
  EXPECT_EQ(g.size(), moving);
  const double rest = plan.IsWet() ? 1.0 : 0.0;
  EXPECT_TRUE(moving == frames || plan.IsWet() || plan.IsDry()) << "the rest of a block stands still";
  g.resize(frames, rest);
  return g;
}

// The largest step between neighbouring gains (a jump would be a click).
double LargestStep(const std::vector<double>& g, double from) {
  double largest = 0, last = from;
  for (double v : g) {
    largest = std::max(largest, std::fabs(v - last));
    last = v;
  }
  return largest;
}

TEST(TransitionPlan, RampIsARaisedCosineOfFiveMilliseconds) {
  struct TCase {
    uint32_t Rate, Length;
  };
  for (const TCase c : {TCase{8000, 40}, TCase{22050, 110}, TCase{44100, 220}, TCase{48000, 240}, TCase{150, 1},
                        TCase{0, 1}}) {
    TTransitionPlan plan;
    plan.Start(c.Rate, true);
    const std::string what = "rate " + std::to_string(c.Rate);
    ASSERT_EQ(plan.Length(), c.Length) << what;
    EXPECT_EQ(plan.Gain(0), 0.0) << what;
    EXPECT_EQ(plan.Gain(c.Length), 1.0) << what;
    for (uint32_t i = 0; i < c.Length; ++i) {
      EXPECT_LE(plan.Gain(i), plan.Gain(i + 1)) << what << " step " << i;
      // Symmetric about the middle, so a fade out and a fade in sum to one.
      EXPECT_NEAR(plan.Gain(i) + plan.Gain(c.Length - i), 1.0, 1e-15) << what << " step " << i;
    }
  }
}

TEST(TransitionPlan, SwitchingEnabledRampsBetweenDryAndWet) {
  for (const bool startWet : {true, false}) {
    TTransitionPlan plan;
    plan.Start(kRate, startWet);
    const uint32_t L = plan.Length();
    EXPECT_FALSE(plan.IsRamping());
    EXPECT_EQ(plan.IsWet(), startWet);
    EXPECT_EQ(plan.IsDry(), !startWet);
    EXPECT_EQ(plan.PlanBlock(1000, startWet), 0u) << "nothing moves while the setting stays";

    // The switch: exactly one ramp of L frames, then the other sound.
    const std::vector<double> g = WetOver(plan, 1000, !startWet);
    for (uint32_t i = 0; i < L; ++i) EXPECT_EQ(g[i], plan.Gain(startWet ? L - 1 - i : i + 1)) << "frame " << i;
    for (uint32_t i = L; i < g.size(); ++i) ASSERT_EQ(g[i], startWet ? 0.0 : 1.0) << "frame " << i;
    EXPECT_EQ(plan.IsWet(), !startWet);
    EXPECT_FALSE(plan.IsRamping());
  }
}

TEST(TransitionPlan, SwitchBackMidRampTurnsWhereItIs) {
  TTransitionPlan plan;
  plan.Start(kRate, true);
  const uint32_t L = plan.Length();
  const std::vector<double> down = WetOver(plan, L / 3, false);
  ASSERT_TRUE(plan.IsRamping());
  const std::vector<double> up = WetOver(plan, 2 * L, true);
  const double step = plan.Gain(L / 2 + 1) - plan.Gain(L / 2);  // the steepest step of the shape
  EXPECT_LE(LargestStep(up, down.back()), step + 1e-12) << "no jump where the ramp turns";
  EXPECT_EQ(up.back(), 1.0);
  EXPECT_TRUE(plan.IsWet());
}

TEST(TransitionPlan, WetWaitsBeforeItRises) {
  TTransitionPlan plan;
  plan.Start(kRate, false);
  const uint32_t L = plan.Length();
  plan.WaitBeforeWet(30);
  EXPECT_TRUE(plan.IsRamping());
  EXPECT_TRUE(plan.DryHeard(true));
  const std::vector<double> g = WetOver(plan, 1000, true);
  for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(g[i], 0.0) << "frame " << i;
  EXPECT_GT(g[30], 0.0);
  EXPECT_EQ(g[30 + L - 1], 1.0);
  EXPECT_TRUE(plan.IsWet());
  EXPECT_FALSE(plan.DryHeard(true));
  EXPECT_TRUE(plan.DryHeard(false));
}

TEST(TransitionPlan, CrossFadeWaitsThenMovesToTheNewDesign) {
  TTransitionPlan plan;
  plan.Start(kRate, true);
  const uint32_t L = plan.Length();
  plan.BeginFade(10);
  EXPECT_TRUE(plan.IsRamping());
  EXPECT_FALSE(plan.FadeOver());
  const uint32_t moving = plan.PlanBlock(1000, true);
  ASSERT_EQ(moving, 10 + L) << "the fade's wait and its ramp move; the rest is the new design";
  for (uint32_t i = 0; i < moving; ++i) {
    EXPECT_EQ(plan.WetGains()[i], 1.0) << "the filtered sound stays in full, frame " << i;
    EXPECT_EQ(plan.FadeGains()[i], i < 10 ? 0.0 : plan.Gain(i - 9)) << "frame " << i;
  }
  EXPECT_TRUE(plan.FadeOver());
  plan.EndFade();
  EXPECT_FALSE(plan.IsRamping());
  EXPECT_EQ(plan.PlanBlock(1000, true), 0u);
}

TEST(TransitionPlan, CrossFadeIsMootOnceTheOutputIsDry) {
  TTransitionPlan plan;
  plan.Start(kRate, true);
  plan.BeginFade(1000);  // would wait longer than the switch takes
  const std::vector<double> g = WetOver(plan, 500, false);
  EXPECT_EQ(g.back(), 0.0);
  EXPECT_TRUE(plan.IsDry());
  EXPECT_TRUE(plan.FadeOver());
  for (double f : plan.FadeGains()) EXPECT_EQ(f, 0.0) << "the fade still waited";
}

TEST(TransitionPlan, DryFadeWaitsThenRisesToTheNewDelay) {
  struct TCase {
    uint32_t Wait;
  };
  for (const TCase c : {TCase{0}, TCase{7}, TCase{500}}) {
    TTransitionPlan plan;
    plan.Start(8000, false);
    const uint32_t L = plan.Length();
    plan.BeginDryFade(c.Wait);
    EXPECT_TRUE(plan.IsRamping());
    EXPECT_EQ(plan.DryFadeWait(), c.Wait);
    std::vector<double> g;
    while (plan.IsDryFading() && g.size() < 10000) g.push_back(plan.NextDryGain());
    ASSERT_EQ(g.size(), c.Wait + L) << "wait " << c.Wait;
    for (uint32_t i = 0; i < c.Wait; ++i) ASSERT_EQ(g[i], 0.0);
    for (uint32_t i = 0; i < L; ++i) EXPECT_EQ(g[c.Wait + i], plan.Gain(i + 1));
    EXPECT_FALSE(plan.IsRamping());
    EXPECT_EQ(plan.NextDryGain(), 1.0) << "after the move, the new delay's sound alone";
  }
}

TEST(TransitionPlan, StopEndsEveryRampButLeavesTheWetLevel) {
  TTransitionPlan plan;
  plan.Start(kRate, true);
  plan.BeginFade(5);
  plan.BeginDryFade(5);
  plan.Stop();
  EXPECT_FALSE(plan.IsFading());
  EXPECT_FALSE(plan.IsDryFading());
  EXPECT_FALSE(plan.IsRamping());
  EXPECT_TRUE(plan.IsWet());

  plan.SetWet(false);
  plan.WaitBeforeWet(20);
  plan.Stop();
  EXPECT_FALSE(plan.IsRamping());
  EXPECT_TRUE(plan.IsDry());
}

// The gains of a stretch of stream do not depend on the lengths of the blocks it comes in.
TEST(TransitionPlan, GainsDoNotDependOnHowTheStreamIsCut) {
  struct TStep {
    uint32_t Frames;
    bool Enabled;
  };
  const std::vector<TStep> script = {{100, true}, {150, false}, {60, true}, {400, true}, {90, false}, {300, true}};
  auto run = [&](uint32_t block) {
    TTransitionPlan plan;
    plan.Start(kRate, true);
    std::vector<double> all;
    bool waited = false;
    for (const TStep& s : script) {
      for (uint32_t done = 0; done < s.Frames; done += block) {
        if (!waited && s.Enabled && plan.IsDry()) {
          plan.WaitBeforeWet(25);  // as new engines do when filtering resumes
          waited = true;
        }
        const auto g = WetOver(plan, std::min(block, s.Frames - done), s.Enabled);
        all.insert(all.end(), g.begin(), g.end());
      }
    }
    return all;
  };
  const std::vector<double> one = run(1);
  for (const uint32_t block : {7u, 64u, 220u, 1152u}) EXPECT_EQ(run(block), one) << "blocks of " << block;
  EXPECT_LE(LargestStep(one, 1.0), 0.01) << "no jump anywhere";
}

}  // namespace
