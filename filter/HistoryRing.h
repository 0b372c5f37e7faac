// The filter's memory of recent input: the last frames of the stream in its own container, a
// ring written at Fill() (so the oldest frame sits there). New engines continue from it
// (they need the last NumTaps - 1 frames), and the dry sound of a long design, which lags
// the input, is read from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/ALAudioBuffer.h"
#include "framework/StreamFormat.h"

class THistoryRing {
 public:
  // A silent ring of `frames` frames in the stream's container, or, for a format the audio
  // blocks cannot hold, in one made from the valid bits; no ring where neither can be made.
  // The silence stands for the quiet before the stream, so all of it counts as known input.
  void Create(const TWaveFormatExtensible& format, uint32_t frames);
  // The ring itself (nullptr where there is none), and where it is written next.
  const TALAudioBufferPtr& Buffer() const { return FBuffer; }
  int32_t Fill() const { return FFill; }
  uint32_t Frames() const { return FBuffer ? FBuffer->SampleCount() : 0; }
  // Frames that are not known input (after the ring grew): engines primed from the ring need
  // that many more frames of the stream before their output is exact.
  uint32_t Shortfall() const;
  // How many of the newest frames are known input (or the silence before the stream).
  uint32_t Known() const { return FKnown; }

  // Appends a block (of the ring's layout; another is ignored).
  void Record(const TALAudioBuffer& block);
  // Keeps the newest frames in a ring of another length; frames it gains are silence that
  // does not count as known input.
  void Resize(uint32_t frames);

  // Frames [first, first + count) of the input delayed by `delay` frames, into out: frame n
  // is the ring's frame `delay - n` back from its newest while n < delay, else frame
  // n - delay of `block` (the frames that follow the ring; only read where needed). A delay
  // longer than the ring gives the input as it came.
  void CopyDelayed(const uint8_t* block, size_t blockAlign, uint32_t first, uint32_t count, uint32_t delay,
                   uint8_t* out) const;
  // One channel of the ring as doubles, oldest first (Frames() values); `bytes` is the
  // container's sample size (1 to 4).
  void ReadChannel(int channel, int bytes, std::vector<double>& out) const;

 private:
  TALAudioBufferPtr FBuffer;
  int32_t FFill = 0;
  uint32_t FKnown = 0;
};
