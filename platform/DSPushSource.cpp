#include "platform/DSPushSource.h"

#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>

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

// Caps for a format (interleaved integer PCM); empty caps for a format that is none.
GstCaps* CapsOf(const TWaveFormatExtensible& format) {
  const auto& f = format.Format;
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

}  // namespace

TDSPushSource::TDSPushSource(const char* name) {
  DSPlatformInitialize();
  FElement = gst_element_factory_make("appsrc", name);
  if (FElement) {
    gst_object_ref_sink(FElement);
    g_object_set(FElement, "format", GST_FORMAT_TIME, "block", TRUE, "is-live", FALSE, "stream-type",
                 GST_APP_STREAM_TYPE_STREAM, nullptr);
  }
}

TDSPushSource::~TDSPushSource() {
  if (FElement) gst_object_unref(FElement);
}

void TDSPushSource::SetFormat(const TWaveFormatExtensible& format, uint32_t maxBytes) {
  if (!FElement) return;
  GstCaps* caps = CapsOf(format);
  g_object_set(FElement, "caps", caps, "max-bytes", static_cast<guint64>(maxBytes), nullptr);
  gst_caps_unref(caps);
}

bool TDSPushSource::IsConnected() const {
  if (!FElement) return false;
  GstPad* pad = gst_element_get_static_pad(FElement, "src");
  if (!pad) return false;
  const bool linked = gst_pad_is_linked(pad);
  gst_object_unref(pad);
  return linked;
}

bool TDSPushSource::Started() const {
  if (!FElement) return false;
  GST_OBJECT_LOCK(FElement);
  const GstState current = GST_STATE(FElement);
  const GstState pending = GST_STATE_PENDING(FElement);
  GST_OBJECT_UNLOCK(FElement);
  if (pending != GST_STATE_VOID_PENDING && pending < GST_STATE_PAUSED) return false;
  return current >= GST_STATE_PAUSED;
}

bool TDSPushSource::Push(const uint8_t* data, uint32_t size, bool timed, int64_t start, int64_t end, bool syncPoint) {
  if (!FElement) return false;
  GstBuffer* buf = gst_buffer_new_allocate(nullptr, size, nullptr);
  if (!buf) return false;
  gst_buffer_fill(buf, 0, data, size);
  if (timed) {
    GST_BUFFER_PTS(buf) = static_cast<GstClockTime>(start) * 100;
    GST_BUFFER_DURATION(buf) = static_cast<GstClockTime>(end - start) * 100;
    if (!syncPoint) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
  }
  // Takes the buffer; blocks while the source holds a full sample buffer.
  return gst_app_src_push_buffer(GST_APP_SRC(FElement), buf) == GST_FLOW_OK;
}

void TDSPushSource::FlushStart() {
  if (FElement) gst_element_send_event(FElement, gst_event_new_flush_start());
}

void TDSPushSource::FlushStop() {
  if (FElement) gst_element_send_event(FElement, gst_event_new_flush_stop(TRUE));
}

HRESULT TDSPushSource::EndOfStream() {
  if (!FElement) return VFW_E_NOT_CONNECTED;
  return gst_app_src_end_of_stream(GST_APP_SRC(FElement)) == GST_FLOW_OK ? S_OK : E_FAIL;
}
