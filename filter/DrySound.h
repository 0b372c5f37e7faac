// The dry sound: what is heard where the filtered sound is not (while disabled, and on the
// dry side of a ramp). It is the input delayed by Delay() frames, so that it lines up with
// the filtered sound of the design in use: 0 for the stored design (the input as it came),
// half the length for a long one. A change of that delay while the dry sound is heard (a
// design of another length taken while disabled) fades: the old delay's sound goes on until
// the ring holds enough input for the new one, then the plan's dry ramp moves to the new.
#pragma once

#include <cstdint>
#include <vector>

#include "filter/HistoryRing.h"
#include "filter/TransitionPlan.h"
#include "framework/ALAudioBuffer.h"

class TDrySound {
 public:
  uint32_t Delay() const { return FDelay; }
  // The delay the dry sound moves from while the plan's dry ramp runs.
  uint32_t FromDelay() const { return FFromDelay; }

  // Takes a new delay. Where the dry sound is heard, the change fades (the ring not yet
  // resized to `newRingFrames`); elsewhere it is taken at once.
  void ChangeDelay(uint32_t newDelay, uint32_t newRingFrames, bool heard, const THistoryRing& ring,
                   TTransitionPlan& plan);
  // Forgets every delay: the dry sound is the input again.
  void Clear();
  // The end of the stream came while the dry sound still waited for a longer delay and only
  // the input itself was heard: nothing is left to play, and nothing of it is played twice.
  void SettleAtEnd(TTransitionPlan& plan);

  // Before the block enters the ring: its dry sound into Bytes() (true), or false where the
  // dry sound is the block itself or is not heard in it. channels and bytes: the layout.
  bool Prepare(const TALAudioBuffer& block, uint32_t frames, bool heard, const THistoryRing& ring,
               TTransitionPlan& plan, int channels, int bytes);
  // The last prepared block's dry sound, frame for frame.
  const uint8_t* Bytes() const { return FBytes.data(); }

 private:
  uint32_t FDelay = 0;
  uint32_t FFromDelay = 0;
  // The input delayed by a longer old delay, taken from the ring at the change (a smaller
  // ring no longer holds it); FFromUsed frames of it are spent.
  std::vector<uint8_t> FFrom;
  uint32_t FFromUsed = 0;
  // This block's dry sound (kept to reuse its memory).
  std::vector<uint8_t> FBytes;
};
