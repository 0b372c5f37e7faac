#include "filter/DrySound.h"

#include <algorithm>
#include <cstring>

#include "filter/SampleCodecs.h"

void TDrySound::ChangeDelay(uint32_t newDelay, uint32_t newRingFrames, bool heard, const THistoryRing& ring,
                            TTransitionPlan& plan) {
  if (newDelay != FDelay && heard) {
    FFromDelay = FDelay;
    FFromUsed = 0;
    FFrom.clear();
    const uint32_t b = ring.Frames();
    // The new delay's sound is known input once it reaches back no further than the input
    // that the ring keeps (after it is resized); until then the old delay's sound goes on.
    const uint32_t known = std::min({ring.Known(), b, newRingFrames});
    const uint32_t wait = newDelay > known ? newDelay - known : 0;
    plan.BeginDryFade(wait);
    // The old sound is the input itself (or more than the ring holds: none, the new at once).
    if (FFromDelay != 0 && FFromDelay <= b) {
      // The old delay's sound for the wait and the ramp, while the ring still holds it (all
      // of it when the delay is longer than the ramp, as a long design's is).
      const size_t align = ring.Buffer()->BlockAlign();
      const uint32_t frames = std::min(FFromDelay, wait + plan.Length());
      FFrom.resize(static_cast<size_t>(frames) * align);
      ring.CopyDelayed(nullptr, align, 0, frames, FFromDelay, FFrom.data());
    }
  }
  FDelay = newDelay;
}

void TDrySound::Clear() {
  FDelay = 0;
  FFrom.clear();
}

void TDrySound::SettleAtEnd(TTransitionPlan& plan) {
  if (plan.IsDryFading() && plan.DryFadeWait() > 0 && FFromDelay == 0) {
    plan.EndDryFade();
    FDelay = 0;
  }
}

bool TDrySound::Prepare(const TALAudioBuffer& block, uint32_t frames, bool heard, const THistoryRing& ring,
                        TTransitionPlan& plan, int channels, int bytes) {
  if (FDelay == 0 && !plan.IsDryFading()) return false;
  if (!heard) {
    // Only the filtered sound is heard: a change of the dry sound's delay is moot.
    plan.EndDryFade();
    FFrom.clear();
    return false;
  }
  const size_t align = block.BlockAlign();
  FBytes.resize(static_cast<size_t>(frames) * align);
  ring.CopyDelayed(block.Data(), align, 0, frames, FDelay, FBytes.data());
  const uint32_t held = static_cast<uint32_t>(FFrom.size() / align);
  for (uint32_t i = 0; i < frames && plan.IsDryFading(); ++i) {
    const double g = plan.NextDryGain();
    // The old delay's sound: the input itself, or what the ring held of it (past that, which
    // only a delay shorter than the ramp would reach, the new sound).
    const uint8_t* old = FFromDelay == 0   ? block.Data() + static_cast<size_t>(i) * align
                         : FFromUsed < held ? FFrom.data() + static_cast<size_t>(FFromUsed++) * align
                                            : nullptr;
    uint8_t* to = FBytes.data() + static_cast<size_t>(i) * align;
    if (old && g == 0) {
      std::memcpy(to, old, align);
    } else if (old && g < 1) {
      samplecodec::WithCodec(bytes, [&](auto codec) { samplecodec::MixSamplesInto<decltype(codec)>(to, old, channels, g); });
    }
    if (!plan.IsDryFading()) FFrom.clear();
  }
  return true;
}
