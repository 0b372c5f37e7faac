// What moves in the filter's output, frame by frame: three ramps of one raised-cosine shape
// (5 ms of the stream) that take the output from one sound to another without a click.
//
//   wet    the filtered sound's share of the output: 0 is the dry sound (the input, delayed
//          where a long design delays the filtered sound), Length() the filtered sound. It
//          rises while Enabled is on and falls while it is off; a wait of some frames may
//          come before it rises (new engines still taking input).
//   fade   the cross-fade from the previous design's engines to the current ones, after a
//          wait of its own; moot (ended) once the output is the dry sound.
//   dry    the dry sound's move from one delay to another while it is heard (a design of
//          another length taken while disabled), after a wait.
//
// A value type without audio: the filter asks it for each block's gains and does the mixing.
// The gains of a stretch of frames do not depend on how the stream is cut into blocks.
#pragma once

#include <cstdint>
#include <vector>

class TTransitionPlan {
 public:
  // A new stream at `rate`: ramps of rate / 200 frames (at least one); the output starts as
  // the filtered sound (wet) or the dry sound, with nothing moving.
  void Start(uint32_t rate, bool wet);
  // Frames of one ramp.
  uint32_t Length() const { return FLength; }
  // The ramp's gain after `step` of its Length() frames: 0 at 0, 1 at Length().
  double Gain(uint32_t step) const { return FShape[step]; }

  // Nothing moves at all any more, or something does.
  bool IsRamping() const;
  // The output is the dry sound alone (the wet ramp stands at 0).
  bool IsDry() const { return FWetStep == 0; }
  // The filtered sound is heard in full: the wet ramp stands at Length(), no wait.
  bool IsWet() const { return FWetStep == FLength && FWetWait == 0; }
  // Whether any of the next block is the dry sound (or a mix with it).
  bool DryHeard(bool enabled) const { return !enabled || FWetWait > 0 || FWetStep < FLength; }
  // Sets the wet ramp at its end (the filtered sound) or at 0, with nothing moving.
  void SetWet(bool wet);
  // The wet ramp, standing at 0, rises only after `frames` more frames.
  void WaitBeforeWet(uint32_t frames) { FWetWait = frames; }
  void CancelWetWait() { FWetWait = 0; }

  // The cross-fade from the previous design: it starts after `wait` frames.
  void BeginFade(uint32_t wait);
  bool IsFading() const { return FFading; }
  // After a block: the fade has reached the new design, or is moot (the output is dry).
  bool FadeOver() const { return FFading && (FWetStep == 0 || (FFadeWait == 0 && FFadeStep == FLength)); }
  void EndFade() { FFading = false; }

  // The dry sound's move to a new delay: it starts after `wait` frames.
  void BeginDryFade(uint32_t wait);
  bool IsDryFading() const { return FDryFading; }
  uint32_t DryFadeWait() const { return FDryWait; }
  // The dry move's gain for the next frame (0 while it waits); the move ends by itself after
  // its last step.
  double NextDryGain();
  void EndDryFade() { FDryFading = false; }

  // Stops every ramp but the wet one where it stands (a stop of the stream).
  void Stop();

  // Plans the start of a block of `frames` frames: the count of frames at its start in
  // which something moves, whose gains WetGains() and FadeGains() then hold (a fade gain is
  // 1 while there is no fade). Past them the output stands still: the filtered sound of the
  // current design (IsWet) or the dry sound (IsDry).
  uint32_t PlanBlock(uint32_t frames, bool enabled);
  const std::vector<double>& WetGains() const { return FWetGains; }
  const std::vector<double>& FadeGains() const { return FFadeGains; }

 private:
  uint32_t FLength = 1;
  std::vector<double> FShape{0.0, 1.0};
  uint32_t FWetStep = 0;
  uint32_t FWetWait = 0;
  bool FFading = false;
  uint32_t FFadeStep = 0;
  uint32_t FFadeWait = 0;
  bool FDryFading = false;
  uint32_t FDryStep = 0;
  uint32_t FDryWait = 0;
  // The gains of the moving stretch of one block (kept to reuse their memory).
  std::vector<double> FWetGains;
  std::vector<double> FFadeGains;
};
