/*
 * Slices a caller's PCM into timed pieces and pushes them into a GStreamer source, and derives the
 * offered media type and piece size from one stored format. SetFormat must run first: it fills the
 * pin, which works out the buffer size from its own offered type, and that size bounds each piece
 * in DeliverData. Interrupt and ClearInterrupt share an atomic flag with the delivering thread, so
 * another thread can end a delivery that is blocked in a push.
 */
#include "output/DSSources.h"

#include <algorithm>
#include <cstring>

bool IsStandardPcm(const TWaveFormatExtensible& f) {
  const uint32_t rate = f.Format.nSamplesPerSec;
  if (rate != 8000 && rate != 11025 && rate != 22050 && rate != 44100) return false;
  if (f.Format.wBitsPerSample != 8 && f.Format.wBitsPerSample != 16) return false;
  if (f.Format.nChannels == 2) return f.dwChannelMask == 3;
  if (f.Format.nChannels == 1) return f.dwChannelMask == 1 || f.dwChannelMask == 3;
  return false;
}

// ---- pin ----

HRESULT TDSAudioSourceStreamPin::GetMediaType(int position, TDSMediaType& type) const {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  const TWaveFormatExtensible& f = FFormat;
  type = TDSMediaType{};
  type.majortype = MEDIATYPE_Audio;
  if (!FNativeType) {
    type.subtype = MEDIASUBTYPE_PCM;
  } else if (f.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    type.subtype = f.SubFormat;
  } else {
    type.subtype = MEDIASUBTYPE_PCM;
    // Wave subtypes share the tail of the PCM GUID and differ in Data1, so tag 3 would give
    // 00000003-0000-0010-8000-00AA00389B71.
    type.subtype.Data1 = f.Format.wFormatTag;
  }
  type.bFixedSizeSamples = -1;
  type.bTemporalCompression = 0;
  type.lSampleSize = FNativeType ? f.Format.nBlockAlign : 1;
  type.formattype = FORMAT_WaveFormatEx;
  bool shortForm;
  if (!FNativeType)
    shortForm = !(f.Format.nChannels > 2 || f.Format.wBitsPerSample > 16);
  else
    shortForm = f.Format.wFormatTag == WAVE_FORMAT_PCM;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&f);
  if (shortForm) {
    // 18 bytes are the plain header up to and including cbSize. The copy is patched, not FFormat,
    // so 48000 Hz 16-bit stereo is offered as plain PCM even though IsStandardPcm rejects it.
    type.Format.assign(bytes, bytes + 18);
    TWaveFormatEx head;
    std::memcpy(&head, bytes, sizeof head);
    if (!FNativeType) head.wFormatTag = WAVE_FORMAT_PCM;
    head.cbSize = 0;
    std::memcpy(type.Format.data(), &head, sizeof head);
  } else {
    size_t n = static_cast<size_t>(f.Format.cbSize) + 18;
    if (n > sizeof f) n = sizeof f;  // the record holds no more than its 40 bytes
    type.Format.assign(bytes, bytes + n);
  }
  return S_OK;
}

HRESULT TDSAudioSourceStreamPin::CheckMediaType(const TDSMediaType& type) const {
  if (type.majortype == MEDIATYPE_Audio && type.subtype == MEDIASUBTYPE_PCM && !type.Format.empty()) return S_OK;
  return E_INVALIDARG;
}

uint32_t TDSAudioSourceStreamPin::ChooseBufferSize() const {
  TDSMediaType type;
  if (GetMediaType(0, type) != S_OK || type.Format.size() < 16) return 0;
  uint16_t blockAlign;
  uint32_t rate;
  // Offsets 12 and 4 are nBlockAlign and nSamplesPerSec in the format block.
  std::memcpy(&blockAlign, type.Format.data() + 12, 2);
  std::memcpy(&rate, type.Format.data() + 4, 4);
  return static_cast<uint32_t>(blockAlign) * rate * static_cast<uint32_t>(FBufferMs + 2) / 1000u;
}

bool TDSAudioSourceStreamPin::IsConnected() const { return FFilter->FSource.IsConnected(); }

// ---- filter ----

TDSAudioSourceFilter::TDSAudioSourceFilter(const TGUID& classId)
    : FClassID(classId), FPin(this), FSource(FName.c_str()) {}

