// The pitch finder's logic against simulated listeners: the A-or-B step finds a listener's
// pitch to within 1/24 octave from anywhere within an octave of it, the octave check puts a
// match an octave off right, and the rounds give the geometric mean and the spread. Then the
// table from a pitch and a width to the sliders and the filter, with its limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "app/BandChoice.h"
#include "app/PitchMatch.h"

namespace {

double OctavesBetween(double a, double b) { return std::abs(std::log2(a / b)); }

// A listener with a pitch in mind. A perfect one always hears which of two pitches is closer
// (on the octave scale); a real one is less sure the closer the two are to being equally far,
// with a spread of `sigma` octaves in telling distances apart. Both know their pitch's octave
// once they hear it beside the octaves around it.
struct TListener {
  double Pitch;
  double Sigma = 0;
  std::mt19937 Random{7};
  bool ChoosesA(double a, double b) {
    const double da = OctavesBetween(a, Pitch), db = OctavesBetween(b, Pitch);
    if (Sigma == 0) return da < db;
    std::normal_distribution<double> noise(0, Sigma);
    return da + noise(Random) < db + noise(Random);
  }
  size_t Octave(const std::vector<double>& choices) const {
    size_t best = 0;
    for (size_t i = 1; i < choices.size(); ++i)
      if (OctavesBetween(choices[i], Pitch) < OctavesBetween(choices[best], Pitch)) best = i;
    return best;
  }
};

// One round with a listener who sets the slider `offset` octaves off their pitch.
double PlayRound(TFinderSession& s, TListener& l, double offset, int* steps = nullptr) {
  s.Compare(l.Pitch * std::exp2(offset));
  EXPECT_EQ(s.Stage(), TFinderStage::fsCompare);
  while (s.Stage() == TFinderStage::fsCompare) {
    if (steps) *steps = s.Halving().Steps() + 1;
    s.Answer(l.ChoosesA(s.Halving().A(), s.Halving().B()));
  }
  while (s.Stage() == TFinderStage::fsOctave) s.ChooseOctave(l.Octave(s.Check().Choices()));
  EXPECT_EQ(s.Stage(), TFinderStage::fsRoundDone);
  return s.Rounds().Matches().back();
}

TEST(PitchHalving, HalvesFromAnOctaveToBelowATwentyFourth) {
  TPitchHalving h(4000, 250, 12000);
  std::vector<double> distances;
  while (!h.Done()) {
    distances.push_back(h.Distance());
    EXPECT_NEAR(std::log2(h.B() / h.A()), h.Distance(), 1e-12);
    EXPECT_NEAR(std::sqrt(h.A() * h.B()), h.Pitch(), 1e-9) << "A and B lie either side of the pitch";
    h.Choose(true);
  }
  EXPECT_EQ(distances, (std::vector<double>{1, 0.5, 0.25, 0.125, 0.0625}));
  EXPECT_EQ(h.Steps(), 5);
  // A and B never leave the range: at its ends the pair moves in.
  TPitchHalving low(260, 250, 12000);
  EXPECT_GE(low.A(), 250 - 1e-9);
  TPitchHalving high(11800, 250, 12000);
  EXPECT_LE(high.B(), 12000 + 1e-9);
}

// Every pitch of the range, from every start within an octave of it.
TEST(PitchHalving, APerfectListenerIsFoundWithinATwentyFourthOfAnOctave) {
  double worst = 0;
  int rounds = 0, mostSteps = 0;
  for (double pitch = 250; pitch <= 12000; pitch *= std::exp2(1.0 / 7)) {
    for (double offset = -0.95; offset <= 0.95; offset += 0.1) {
      TFinderSession s(static_cast<uint32_t>(pitch));
      TListener l{pitch};
      int steps = 0;
      const double match = PlayRound(s, l, offset, &steps);
      worst = std::max(worst, OctavesBetween(match, pitch));
      mostSteps = std::max(mostSteps, steps);
      ++rounds;
    }
  }
  std::printf("perfect listener: %d rounds, at most %d A-or-B steps, worst error %.4f octave (1/24 = %.4f)\n", rounds,
              mostSteps, worst, 1.0 / 24);
  EXPECT_LE(worst, 1.0 / 24);
  EXPECT_EQ(mostSteps, 5);
}

// A listener unsure of small differences still ends near their pitch most of the time.
TEST(PitchHalving, AnUnsureListenerEndsNearTheirPitch) {
  int within24 = 0, within12 = 0, rounds = 0;
  double sum = 0;
  std::mt19937 starts(3);
  std::uniform_real_distribution<double> offset(-0.9, 0.9), where(std::log2(300.0), std::log2(11000.0));
  for (int i = 0; i < 400; ++i) {
    const double pitch = std::exp2(where(starts));
    TFinderSession s(static_cast<uint32_t>(i));
    TListener l{pitch, 0.02};
    l.Random.seed(static_cast<uint32_t>(i) + 100);
    const double err = OctavesBetween(PlayRound(s, l, offset(starts)), pitch);
    sum += err;
    within24 += err <= 1.0 / 24;
    within12 += err <= 1.0 / 12;
    ++rounds;
  }
  std::printf("unsure listener (0.02 octave): mean error %.4f octave, %.0f%% within 1/24, %.0f%% within 1/12\n",
              sum / rounds, 100.0 * within24 / rounds, 100.0 * within12 / rounds);
  EXPECT_LT(sum / rounds, 1.0 / 24);
  EXPECT_GE(within12, rounds * 9 / 10);
}

TEST(OctaveCheck, AMatchAnOctaveOffIsPutRight) {
  for (double factor : {0.5, 2.0, 0.25}) {
    SCOPED_TRACE(factor);
    TFinderSession s(11);
    TListener l{3000};
    // The listener matched the wrong octave by ear and kept to it in the A-or-B step.
    s.TakePitch(3000 * factor);
    ASSERT_EQ(s.Stage(), TFinderStage::fsOctave);
    int checks = 0;
    while (s.Stage() == TFinderStage::fsOctave) {
      const auto& choices = s.Check().Choices();
      EXPECT_TRUE(std::find(choices.begin(), choices.end(), s.Check().Match()) != choices.end());
      ++checks;
      s.ChooseOctave(l.Octave(choices));
    }
    EXPECT_DOUBLE_EQ(s.Rounds().Matches().back(), 3000);
    // Each wrong octave costs one more check.
    EXPECT_EQ(checks, factor == 0.25 ? 3 : 2);
  }
}

TEST(OctaveCheck, PlaysTheOctavesInRandomOrderAndOnlyInRange) {
  std::mt19937 random(5);
  int matchFirst = 0, matchLast = 0;
  for (int i = 0; i < 60; ++i) {
    TOctaveCheck c(2000, 250, 12000, random);
    ASSERT_EQ(c.Choices().size(), 3u);
    std::vector<double> sorted = c.Choices();
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<double>{1000, 2000, 4000}));
    matchFirst += c.MatchIndex() == 0;
    matchLast += c.MatchIndex() == 2;
  }
  EXPECT_GT(matchFirst, 5);
  EXPECT_GT(matchLast, 5);
  // At the ends of the range the octave outside it is left out.
  TOctaveCheck top(9000, 250, 12000, random);
  EXPECT_EQ(top.Choices().size(), 2u);
  TOctaveCheck bottom(300, 250, 12000, random);
  EXPECT_EQ(bottom.Choices().size(), 2u);
  // The match chosen again ends the check.
  TOctaveCheck c(2000, 250, 12000, random);
  c.Choose(c.MatchIndex());
  EXPECT_TRUE(c.Done());
  EXPECT_EQ(c.Match(), 2000);
  // A listener who always takes another octave is taken at their word in the end.
  TOctaveCheck restless(2000, 250, 12000, random);
  while (!restless.Done()) restless.Choose((restless.MatchIndex() + 1) % restless.Choices().size());
  EXPECT_EQ(restless.Checks(), TOctaveCheck::MostChecks);
}

