#include "output/DSSources.h"

#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>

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
  std::memcpy(&blockAlign, type.Format.data() + 12, 2);
  std::memcpy(&rate, type.Format.data() + 4, 4);
  return static_cast<uint32_t>(blockAlign) * rate * static_cast<uint32_t>(FBufferMs + 2) / 1000u;
}

namespace {
const char* SampleFormatName(uint16_t bits) {
  switch (bits) {
    case 8: return "U8";
    case 16: return "S16LE";
    case 24: return "S24LE";
    case 32: return "S32LE";
    default: return nullptr;
  }
}
}  // namespace

GstCaps* TDSAudioSourceStreamPin::Caps() const {
  const auto& f = FFormat.Format;
  const char* fmt = SampleFormatName(f.wBitsPerSample);
  if (!fmt || f.nChannels == 0 || f.nSamplesPerSec == 0) return gst_caps_new_empty();
  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, fmt, "layout", G_TYPE_STRING,
                                      "interleaved", "rate", G_TYPE_INT, static_cast<int>(f.nSamplesPerSec),
                                      "channels", G_TYPE_INT, static_cast<int>(f.nChannels), nullptr);
  if (f.nChannels > 2)
    gst_caps_set_simple(caps, "channel-mask", GST_TYPE_BITMASK, gst_audio_channel_get_fallback_mask(f.nChannels),
                        nullptr);
  return caps;
}

bool TDSAudioSourceStreamPin::IsConnected() const {
  GstElement* e = FFilter->Element();
  if (!e) return false;
  GstPad* pad = gst_element_get_static_pad(e, "src");
  if (!pad) return false;
  const bool linked = gst_pad_is_linked(pad);
  gst_object_unref(pad);
  return linked;
}

// ---- filter ----

TDSAudioSourceFilter::TDSAudioSourceFilter(const TGUID& classId) : FClassID(classId), FPin(this) {
  FElement = gst_element_factory_make("appsrc", FName.c_str());
  if (FElement) {
    gst_object_ref_sink(FElement);
    g_object_set(FElement, "format", GST_FORMAT_TIME, "block", TRUE, "is-live", FALSE, "stream-type",
                 GST_APP_STREAM_TYPE_STREAM, nullptr);
  }
}

TDSAudioSourceFilter::~TDSAudioSourceFilter() {
  if (FElement) gst_object_unref(FElement);
}

bool TDSAudioSourceFilter::SetFormat(const TWaveFormatExtensible& format, bool nativeType, int32_t bufferMs) {
  FPin.FFormat = format;
  FPin.FNativeType = nativeType;
  FPin.FBufferMs = bufferMs;
  const bool standard = IsStandardPcm(format);
  if (standard || nativeType) {
    FPin.FFormat.Format.wFormatTag = WAVE_FORMAT_PCM;
    FPin.FFormat.Format.cbSize = 0;
  }
  if (FElement) {
    GstCaps* caps = FPin.Caps();
    const uint32_t size = FPin.ChooseBufferSize();
    g_object_set(FElement, "caps", caps, "max-bytes", static_cast<guint64>(size ? size : 1), nullptr);
    gst_caps_unref(caps);
  }
  return standard;
}

bool TDSAudioSourceFilter::Started() const {
  if (!FElement) return false;
  GstState current = GST_STATE_NULL;
  GstState pending = GST_STATE_VOID_PENDING;
  GST_OBJECT_LOCK(FElement);
  current = GST_STATE(FElement);
  pending = GST_STATE_PENDING(FElement);
  GST_OBJECT_UNLOCK(FElement);
  if (pending != GST_STATE_VOID_PENDING && pending < GST_STATE_PAUSED) return false;
  return current >= GST_STATE_PAUSED;
}

bool TDSAudioSourceFilter::PushPiece(const uint8_t* data, uint32_t size, bool timed, int64_t start, int64_t end,
                                     bool syncPoint) {
  GstBuffer* buf = gst_buffer_new_allocate(nullptr, size, nullptr);
  if (!buf) return false;
  gst_buffer_fill(buf, 0, data, size);
  if (timed) {
    GST_BUFFER_PTS(buf) = static_cast<GstClockTime>(start) * 100;
    GST_BUFFER_DURATION(buf) = static_cast<GstClockTime>(end - start) * 100;
    if (!syncPoint) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
  }
  ++FPieces;
  // Takes the buffer; blocks while the source holds a full sample buffer.
  return gst_app_src_push_buffer(GST_APP_SRC(FElement), buf) == GST_FLOW_OK;
}

bool TDSAudioSourceFilter::DeliverData(const uint8_t* data, uint32_t size, bool syncPoint, int64_t stopTime,
                                       int64_t startTime) {
  if (!FElement || !FPin.IsConnected()) return false;
  // A piece holds whole frames: the renderer takes no partial frame.
  const uint32_t align = FPin.FFormat.Format.nBlockAlign ? FPin.FFormat.Format.nBlockAlign : 1;
  uint32_t sampleSize = FPin.ChooseBufferSize() / align * align;
  if (sampleSize == 0) sampleSize = align;
  const bool timed = startTime != 0 || stopTime != 0;
  const int64_t span = stopTime - startTime;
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
      pieceStart = startTime + span * static_cast<int64_t>(done) / static_cast<int64_t>(size);
      pieceEnd = startTime + span * static_cast<int64_t>(done + piece) / static_cast<int64_t>(size);
    }
    ok = PushPiece(data + done, piece, timed, pieceStart, pieceEnd, syncPoint);
    done += piece;
  }
  return ok;
}

HRESULT TDSAudioSourceFilter::Flush() {
  if (!FPin.IsConnected()) return VFW_E_NOT_CONNECTED;
  gst_element_send_event(FElement, gst_event_new_flush_start());
  gst_element_send_event(FElement, gst_event_new_flush_stop(TRUE));
  return S_OK;
}

HRESULT TDSAudioSourceFilter::EndOfStream() {
  if (!FElement || !FPin.IsConnected()) return VFW_E_NOT_CONNECTED;
  return gst_app_src_end_of_stream(GST_APP_SRC(FElement)) == GST_FLOW_OK ? S_OK : E_FAIL;
}

void TDSAudioSourceFilter::Interrupt() {
  FInterrupted = true;
  // Only a running source can hold a blocked push; a stopped one is left as it is.
  if (FElement && FPin.IsConnected() && Started()) gst_element_send_event(FElement, gst_event_new_flush_start());
}

void TDSAudioSourceFilter::ClearInterrupt() {
  if (!FInterrupted.exchange(false)) return;
  // A source that left PAUSED meanwhile starts unflushed anyway.
  if (FElement && FPin.IsConnected() && Started()) gst_element_send_event(FElement, gst_event_new_flush_stop(TRUE));
}
