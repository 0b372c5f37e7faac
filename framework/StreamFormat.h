// The 40-byte stream format, laid out as WAVEFORMATEXTENSIBLE (little-endian, packed).
// On Windows the names WAVEFORMATEXTENSIBLE, WAVE_FORMAT_* and KSDATAFORMAT_SUBTYPE_PCM are
// the SDK's own (the same layout and values, checked below); elsewhere they are ours.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/TGUID.h"

#if defined(_WIN32)
#include "framework/WindowsSdk.h"
static_assert(WAVE_FORMAT_PCM == 0x0001 && WAVE_FORMAT_EXTENSIBLE == 0xFFFE);
#else
constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// {00000001-0000-0010-8000-00AA00389B71}
constexpr TGUID KSDATAFORMAT_SUBTYPE_PCM{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
#endif

#pragma pack(push, 1)
struct TWaveFormatEx {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};

struct TWaveFormatExtensible {
  TWaveFormatEx Format;
  uint16_t wValidBitsPerSample = 0;  // Samples.wValidBitsPerSample
  uint32_t dwChannelMask = 0;
  TGUID SubFormat;
};
#pragma pack(pop)

static_assert(sizeof(TWaveFormatEx) == 18);
static_assert(sizeof(TWaveFormatExtensible) == 40);
static_assert(offsetof(TWaveFormatEx, nSamplesPerSec) == 4);
static_assert(offsetof(TWaveFormatEx, nAvgBytesPerSec) == 8);
static_assert(offsetof(TWaveFormatEx, nBlockAlign) == 12);
static_assert(offsetof(TWaveFormatEx, wBitsPerSample) == 14);
static_assert(offsetof(TWaveFormatEx, cbSize) == 16);
static_assert(offsetof(TWaveFormatExtensible, wValidBitsPerSample) == 18);
static_assert(offsetof(TWaveFormatExtensible, dwChannelMask) == 20);
static_assert(offsetof(TWaveFormatExtensible, SubFormat) == 24);

#if defined(_WIN32)
// The SDK's structure has the same bytes, so a format can be handed to the system as it is.
static_assert(sizeof(WAVEFORMATEX) == sizeof(TWaveFormatEx) && sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4 && offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8 &&
              offsetof(WAVEFORMATEX, nBlockAlign) == 12 && offsetof(WAVEFORMATEX, wBitsPerSample) == 14 &&
              offsetof(WAVEFORMATEX, cbSize) == 16);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, Samples) == 18 && offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20 &&
              offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);
#else
using WAVEFORMATEXTENSIBLE = TWaveFormatExtensible;
#endif

// Two formats carry the same stream when channels, rate, block alignment and channel mask agree.
bool SameStream(const TWaveFormatExtensible& a, const TWaveFormatExtensible& b);

// An extensible integer-PCM format; the container is the valid bits rounded up to a multiple of 8.
TWaveFormatExtensible MakePcmFormat(uint32_t sampleRate, uint16_t validBits, uint16_t channels,
                                    uint32_t channelMask);
// 2^channels - 1 (all channels present), as the decoder announces it.
uint32_t DefaultChannelMask(uint16_t channels);
