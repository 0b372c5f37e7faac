/*
 * Builds integer-PCM format records and compares formats; sample size, valid bits and sub-format
 * are not compared directly.
 */
#include "framework/StreamFormat.h"

bool SameStream(const TWaveFormatExtensible& a, const TWaveFormatExtensible& b) {
  return a.Format.nChannels == b.Format.nChannels && a.Format.nSamplesPerSec == b.Format.nSamplesPerSec &&
         a.Format.nBlockAlign == b.Format.nBlockAlign && a.dwChannelMask == b.dwChannelMask;
}

uint32_t DefaultChannelMask(uint16_t channels) {
  // Shifting a 32-bit value by 32 or more is undefined, hence the branch; 6 channels give 0x3F.
  return channels >= 32 ? 0xFFFFFFFFu : ((1u << channels) - 1u);
}

TWaveFormatExtensible MakePcmFormat(uint32_t sampleRate, uint16_t validBits, uint16_t channels,
                                    uint32_t channelMask) {
  TWaveFormatExtensible f;
  // For 20 valid bits, 27 / 8 * 8 = 24; two channels then make a 6-byte block, and 48000 Hz gives
  // 288000 bytes a second.
  const uint16_t container = static_cast<uint16_t>((validBits + 7) / 8 * 8);
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = sampleRate;
  f.Format.wBitsPerSample = container;
  f.Format.nBlockAlign = static_cast<uint16_t>(channels * container / 8);
  f.Format.nAvgBytesPerSec = sampleRate * f.Format.nBlockAlign;
  f.Format.cbSize = 22;
  f.wValidBitsPerSample = validBits;
  f.dwChannelMask = channelMask;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}
