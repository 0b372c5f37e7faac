#include "framework/ALAudioBuffer.h"

#include <algorithm>
#include <cstring>

#include "framework/SLExceptions.h"

namespace {
uint8_t SilenceLevel(uint16_t bits) { return bits == 8 ? 127 : 0; }

const TWaveFormatExtensible& Checked(const TWaveFormatExtensible& f) {
  const uint16_t bits = f.Format.wBitsPerSample;
  const bool container = bits == 8 || bits == 16 || bits == 24 || bits == 32;
  if (f.Format.nChannels == 0 || !container || f.Format.nBlockAlign != f.Format.nChannels * (bits / 8))
    throw ESLException("Unsupported audio block format: " + std::to_string(f.Format.nChannels) + " channels, " +
                       std::to_string(bits) + "-bit container, block alignment " +
                       std::to_string(f.Format.nBlockAlign) + ".");
  return f;
}

const TWaveFormatExtensible& CheckedBits(uint16_t validBits, const TWaveFormatExtensible& f) {
  if (validBits == 0 || validBits > 32)
    throw ESLException("Unsupported audio block format: " + std::to_string(validBits) + " valid bits.");
  return Checked(f);
}
}  // namespace

TALAudioBuffer::TALAudioBuffer(const TWaveFormatExtensible& format, uint32_t frames)
    : FFormat(Checked(format)), FFrames(frames) {
  Attach(std::make_shared<TBlock>(ByteSize(), SilenceLevel(BitsPerSample())));
}

TALAudioBuffer::TALAudioBuffer(const TWaveFormatExtensible& format, uint32_t frames, const void* samples)
    : FFormat(Checked(format)), FFrames(frames) {
  Attach(std::make_shared<TBlock>(static_cast<const uint8_t*>(samples), ByteSize()));
}

TALAudioBuffer::TALAudioBuffer(uint32_t sampleRate, uint16_t validBits, uint16_t channels, uint32_t frames,
                               uint32_t channelMask)
    : TALAudioBuffer(CheckedBits(validBits, MakePcmFormat(sampleRate, validBits, channels, channelMask)), frames) {}

TALAudioBuffer::TALAudioBuffer(const TALAudioBuffer& other)
    : FFormat(other.FFormat), FFrames(other.FFrames), FTimeStamp(other.FTimeStamp) {
  Attach(other.FData);
}

TALAudioBuffer& TALAudioBuffer::operator=(const TALAudioBuffer& other) {
  if (this != &other) {
    std::shared_ptr<TBlock> keep = other.FData;  // other may be a view of the same block
    Detach();
    FFormat = other.FFormat;
    FFrames = other.FFrames;
    FTimeStamp = other.FTimeStamp;
    Attach(std::move(keep));
  }
  return *this;
}

TALAudioBuffer::~TALAudioBuffer() { Detach(); }

void TALAudioBuffer::Attach(std::shared_ptr<TBlock> block) {
  FData = std::move(block);
  if (FData) FData->Views.fetch_add(1, std::memory_order_relaxed);
}

void TALAudioBuffer::Detach() {
  if (FData) {
    FData->Views.fetch_sub(1, std::memory_order_acq_rel);
    FData.reset();
  }
}

TALAudioBufferPtr TALAudioBuffer::Create(const TWaveFormatExtensible& format, uint32_t frames) {
  return std::make_shared<TALAudioBuffer>(format, frames);
}

TALAudioBufferPtr TALAudioBuffer::Create(const TWaveFormatExtensible& format, uint32_t frames, const void* samples) {
  if (frames == 0 || !samples) return Create(format, frames);
  return std::make_shared<TALAudioBuffer>(format, frames, samples);
}

TALAudioBufferPtr TALAudioBuffer::Create(uint32_t sampleRate, uint16_t validBits, uint16_t channels,
                                         uint32_t frames, uint32_t channelMask) {
  return std::make_shared<TALAudioBuffer>(sampleRate, validBits, channels, frames, channelMask);
}

TALAudioBufferPtr TALAudioBuffer::Share() const { return std::make_shared<TALAudioBuffer>(*this); }

uint8_t* TALAudioBuffer::WritableData() {
  if (Shared()) {
    auto copy = std::make_shared<TBlock>(0, 0);
    copy->Bytes = FData->Bytes;
    Detach();
    Attach(std::move(copy));
  }
  return FData->Bytes.data();
}

uint32_t TALAudioBuffer::CopyTo(TALAudioBuffer& dest, uint32_t destFrame, uint32_t srcFrame, uint32_t frames) const {
  if (dest.BlockAlign() != BlockAlign() || srcFrame >= FFrames || destFrame >= dest.FFrames) return 0;
  frames = std::min({frames, FFrames - srcFrame, dest.FFrames - destFrame});
  if (frames == 0) return 0;
  const size_t align = BlockAlign();
  // Keep the source samples alive: when dest is this very view, WritableData may replace them.
  std::shared_ptr<TBlock> source = FData;
  const uint8_t* src = source->Bytes.data() + srcFrame * align;
  uint8_t* dst = dest.WritableData() + destFrame * align;
  std::memmove(dst, src, frames * align);
  return frames;
}

void TALAudioBuffer::Silence() {
  const uint8_t level = SilenceLevel(BitsPerSample());
  if (Shared()) {
    Detach();
    Attach(std::make_shared<TBlock>(ByteSize(), level));
    return;
  }
  std::fill(FData->Bytes.begin(), FData->Bytes.end(), level);
}
