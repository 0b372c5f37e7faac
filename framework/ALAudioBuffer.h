// A reference-counted view of one block of interleaved PCM frames (8, 16, 24 or 32-bit
// little-endian containers). Several views may share one block; writing through
// WritableData first gives the writer a private copy, so a block passed on is never
// changed under its sender.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/StreamFormat.h"

// Stream times in 100-ns units.
struct TMLTimeStamp {
  bool Valid = false;
  int64_t StartTime = 0;
  int64_t EndTime = 0;
};

class TALAudioBuffer;
using TALAudioBufferPtr = std::shared_ptr<TALAudioBuffer>;

class TALAudioBuffer {
 public:
  // A silent block of the given format and frame count. The format must have 1 or more
  // channels, a container of 8, 16, 24 or 32 bits and the block alignment that these give;
  // otherwise ESLException is raised.
  TALAudioBuffer(const TWaveFormatExtensible& format, uint32_t frames);
  // A block holding a copy of `frames` frames from `samples` (at least frames x block
  // alignment bytes), written once rather than silenced first. Format checks as above.
  TALAudioBuffer(const TWaveFormatExtensible& format, uint32_t frames, const void* samples);
  // A silent block; the container is validBits (1 to 32) rounded up to a multiple of 8.
  TALAudioBuffer(uint32_t sampleRate, uint16_t validBits, uint16_t channels, uint32_t frames, uint32_t channelMask);
  // A copy of a view is another view of the same samples.
  TALAudioBuffer(const TALAudioBuffer& other);
  TALAudioBuffer& operator=(const TALAudioBuffer& other);
  ~TALAudioBuffer();

  static TALAudioBufferPtr Create(const TWaveFormatExtensible& format, uint32_t frames);
  // A block of the given format holding a copy of `frames` frames from `samples` (which holds
  // at least frames x block alignment bytes), written once rather than silenced first.
  static TALAudioBufferPtr Create(const TWaveFormatExtensible& format, uint32_t frames, const void* samples);
  static TALAudioBufferPtr Create(uint32_t sampleRate, uint16_t validBits, uint16_t channels, uint32_t frames,
                                  uint32_t channelMask);
  // A second view that shares this block's samples (and copies its time stamp).
  TALAudioBufferPtr Share() const;

  uint32_t SampleCount() const { return FFrames; }
  uint32_t SampleRate() const { return FFormat.Format.nSamplesPerSec; }
  uint16_t Channels() const { return FFormat.Format.nChannels; }
  uint16_t BitsPerSample() const { return FFormat.Format.wBitsPerSample; }  // container
  uint16_t ValidBitsPerSample() const { return FFormat.wValidBitsPerSample; }
  uint16_t BlockAlign() const { return FFormat.Format.nBlockAlign; }
  uint32_t ChannelMask() const { return FFormat.dwChannelMask; }
  size_t ByteSize() const { return static_cast<size_t>(FFrames) * BlockAlign(); }
  const TWaveFormatExtensible& Format() const { return FFormat; }

  const uint8_t* Data() const { return FData->Bytes.data(); }
  // Gives this view a private copy first when the samples are shared.
  uint8_t* WritableData();
  bool SharesDataWith(const TALAudioBuffer& other) const { return FData == other.FData; }

  // Copies frames [srcFrame, srcFrame + frames) into dest at destFrame; formats must match in
  // block alignment. Returns the number of frames copied (clipped to both blocks).
  uint32_t CopyTo(TALAudioBuffer& dest, uint32_t destFrame, uint32_t srcFrame, uint32_t frames) const;
  // Fills the block with the zero level: 127 for 8-bit samples, 0 otherwise.
  void Silence();

  TMLTimeStamp& TimeStamp() { return FTimeStamp; }
  const TMLTimeStamp& TimeStamp() const { return FTimeStamp; }

 private:
  // The samples and the number of views on them. A view that sees itself alone (acquire)
  // may write in place: every other view's last access happened before it let go (release).
  // The last view to let go hands the block back to a small pool (TBlockPool in the source)
  // for a later block to reuse: a block is only ever reused once no view holds it.
  struct TBlock {
    std::vector<uint8_t> Bytes;
    std::atomic<int> Views{0};
  };
  // A block of `size` bytes, from the pool when one fits; its bytes are not set.
  static TBlock* NewBlock(size_t size);
  TALAudioBuffer() = default;
  void Attach(TBlock* block);
  void Detach();
  bool Shared() const { return FData->Views.load(std::memory_order_acquire) > 1; }
  TWaveFormatExtensible FFormat;
  uint32_t FFrames = 0;
  TBlock* FData = nullptr;
  TMLTimeStamp FTimeStamp;
};
