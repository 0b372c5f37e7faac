// The pitch finder's logic, without widgets: how a listener's answers lead to a matched pitch.
//
// A round starts from a pitch the listener sets by ear (a slider and keys). From there the
// A-or-B step offers two pitches an octave apart around it and keeps the one the listener
// finds closer, halving the distance each time until it is below 1/24 octave. Then the
// octave check plays the match, an octave below and an octave above, in random order; a
// choice other than the match becomes the match and is checked again (the commonest error in
// matching is an octave). A round ends with its match; after at least three rounds the pitch
// is the matches' geometric mean, and their spread (highest over lowest, in octaves) says
// how well they agree.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

// The A-or-B step.
class TPitchHalving {
 public:
  static constexpr double FirstOctaves = 1;
  static constexpr double LastOctaves = 1.0 / 24;

  // Starts an octave around `start` (Hz), kept within lowest..highest.
  TPitchHalving(double start, double lowest, double highest);

  bool Done() const { return FDistance < LastOctaves; }
  // The two pitches offered now (Hz): A the lower one, B the higher.
  double A() const;
  double B() const;
  // Their distance in octaves.
  double Distance() const { return FDistance; }
  // The listener's answer: A (true) or B (false) is closer.
  void Choose(bool a);
  int Steps() const { return FSteps; }
  // The pitch found so far (Hz): the last one chosen.
  double Pitch() const;

 private:
  void Keep();
  double FLowest, FHighest;
  double FCentre;  // log2 Hz
  double FDistance = FirstOctaves;
  int FSteps = 0;
};

// The octave check of a match.
class TOctaveCheck {
 public:
  // A listener who keeps choosing another octave is taken at their word after this many checks.
  static constexpr int MostChecks = 6;

  TOctaveCheck(double match, double lowest, double highest, std::mt19937& random);

  // The pitches to play (Hz), in the order played: the match and the octaves that lie in range.
  const std::vector<double>& Choices() const { return FChoices; }
  // Which of the choices is the match.
  size_t MatchIndex() const;
  void Choose(size_t index);
  bool Done() const { return FDone; }
  double Match() const { return FMatch; }
  // Checks played so far (a changed match is checked again).
  int Checks() const { return FChecks; }

 private:
  void Offer();
  double FMatch, FLowest, FHighest;
  std::mt19937& FRandom;
  std::vector<double> FChoices;
  int FChecks = 0;
  bool FDone = false;
};

// The matches of the rounds.
class TMatchRounds {
 public:
  static constexpr int RoundsWanted = 3;
  static constexpr double WideSpreadOctaves = 0.5;

  void Add(double pitch) { FMatches.push_back(pitch); }
  void Clear() { FMatches.clear(); }
  const std::vector<double>& Matches() const { return FMatches; }
  int Count() const { return static_cast<int>(FMatches.size()); }
  bool Enough() const { return Count() >= RoundsWanted; }
  // The geometric mean (Hz); 0 without matches.
  double Mean() const;
  // log2(highest / lowest); 0 with fewer than two matches.
  double SpreadOctaves() const;
  bool SpreadTooWide() const { return SpreadOctaves() > WideSpreadOctaves; }

 private:
  std::vector<double> FMatches;
};

enum class TFinderStage { fsPitch, fsCompare, fsOctave, fsRoundDone };

// One sitting of the finder: rounds of pitch, A or B, octave check.
class TFinderSession {
 public:
  static constexpr double LowestPitch = 250;
  static constexpr double HighestPitch = 12000;

  explicit TFinderSession(uint32_t seed);
  // The octave check draws on the session's random numbers.
  TFinderSession(const TFinderSession&) = delete;
  TFinderSession& operator=(const TFinderSession&) = delete;

  TFinderStage Stage() const { return FStage; }
  // The round under way, from 1.
  int Round() const { return FRounds.Count() + (FStage == TFinderStage::fsRoundDone ? 0 : 1); }
  // Where the pitch of this round starts (Hz): a new place each round, so that a round does
  // not just repeat the last one.
  double StartPitch() const { return FStartPitch; }

  // The pitch stage: the pitch set by ear becomes the round's match (the octave check
  // follows), or the A-or-B step starts around it.
  void TakePitch(double hz);
  void Compare(double hz);
  // The A-or-B step.
  const TPitchHalving& Halving() const { return *FHalving; }
  void Answer(bool a);
  // Takes the pitch found so far without halving further.
  void TakeEstimate();
  // The octave check.
  const TOctaveCheck& Check() const { return *FCheck; }
  void ChooseOctave(size_t index);

  const TMatchRounds& Rounds() const { return FRounds; }
  // After a round: another one starts at the pitch stage.
  void NextRound();

 private:
  void StartCheck(double match);
  std::mt19937 FRandom;
  TFinderStage FStage = TFinderStage::fsPitch;
  double FStartPitch = 0;
  std::optional<TPitchHalving> FHalving;
  std::optional<TOctaveCheck> FCheck;
  TMatchRounds FRounds;
};
