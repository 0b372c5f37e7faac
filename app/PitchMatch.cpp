/*
 * Narrows a listener's answers down to one pitch per round and averages the rounds. TFinderSession
 * moves through the stages: TakePitch goes straight to the octave check, Compare goes through
 * TPitchHalving first, and ChooseOctave adds the match to FRounds once the check is done. A call
 * that does not fit the stage is ignored, except NextRound, which starts afresh from any stage and
 * drops an unfinished round.
 */
#include "app/PitchMatch.h"

#include <algorithm>
#include <cmath>

// ---- TPitchHalving ----

TPitchHalving::TPitchHalving(double start, double lowest, double highest)
    : FLowest(std::log2(lowest)), FHighest(std::log2(highest)), FCentre(std::log2(std::max(start, 1.0))) {
  Keep();
}

// The two pitches stay in range: the centre moves in from an end by half the distance.
void TPitchHalving::Keep() {
  const double half = FDistance / 2;
  // clamp needs its lower bound no higher than its upper one, which fails in a range narrower than
  // the distance; the middle is taken there.
  if (FHighest - FLowest <= FDistance)
    FCentre = (FLowest + FHighest) / 2;
  else
    FCentre = std::clamp(FCentre, FLowest + half, FHighest - half);
}

double TPitchHalving::A() const { return std::exp2(FCentre - FDistance / 2); }
double TPitchHalving::B() const { return std::exp2(FCentre + FDistance / 2); }
double TPitchHalving::Pitch() const { return std::exp2(FCentre); }

// The centre moves onto the chosen pitch: from 1000 Hz the choice is 707 or 1414, and B leads to
// 1189 or 1682. The distance falls below 1/24 after five answers, at 1/32.
void TPitchHalving::Choose(bool a) {
  if (Done()) return;
  FCentre += (a ? -1 : 1) * FDistance / 2;
  FDistance /= 2;
  ++FSteps;
  Keep();
}

// ---- TOctaveCheck ----

TOctaveCheck::TOctaveCheck(double match, double lowest, double highest, std::mt19937& random)
    : FMatch(match), FLowest(lowest), FHighest(highest), FRandom(random) {
  Offer();
}

void TOctaveCheck::Offer() {
  // A match of 400 Hz in 250 to 12000 offers 400 and 800 only, since 200 is out of range.
  FChoices = {FMatch};
  if (FMatch / 2 >= FLowest) FChoices.push_back(FMatch / 2);
  if (FMatch * 2 <= FHighest) FChoices.push_back(FMatch * 2);
  std::shuffle(FChoices.begin(), FChoices.end(), FRandom);
  ++FChecks;
}

size_t TOctaveCheck::MatchIndex() const {
  return static_cast<size_t>(std::find(FChoices.begin(), FChoices.end(), FMatch) - FChoices.begin());
}

void TOctaveCheck::Choose(size_t index) {
  if (FDone || index >= FChoices.size()) return;
  const double chosen = FChoices[index];
  // The constructor's offer is check 1, so the sixth answer is final whatever it is.
  if (chosen == FMatch || FChecks >= MostChecks) {
    FMatch = chosen;
    FDone = true;
    return;
  }
  // Another octave: that is the match now, and it is checked in its turn.
  FMatch = chosen;
  Offer();
}

// ---- TMatchRounds ----

double TMatchRounds::Mean() const {
  if (FMatches.empty()) return 0;
  double sum = 0;
  // Averaged in octaves: 1000 and 4000 Hz give 2000, not 2500.
  for (double m : FMatches) sum += std::log2(m);
  return std::exp2(sum / double(FMatches.size()));
}

double TMatchRounds::SpreadOctaves() const {
  if (FMatches.size() < 2) return 0;
  const auto [lo, hi] = std::minmax_element(FMatches.begin(), FMatches.end());
  return std::log2(*hi / *lo);
}

// ---- TFinderSession ----

TFinderSession::TFinderSession(uint32_t seed) : FRandom(seed) { NextRound(); }

void TFinderSession::NextRound() {
  // Anywhere from 500 Hz to 8 kHz, evenly on the octave scale.
  std::uniform_real_distribution<double> octave(std::log2(500.0), std::log2(8000.0));
  FStartPitch = std::exp2(octave(FRandom));
  // Halving and Check must not be read until Compare and StartCheck fill these again.
  FHalving.reset();
  FCheck.reset();
  FStage = TFinderStage::fsPitch;
}

void TFinderSession::TakePitch(double hz) {
  if (FStage != TFinderStage::fsPitch) return;
  StartCheck(std::clamp(hz, LowestPitch, HighestPitch));
}

void TFinderSession::Compare(double hz) {
  if (FStage != TFinderStage::fsPitch) return;
  FHalving.emplace(std::clamp(hz, LowestPitch, HighestPitch), LowestPitch, HighestPitch);
  FStage = TFinderStage::fsCompare;
}

void TFinderSession::Answer(bool a) {
  if (FStage != TFinderStage::fsCompare) return;
  FHalving->Choose(a);
  if (FHalving->Done()) StartCheck(FHalving->Pitch());
}

void TFinderSession::TakeEstimate() {
  if (FStage == TFinderStage::fsCompare) StartCheck(FHalving->Pitch());
}

void TFinderSession::StartCheck(double match) {
  FCheck.emplace(match, LowestPitch, HighestPitch, FRandom);
  FStage = TFinderStage::fsOctave;
}

void TFinderSession::ChooseOctave(size_t index) {
  if (FStage != TFinderStage::fsOctave) return;
  FCheck->Choose(index);
  if (!FCheck->Done()) return;
  FRounds.Add(FCheck->Match());
  FStage = TFinderStage::fsRoundDone;
}
