// The filter's per-sample work over interleaved integer PCM: every channel through its
// engine, and the ramped frames at the start of a block, where the output mixes the dry
// sound, the previous design and the current one. Samples are read and written with the
// container's codec (filter/SampleCodecs.h); a result that is not a number counts as the input.
#pragma once

#include <cstdint>

#include "filter/FilterEngine.h"

struct TSampleLayout {
  int Channels = 0;
  int Bytes = 0;  // per sample: 1 to 4
};

// `frames` frames at data, each channel through its engine, in place. A channel without an
// engine goes through the conversion unchanged (y = x).
void FilterFrames(uint8_t* data, uint32_t frames, TSampleLayout layout, const TFilterEngines& engines);

// What a ramped stretch of frames mixes, per frame i:
//   out = (1 - Wet[i]) d + Wet[i] ((1 - Fade[i]) previous + Fade[i] current)
// with current and previous the outputs of the two designs' engines (no previous: current
// alone) and d the dry sound: frame i of Dry (the block's layout), or the input where Dry is
// nullptr. Both designs' engines take every frame. A frame whose wet gain is 0 gets the dry
// sound's bytes, so it passes exactly.
struct TMixSources {
  const TFilterEngines* Current = nullptr;
  const TFilterEngines* Previous = nullptr;
  const uint8_t* Dry = nullptr;
  const double* Wet = nullptr;
  const double* Fade = nullptr;
};
void MixFrames(uint8_t* data, uint32_t frames, TSampleLayout layout, const TMixSources& sources);
