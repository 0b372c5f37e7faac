/*
 * Steps the gain ramps one frame at a time through one shared table, which Start builds for the
 * stream's rate. PlanBlock advances the wet and fade ramps together and stops at the first frame
 * where neither moves; the dry move runs apart from them, one frame for each call of NextDryGain.
 */
#include "filter/TransitionPlan.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kPi = 3.141592653589793238462643383279502884;
}  // namespace

void TTransitionPlan::Start(uint32_t rate, bool wet) {
  // At a rate of 48000 a ramp is 240 frames; the minimum of 1 keeps the division by the length
  // valid.
  FLength = std::max<uint32_t>(1, rate / 200);
  FShape.resize(FLength + 1);
  for (uint32_t i = 0; i <= FLength; ++i) FShape[i] = 0.5 - 0.5 * std::cos(kPi * i / FLength);
  FShape.front() = 0.0;
  FShape.back() = 1.0;
  SetWet(wet);
}

bool TTransitionPlan::IsRamping() const {
  return FFading || FDryFading || FWetWait > 0 || (FWetStep > 0 && FWetStep < FLength);
}

void TTransitionPlan::SetWet(bool wet) {
  FWetStep = wet ? FLength : 0;
  FWetWait = 0;
}

void TTransitionPlan::BeginFade(uint32_t wait) {
  FFading = true;
  FFadeStep = 0;
  FFadeWait = wait;
}

void TTransitionPlan::BeginDryFade(uint32_t wait) {
  FDryFading = true;
  FDryStep = 0;
  FDryWait = wait;
}

double TTransitionPlan::NextDryGain() {
  if (!FDryFading) return 1.0;
  if (FDryWait > 0) {
    --FDryWait;
    return 0.0;
  }
  // Stepping before reading makes the first gain already above 0 and the last exactly 1.
  const double g = FShape[++FDryStep];
  if (FDryStep >= FLength) FDryFading = false;
  return g;
}

void TTransitionPlan::Stop() {
  FFading = false;
  FFadeWait = 0;
  FWetWait = 0;
  FDryFading = false;
}

uint32_t TTransitionPlan::PlanBlock(uint32_t frames, bool enabled) {
  FWetGains.clear();
  FFadeGains.clear();
  const uint32_t full = FLength;
  for (uint32_t i = 0; i < frames; ++i) {
    // Nothing moves once the output is the plain input (a fade is then moot), or once it is
    // the filtered sound of the current design.
    if (!enabled ? FWetStep == 0 : FWetWait == 0 && FWetStep == full && (!FFading || (FFadeWait == 0 && FFadeStep == full)))
      break;
    // This cannot go below 0, since the check above leaves the loop there.
    if (!enabled)
      --FWetStep;
    else if (FWetWait > 0)
      --FWetWait;
    else if (FWetStep < full)
      ++FWetStep;
    // The fade counts on even while the wet ramp waits or falls.
    if (FFading) {
      if (FFadeWait > 0)
        --FFadeWait;
      else if (FFadeStep < full)
        ++FFadeStep;
    }
    FWetGains.push_back(FShape[FWetStep]);
    FFadeGains.push_back(FFading ? FShape[FFadeStep] : 1.0);
  }
  return static_cast<uint32_t>(FWetGains.size());
}