TEST(MatchRounds, GeometricMeanAndSpread) {
  TMatchRounds r;
  EXPECT_EQ(r.Mean(), 0);
  EXPECT_EQ(r.SpreadOctaves(), 0);
  r.Add(4000);
  EXPECT_EQ(r.Mean(), 4000);
  EXPECT_EQ(r.SpreadOctaves(), 0);
  r.Add(5000);
  r.Add(4500);
  EXPECT_NEAR(r.Mean(), std::cbrt(4000.0 * 5000 * 4500), 1e-6);
  EXPECT_NEAR(r.SpreadOctaves(), std::log2(5000.0 / 4000), 1e-12);
  EXPECT_TRUE(r.Enough());
  EXPECT_FALSE(r.SpreadTooWide());
  r.Add(7000);  // more than half an octave above 4000
  EXPECT_TRUE(r.SpreadTooWide());
}

// Three rounds of a listener who sets the slider a little differently each time.
TEST(FinderSession, RoundsOfOneListenerAgree) {
  TFinderSession s(21);
  TListener l{6300, 0.01};
  std::vector<double> starts;
  const double offsets[] = {0.4, -0.3, 0.7};
  for (double o : offsets) {
    starts.push_back(s.StartPitch());
    EXPECT_EQ(s.Round(), s.Rounds().Count() + 1);
    PlayRound(s, l, o);
    s.NextRound();
  }
  EXPECT_EQ(s.Rounds().Count(), 3);
  EXPECT_TRUE(s.Rounds().Enough());
  EXPECT_LE(OctavesBetween(s.Rounds().Mean(), 6300), 1.0 / 24);
  EXPECT_LE(s.Rounds().SpreadOctaves(), 0.5);
  // Each round starts somewhere else, from 500 Hz to 8 kHz.
  EXPECT_NE(starts[0], starts[1]);
  for (double p : starts) {
    EXPECT_GE(p, 500);
    EXPECT_LE(p, 8000);
  }
  // Taking the estimate early ends the A-or-B step there.
  s.Compare(2000);
  s.Answer(false);
  s.TakeEstimate();
  EXPECT_EQ(s.Stage(), TFinderStage::fsOctave);
  EXPECT_NEAR(s.Check().Match(), 2000 * std::sqrt(2.0), 1e-9);
}

