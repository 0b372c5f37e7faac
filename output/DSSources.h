// The renderer's push source filter ("AudioSource", pin "AudioOutput"): it offers PCM in the
// output's stream format and hands the renderer pieces of at most one sample buffer on the
// delivering thread, which the renderer blocks while its own buffer is full, so the
// renderer's consumption paces delivery. The element itself is the platform's push source
// (platform/DSPushSource), which has no thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/HResult.h"
#include "framework/StreamFormat.h"
#include "framework/TGUID.h"
#include "platform/DSPushSource.h"

// {AC11DC21-BDC9-49D9-BCAE-073AF5C1962C}
constexpr TGUID CLSID_DSAudioSourceFilter{0xAC11DC21, 0xBDC9, 0x49D9, {0xBC, 0xAE, 0x07, 0x3A, 0xF5, 0xC1, 0x96, 0x2C}};
// {73647561-0000-0010-8000-00AA00389B71}
constexpr TGUID MEDIATYPE_Audio{0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// {00000001-0000-0010-8000-00AA00389B71}
constexpr TGUID MEDIASUBTYPE_PCM{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// {05589F81-C356-11CE-BF01-00AA0055595A}
constexpr TGUID FORMAT_WaveFormatEx{0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// A media type as the source offers it.
struct TDSMediaType {
  TGUID majortype;
  TGUID subtype;
  int32_t bFixedSizeSamples = 0;  // TRUE is stored as -1
  int32_t bTemporalCompression = 0;
  uint32_t lSampleSize = 0;
  TGUID formattype;
  std::vector<uint8_t> Format;  // the format block
};

// A format is standard PCM when the rate is 8000, 11025, 22050 or 44100 Hz, the samples are 8 or
// 16 bits and the channels are stereo (mask 3) or mono (mask 1 or 3).
bool IsStandardPcm(const TWaveFormatExtensible& format);

class TDSAudioSourceFilter;

class TDSAudioSourceStreamPin {
 public:
  explicit TDSAudioSourceStreamPin(TDSAudioSourceFilter* filter) : FFilter(filter) {}

  const std::string& Name() const { return FName; }
  TDSAudioSourceFilter* Filter() const { return FFilter; }
  const TWaveFormatExtensible& Format() const { return FFormat; }
  bool NativeType() const { return FNativeType; }
  int32_t BufferMs() const { return FBufferMs; }

  // Position 0 is the one offered type; below 0 E_INVALIDARG, above 0 VFW_S_NO_MORE_ITEMS.
  HRESULT GetMediaType(int position, TDSMediaType& type) const;
  // Audio, PCM, with a format block: S_OK; anything else E_INVALIDARG.
  HRESULT CheckMediaType(const TDSMediaType& type) const;
  // nBlockAlign x nSamplesPerSec x (BufferMs + 2) div 1000 bytes, from the offered format block.
  uint32_t ChooseBufferSize() const;
  // The source's output is linked to a downstream element.
  bool IsConnected() const;

 private:
  friend class TDSAudioSourceFilter;
  TDSAudioSourceFilter* FFilter;
  std::string FName = "AudioOutput";
  TWaveFormatExtensible FFormat;
  bool FNativeType = false;
  int32_t FBufferMs = 0;
};

class TDSAudioSourceFilter {
 public:
  explicit TDSAudioSourceFilter(const TGUID& classId = CLSID_DSAudioSourceFilter);
  ~TDSAudioSourceFilter();
  TDSAudioSourceFilter(const TDSAudioSourceFilter&) = delete;
  TDSAudioSourceFilter& operator=(const TDSAudioSourceFilter&) = delete;

  const TGUID& ClassID() const { return FClassID; }
  const std::string& Name() const { return FName; }
  TDSAudioSourceStreamPin& Pin() { return FPin; }
  const TDSAudioSourceStreamPin& Pin() const { return FPin; }
  // The element to add to a pipeline (owned by this filter; a pipeline adds its own reference).
  GstElement* Element() const { return FSource.Element(); }

  // Copies the format, applies the standard-PCM rule and sizes the sample buffer. Returns whether
  // the format is standard PCM. Called before the source joins a pipeline.
  bool SetFormat(const TWaveFormatExtensible& format, bool nativeType, int32_t bufferMs);

  // Copies size bytes into pieces of at most one sample buffer (whole frames) and pushes them, blocking while
  // the renderer's buffer is full. With a start or stop time, the pieces share [start, stop) in proportion
  // to their bytes (100-ns units). Returns True when the last push succeeded; False at once
  // when the source is not connected, and False as soon as it is stopped or interrupted.
  bool DeliverData(const uint8_t* data, uint32_t size, bool syncPoint, int64_t stopTime, int64_t startTime);
  // Drops what the renderer holds: flush-start, then flush-stop (running time restarts at 0).
  HRESULT Flush();
  // Ends the stream behind the pieces pushed so far: the renderer plays them out, then the
  // pipeline reports the end (EC_COMPLETE). Blocks the calling thread until the renderer has
  // played them, or until an interrupt or a stop releases it (E_FAIL then). VFW_E_NOT_CONNECTED
  // without a renderer; VFW_E_WRONG_STATE once interrupted.
  HRESULT EndOfStream();

  // Makes a delivery in progress (and every later one) return at once, releasing a push that
  // is blocked; used by a stop that must wait for the delivering thread.
  void Interrupt();
  // Lets deliveries run again after Interrupt.
  void ClearInterrupt();
  bool Interrupted() const { return FInterrupted.load(); }
  // The source runs (paused or playing).
  bool Started() const;

  // Bytes of one sample buffer in whole frames: the largest piece that one push hands over.
  uint32_t SampleBytes() const { return FSampleBytes; }

  // Number of pieces pushed so far (successfully or not).
  uint64_t PiecesPushed() const { return FPieces.load(); }

 private:
  friend class TDSAudioSourceStreamPin;
  TGUID FClassID;
  std::string FName = "AudioSource";
  TDSAudioSourceStreamPin FPin;
  TDSPushSource FSource;
  std::atomic<bool> FInterrupted{false};
  std::atomic<uint64_t> FPieces{0};
  uint32_t FSampleBytes = 1;
};

using TDSAudioSourceFilterPtr = std::shared_ptr<TDSAudioSourceFilter>;
