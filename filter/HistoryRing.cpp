/*
 * Keeps the newest frames of a stream in a circular audio buffer and reads them back in time
 * order. Recording moves the write position, where the oldest frame also sits, and raises the
 * count of known frames up to the ring's length; resizing lays the frames out afresh from position
 * 0. Both readers find their frames from that position, so a delayed block has to be read before
 * the same block is recorded.
 */
#include "filter/HistoryRing.h"

#include <algorithm>
#include <cstring>

#include "filter/SampleCodecs.h"
#include "framework/SLExceptions.h"

void THistoryRing::Create(const TWaveFormatExtensible& format, uint32_t frames) {
  const TWaveFormatEx& f = format.Format;
  FBuffer.reset();
  try {
    FBuffer = TALAudioBuffer::Create(format, frames);
  } catch (const ESLException&) {
    try {
      FBuffer = TALAudioBuffer::Create(f.nSamplesPerSec, format.wValidBitsPerSample, f.nChannels, frames,
                                       format.dwChannelMask);
    } catch (const ESLException&) {
    }
  }
  if (FBuffer) FBuffer->Silence();
  FFill = 0;
  FKnown = frames;
}

uint32_t THistoryRing::Shortfall() const {
  if (!FBuffer) return 0;
  // A full ring of 100 frames grown to 150 has 100 known, so the shortfall is 50 until recording
  // makes it up.
  return FBuffer->SampleCount() - std::min(FKnown, FBuffer->SampleCount());
}

void THistoryRing::Record(const TALAudioBuffer& block) {
  if (!FBuffer || block.BlockAlign() != FBuffer->BlockAlign()) return;
  const int64_t s = block.SampleCount();
  const int64_t b = FBuffer->SampleCount();
  const int64_t f = FFill;
  if (s > b) {
    block.CopyTo(*FBuffer, 0, static_cast<uint32_t>(s - b), static_cast<uint32_t>(b));
    // The position rests at b, not 0: readers take it modulo b, and the next block's first copy
    // below then has no frames, so all of it goes to the start.
    FFill = static_cast<int32_t>(b);
  } else if (s + f > b) {
    // With b = 10, f = 8 and s = 5, two frames go to 8 and 9, three to the start, and the position
    // becomes 3.
    block.CopyTo(*FBuffer, static_cast<uint32_t>(f), 0, static_cast<uint32_t>(b - f));
    block.CopyTo(*FBuffer, 0, static_cast<uint32_t>(b - f), static_cast<uint32_t>(s - (b - f)));
    FFill = static_cast<int32_t>(s + f - b);
  } else {
    block.CopyTo(*FBuffer, static_cast<uint32_t>(f), 0, static_cast<uint32_t>(s));
    FFill = static_cast<int32_t>(f + s);
  }
  FKnown = static_cast<uint32_t>(std::min<int64_t>(b, FKnown + s));
}

void THistoryRing::Resize(uint32_t frames) {
  if (!FBuffer || FBuffer->SampleCount() == frames) return;
  const uint32_t b = FBuffer->SampleCount();
  auto resized = TALAudioBuffer::Create(FBuffer->Format(), frames);
  resized->Silence();
  // The newest frames stay, oldest first, at the end; the ring then starts at 0.
  const uint32_t keep = std::min(b, frames);
  const uint32_t oldest = b > 0 ? static_cast<uint32_t>(FFill) % b : 0;
  // With b = 4, the position at 1 and 3 frames wanted, this takes ring frames 2, 3 and 0; going
  // frame by frame lets the source wrap anywhere.
  for (uint32_t i = 0; i < keep; ++i) FBuffer->CopyTo(*resized, frames - keep + i, (oldest + (b - keep) + i) % b, 1);
  FBuffer = resized;
  FFill = 0;
  FKnown = std::min(FKnown, keep);
}

void THistoryRing::CopyDelayed(const uint8_t* block, size_t align, uint32_t first, uint32_t count, uint32_t delay,
                               uint8_t* out) const {
  const uint32_t b = FBuffer && FBuffer->BlockAlign() == align ? FBuffer->SampleCount() : 0;
  // Without a usable ring b is 0, so the delay becomes 0 too and the loop, which divides by b, is
  // not entered.
  if (delay > b) delay = 0;  // no ring that long: the input as it came
  uint32_t n = first;
  const uint32_t end = first + count;
  while (n < end && n < delay) {
    // Frame n - delay of the stream before the block: the ring's newest frames.
    const uint32_t at = (static_cast<uint32_t>(FFill) % b + b - delay + n) % b;
    // A run stops at the ring's end. With b = 10, the position at 3, a delay of 5 and 8 frames
    // wanted from 0, the runs are ring frames 8 to 9, then 0 to 2, then block frames 0 to 2.
    const uint32_t run = std::min({end - n, delay - n, b - at});
    std::memcpy(out, FBuffer->Data() + static_cast<size_t>(at) * align, static_cast<size_t>(run) * align);
    out += static_cast<size_t>(run) * align;
    n += run;
  }
  if (n < end) std::memcpy(out, block + static_cast<size_t>(n - delay) * align, static_cast<size_t>(end - n) * align);
}

void THistoryRing::ReadChannel(int channel, int bytes, std::vector<double>& out) const {
  const uint32_t b = Frames();
  out.resize(b);
  if (b == 0) return;
  const size_t align = FBuffer->BlockAlign();
  const uint32_t oldest = static_cast<uint32_t>(FFill) % b;
  const uint8_t* data = FBuffer->Data() + static_cast<size_t>(channel) * bytes;
  // Oldest first: the ring from Fill() to its end, then from its start.
  samplecodec::WithCodec(bytes, [&](auto codec) {
    using Codec = decltype(codec);
    samplecodec::ReadChannel<Codec>(data + oldest * align, align, b - oldest, out.data());
    samplecodec::ReadChannel<Codec>(data, align, oldest, out.data() + (b - oldest));
  });
}
