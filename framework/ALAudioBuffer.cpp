#include "framework/ALAudioBuffer.h"

#include <algorithm>
#include <cstring>

TALAudioBuffer::TALAudioBuffer(const TWaveFormatExtensible& format, uint32_t frames)
    : FFormat(format), FFrames(frames) {
  FData = std::make_shared<std::vector<uint8_t>>(ByteSize());
  Silence();
}

TALAudioBuffer::TALAudioBuffer(uint32_t sampleRate, uint16_t validBits, uint16_t channels, uint32_t frames,
                               uint32_t channelMask)
    : TALAudioBuffer(MakePcmFormat(sampleRate, validBits, channels, channelMask), frames) {}

TALAudioBufferPtr TALAudioBuffer::Create(const TWaveFormatExtensible& format, uint32_t frames) {
  return std::make_shared<TALAudioBuffer>(format, frames);
}

TALAudioBufferPtr TALAudioBuffer::Create(uint32_t sampleRate, uint16_t validBits, uint16_t channels,
                                         uint32_t frames, uint32_t channelMask) {
  return std::make_shared<TALAudioBuffer>(sampleRate, validBits, channels, frames, channelMask);
}

TALAudioBufferPtr TALAudioBuffer::Share() const {
  auto view = std::shared_ptr<TALAudioBuffer>(new TALAudioBuffer());
  view->FFormat = FFormat;
  view->FFrames = FFrames;
  view->FData = FData;
  view->FTimeStamp = FTimeStamp;
  return view;
}

uint8_t* TALAudioBuffer::WritableData() {
  if (FData.use_count() > 1) FData = std::make_shared<std::vector<uint8_t>>(*FData);
  return FData->data();
}

uint32_t TALAudioBuffer::CopyTo(TALAudioBuffer& dest, uint32_t destFrame, uint32_t srcFrame, uint32_t frames) const {
  if (dest.BlockAlign() != BlockAlign() || srcFrame >= FFrames || destFrame >= dest.FFrames) return 0;
  frames = std::min({frames, FFrames - srcFrame, dest.FFrames - destFrame});
  if (frames == 0) return 0;
  const size_t align = BlockAlign();
  const uint8_t* src = Data() + srcFrame * align;  // read before a possible copy of dest
  uint8_t* dst = dest.WritableData() + destFrame * align;
  std::memmove(dst, src, frames * align);
  return frames;
}

void TALAudioBuffer::Silence() {
  const uint8_t level = BitsPerSample() == 8 ? 127 : 0;
  if (FData.use_count() > 1) {
    FData = std::make_shared<std::vector<uint8_t>>(ByteSize(), level);
    return;
  }
  std::fill(FData->begin(), FData->end(), level);
}