TDSAudioSourceFilter::~TDSAudioSourceFilter() = default;

bool TDSAudioSourceFilter::SetFormat(const TWaveFormatExtensible& format, bool nativeType, int32_t bufferMs) {
  FPin.FFormat = format;
  FPin.FNativeType = nativeType;
  FPin.FBufferMs = bufferMs;
  const bool standard = IsStandardPcm(format);
  if (standard || nativeType) {
    FPin.FFormat.Format.wFormatTag = WAVE_FORMAT_PCM;
    FPin.FFormat.Format.cbSize = 0;
  }
  // Reads the three pin fields set above, so it has to follow them.
  const uint32_t size = FPin.ChooseBufferSize();
  FSource.SetFormat(FPin.FFormat, size ? size : 1);
  // A piece holds whole frames: the renderer takes no partial frame.
  const uint32_t align = FPin.FFormat.Format.nBlockAlign ? FPin.FFormat.Format.nBlockAlign : 1;
  // With 4-byte frames at 11025 Hz and bufferMs 98, size is 4410 and this gives 4408. The lower
  // bound of one frame keeps a piece from being empty, which would leave DeliverData looping
  // forever.
  FSampleBytes = std::max(size / align * align, align);
  return standard;
}

bool TDSAudioSourceFilter::Started() const { return FSource.Started(); }

bool TDSAudioSourceFilter::DeliverData(const uint8_t* data, uint32_t size, bool syncPoint, int64_t stopTime,
                                       int64_t startTime) {
  if (!Element() || !FPin.IsConnected()) return false;
  const uint32_t sampleSize = FSampleBytes;
  const bool timed = startTime != 0 || stopTime != 0;
  const int64_t span = stopTime - startTime;
  // Stays false when size is 0, as nothing is pushed.
  bool ok = false;
  uint32_t done = 0;
  while (done < size) {
    // A stopped or interrupted source takes no sample: the delivery ends there, so that a
    // stop waiting for this thread never hangs. A push blocked in a full buffer is released
    // by the flush of an interrupt or by the pipeline leaving PAUSED.
    if (FInterrupted.load() || !Started()) return false;
    const uint32_t piece = std::min(sampleSize, size - done);
    int64_t pieceStart = 0, pieceEnd = 0;
    if (timed) {
      // Both ends are computed from byte offsets, not summed, so rounding never builds up and
      // pieces meet exactly. For 10000 bytes over 1000000 units, pieces of 4408 end at 440800,
      // 881600 and 1000000.
      pieceStart = startTime + span * static_cast<int64_t>(done) / static_cast<int64_t>(size);
      pieceEnd = startTime + span * static_cast<int64_t>(done + piece) / static_cast<int64_t>(size);
    }
    ++FPieces;
    // A failed push does not end the loop; the next piece replaces its result.
    ok = FSource.Push(data + done, piece, timed, pieceStart, pieceEnd, syncPoint);
    done += piece;
  }
  return ok;
}

// FInterrupted is left alone, so an interrupted filter still refuses deliveries after a flush.
HRESULT TDSAudioSourceFilter::Flush() {
  if (!FPin.IsConnected()) return VFW_E_NOT_CONNECTED;
  FSource.FlushStart();
  FSource.FlushStop();
  return S_OK;
}

HRESULT TDSAudioSourceFilter::EndOfStream() {
  if (!Element() || !FPin.IsConnected()) return VFW_E_NOT_CONNECTED;
  if (FInterrupted.load()) return VFW_E_WRONG_STATE;
  return FSource.EndOfStream();
}

void TDSAudioSourceFilter::Interrupt() {
  // Set before the flush, so a thread released from its push finds the flag on its next pass
  // instead of pushing again.
  FInterrupted = true;
  // Only a running source can hold a blocked push; a stopped one is left as it is.
  if (Element() && FPin.IsConnected() && Started()) FSource.FlushStart();
}

void TDSAudioSourceFilter::ClearInterrupt() {
  // The exchange lets one caller through per Interrupt, so a repeated call sends no stray
  // flush-stop.
  if (!FInterrupted.exchange(false)) return;
  // A source that left PAUSED meanwhile starts unflushed anyway.
  if (Element() && FPin.IsConnected() && Started()) FSource.FlushStop();
}