// ---- the band table ----

TEST(BandChoice, PitchTimesWidthToSlidersAndFilter) {
  struct Row {
    double pitch, width;
    int lower, upper;
    bool limited;
  };
  const Row rows[] = {
      {4000, 1, 2828, 5657, false},      {4000, 0.5, 3364, 4757, false},   {4000, 0.25, 3668, 4362, false},
      {1000, 1, 707, 1414, false},       {250, 1, 177, 354, false},         {250, 0.25, 229, 273, false},
      {8000, 1, 5657, 11314, false},     {10000, 1, 7071, 14142, false},    {12000, 1, 8485, 15000, true},
      {12000, 0.5, 10091, 14270, false}, {12000, 0.25, 11004, 13086, false}, {11000, 1, 7778, 15000, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.pitch) + " Hz, " + WidthName(r.width));
    const TBandChoice c = BandAround(r.pitch, r.width);
    EXPECT_EQ(c.LowerPosition, r.lower);
    EXPECT_EQ(c.UpperPosition, r.upper);
    EXPECT_EQ(c.Limited, r.limited);
    EXPECT_EQ(c.FilterLow, r.lower);
    EXPECT_EQ(c.FilterHigh, r.upper);
    // Centred on the octave scale.
    EXPECT_NEAR(std::sqrt(c.WantedLow * c.WantedHigh), r.pitch, 1e-9);
    EXPECT_NEAR(std::log2(c.WantedHigh / c.WantedLow), r.width, 1e-12);
  }
  EXPECT_EQ(WidthName(BandWidths[0]), "1 octave");
  EXPECT_EQ(WidthName(0.5), "1/2 octave");
  EXPECT_EQ(WidthName(0.25), "1/4 octave");
}

TEST(BandChoice, TypedEdgesAndTheirLimits) {
  struct Row {
    double low, high;
    bool ok;
    int lower, upper;
    bool limited;
  };
  const Row rows[] = {
      {3000, 6000, true, 3000, 6000, false},  {2999.6, 6000.4, true, 3000, 6000, false},
      {10, 500, true, 20, 500, true},         {50, 80, true, 50, 100, true},
      {9000, 20000, true, 9000, 15000, true}, {6000, 3000, false, 0, 0, false},
      {3000, 3000, false, 0, 0, false},       {0, 3000, false, 0, 0, false},
      {15000, 16000, false, 0, 0, false},     {NAN, 3000, false, 0, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.low) + " to " + std::to_string(r.high));
    const auto c = BandBetween(r.low, r.high);
    ASSERT_EQ(c.has_value(), r.ok);
    if (!c) continue;
    EXPECT_EQ(c->LowerPosition, r.lower);
    EXPECT_EQ(c->UpperPosition, r.upper);
    EXPECT_EQ(c->Limited, r.limited);
  }
  // Other slider ranges are kept to as well.
  const TSliderRanges narrow{100, 5000, 200, 5000};
  const auto c = BandAround(4000, 1, narrow);
  EXPECT_EQ(c.UpperPosition, 5000);
  EXPECT_TRUE(c.Limited);
}

}  // namespace
