#include "platform/DSPushSource.h"

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <atomic>
#include <mutex>
#include <new>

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

// ---- the element ---------------------------------------------------------------------------
//
// A GstElement with one always source pad and no task. Its own state sits behind FLock
// (a std::mutex, so that race checkers see it); what GStreamer keeps for the pad (the
// sticky events, the flushing flag) is GStreamer's.

// Buffers made ahead for the pool: the renderer holds one or two at a time (the one it
// renders and the last one it keeps for inspection), so a steady stream takes them in turn.
constexpr guint PoolBuffers = 4;

// The structs carry the type's name, which G_DEFINE_TYPE registers.
struct BandstopDirectPushSource {
  GstElement Parent;
  GstPad* Src;
  struct TState {
    std::mutex Lock;
    GstCaps* Caps = nullptr;      // what the element offers; none until set
    guint64 MaxBytes = 4096;      // the largest piece, and the size of the pool's buffers
    GstBufferPool* Pool = nullptr;  // made on the first push, again when MaxBytes changes
    guint64 PoolBytes = 0;
    // The end of the last timed piece pushed since the segment began (for position queries).
    std::atomic<uint64_t> LastEnd{GST_CLOCK_TIME_NONE};
  }* State;
};

struct BandstopDirectPushSourceClass {
  GstElementClass Parent;
};
using TPushElement = BandstopDirectPushSource;

G_DEFINE_TYPE(BandstopDirectPushSource, bandstop_direct_push_source, GST_TYPE_ELEMENT)

enum { PropZero, PropCaps, PropMaxBytes };

GstStaticPadTemplate SrcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

TPushElement* Self(gpointer object) { return reinterpret_cast<TPushElement*>(object); }

// The offered caps, with a reference of the caller's (none when not set).
GstCaps* OfferedCaps(TPushElement* self) {
  std::lock_guard<std::mutex> g(self->State->Lock);
  return self->State->Caps ? gst_caps_ref(self->State->Caps) : nullptr;
}

gboolean SrcQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
  TPushElement* self = Self(parent);
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_CAPS: {
      GstCaps* filter = nullptr;
      gst_query_parse_caps(query, &filter);
      GstCaps* caps = OfferedCaps(self);
      if (!caps) caps = gst_caps_new_any();
      if (filter) {
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
      }
      gst_query_set_caps_result(query, caps);
      gst_caps_unref(caps);
      return TRUE;
    }
    case GST_QUERY_ACCEPT_CAPS: {
      GstCaps* offered = nullptr;
      gst_query_parse_accept_caps(query, &offered);
      GstCaps* caps = OfferedCaps(self);
      gst_query_set_accept_caps_result(query, caps ? gst_caps_is_subset(offered, caps) : TRUE);
      if (caps) gst_caps_unref(caps);
      return TRUE;
    }
    case GST_QUERY_LATENCY:
      // Not live: the data is there when the renderer wants it.
      gst_query_set_latency(query, FALSE, 0, GST_CLOCK_TIME_NONE);
      return TRUE;
    case GST_QUERY_SCHEDULING:
      gst_query_set_scheduling(query, GST_SCHEDULING_FLAG_SEQUENTIAL, 1, -1, 0);
      gst_query_add_scheduling_mode(query, GST_PAD_MODE_PUSH);
      return TRUE;
    case GST_QUERY_SEEKING: {
      GstFormat format;
      gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
      gst_query_set_seeking(query, format, FALSE, 0, -1);
      return TRUE;
    }
    case GST_QUERY_POSITION: {
      GstFormat format;
      gst_query_parse_position(query, &format, nullptr);
      const uint64_t end = self->State->LastEnd.load();
      if (format != GST_FORMAT_TIME || end == GST_CLOCK_TIME_NONE) return FALSE;
      gst_query_set_position(query, GST_FORMAT_TIME, static_cast<gint64>(end));
      return TRUE;
    }
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

gboolean SrcEvent(GstPad*, GstObject*, GstEvent* event) {
  // Nothing upstream of the element: a seek cannot be done, everything else is taken note of.
  const bool seek = GST_EVENT_TYPE(event) == GST_EVENT_SEEK;
  gst_event_unref(event);
  return seek ? FALSE : TRUE;
}

void bandstop_direct_push_source_init(BandstopDirectPushSource* self) {
  self->State = new TPushElement::TState;
  self->Src = gst_pad_new_from_static_template(&SrcTemplate, "src");
  gst_pad_set_query_function(self->Src, SrcQuery);
  gst_pad_set_event_function(self->Src, SrcEvent);
  gst_element_add_pad(GST_ELEMENT(self), self->Src);
  GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SOURCE);
}

void Finalize(GObject* object) {
  TPushElement* self = Self(object);
  if (self->State->Caps) gst_caps_unref(self->State->Caps);
  if (GstBufferPool* pool = self->State->Pool) {
    // Buffers still out (a sink or a probe may keep one) are freed as they come back.
    gst_buffer_pool_set_active(pool, FALSE);
    gst_object_unref(pool);
  }
  delete self->State;
  self->State = nullptr;
  G_OBJECT_CLASS(bandstop_direct_push_source_parent_class)->finalize(object);
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* param) {
  TPushElement* self = Self(object);
  std::lock_guard<std::mutex> g(self->State->Lock);
  switch (id) {
    case PropCaps: {
      const GstCaps* caps = gst_value_get_caps(value);
      gst_caps_replace(&self->State->Caps, const_cast<GstCaps*>(caps));
      break;
    }
    case PropMaxBytes:
      self->State->MaxBytes = g_value_get_uint64(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* param) {
  TPushElement* self = Self(object);
  std::lock_guard<std::mutex> g(self->State->Lock);
  switch (id) {
    case PropCaps: gst_value_set_caps(value, self->State->Caps); break;
    case PropMaxBytes: g_value_set_uint64(value, self->State->MaxBytes); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
  }
}

void bandstop_direct_push_source_class_init(BandstopDirectPushSourceClass* klass) {
  GObjectClass* objectClass = G_OBJECT_CLASS(klass);
  objectClass->finalize = Finalize;
  objectClass->set_property = SetProperty;
  objectClass->get_property = GetProperty;
  g_object_class_install_property(
      objectClass, PropCaps,
      g_param_spec_boxed("caps", "Caps", "The format the element offers", GST_TYPE_CAPS,
                         static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      objectClass, PropMaxBytes,
      g_param_spec_uint64("max-bytes", "Max bytes", "The largest piece pushed at once", 1, G_MAXUINT64, 4096,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(elementClass, &SrcTemplate);
  gst_element_class_set_static_metadata(elementClass, "Direct push source", "Source/Audio",
                                        "Hands PCM pieces to the element downstream on the caller's thread",
                                        "Bandstop Player");
}

bool HasSticky(GstPad* pad, GstEventType type) {
  GstEvent* e = gst_pad_get_sticky_event(pad, type, 0);
  if (!e) return false;
  gst_event_unref(e);
  return true;
}

// Under the pad's stream lock: what the renderer needs before data, sent where the pad does
// not hold it (a new run: the stream start; a new or changed format: the caps; a new run or
// a flush: the segment). True when a segment went out, so that the next piece is a
// discontinuity; *ok False when the pad refused an event (flushing, inactive, unlinked).
bool PrepareStream(TPushElement* self, bool* ok) {
  GstPad* pad = self->Src;
  *ok = true;
  if (!HasSticky(pad, GST_EVENT_STREAM_START)) {
    gchar* id = gst_pad_create_stream_id(pad, GST_ELEMENT(self), nullptr);
    GstEvent* start = gst_event_new_stream_start(id);
    g_free(id);
    gst_event_set_group_id(start, gst_util_group_id_next());
    if (!gst_pad_push_event(pad, start)) {
      *ok = false;
      return false;
    }
  }
  if (GstCaps* caps = OfferedCaps(self)) {
    GstCaps* current = gst_pad_get_current_caps(pad);
    const bool same = current && gst_caps_is_equal(current, caps);
    if (current) gst_caps_unref(current);
    const bool sent = same || gst_pad_push_event(pad, gst_event_new_caps(caps));
    gst_caps_unref(caps);
    if (!sent) {
      *ok = false;
      return false;
    }
  }
  if (HasSticky(pad, GST_EVENT_SEGMENT)) return false;
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  self->State->LastEnd = GST_CLOCK_TIME_NONE;
  if (!gst_pad_push_event(pad, gst_event_new_segment(&segment))) *ok = false;
  return *ok;
}

// A buffer of size bytes to fill, from the element's pool: the ones the renderer has let go
// come back to it, so a running stream allocates none.
GstBuffer* TakeBuffer(TPushElement* self, gsize size) {
  TPushElement::TState& s = *self->State;
  GstBufferPool* pool = nullptr;
  {
    std::lock_guard<std::mutex> g(s.Lock);
    if (!s.Pool || s.PoolBytes != s.MaxBytes) {
      if (s.Pool) {
        gst_buffer_pool_set_active(s.Pool, FALSE);
        gst_object_unref(s.Pool);
      }
      s.Pool = gst_buffer_pool_new();
      s.PoolBytes = s.MaxBytes;
      GstStructure* config = gst_buffer_pool_get_config(s.Pool);
      gst_buffer_pool_config_set_params(config, nullptr, static_cast<guint>(s.PoolBytes), PoolBuffers, 0);
      if (!gst_buffer_pool_set_config(s.Pool, config) || !gst_buffer_pool_set_active(s.Pool, TRUE)) {
        gst_object_unref(s.Pool);
        s.Pool = nullptr;
      }
    }
    if (s.Pool && size <= s.PoolBytes) pool = GST_BUFFER_POOL(gst_object_ref(s.Pool));
  }
  GstBuffer* buf = nullptr;
  if (pool) {
    if (gst_buffer_pool_acquire_buffer(pool, &buf, nullptr) != GST_FLOW_OK) buf = nullptr;
    gst_object_unref(pool);
  }
  if (!buf) return gst_buffer_new_allocate(nullptr, size, nullptr);
  gst_buffer_set_size(buf, static_cast<gssize>(size));
  return buf;
}

}  // namespace

TDSPushSource::TDSPushSource(const char* name) {
  DSPlatformInitialize();
  FElement = GST_ELEMENT(g_object_new(bandstop_direct_push_source_get_type(), "name", name, nullptr));
  if (FElement) gst_object_ref_sink(FElement);
}

TDSPushSource::~TDSPushSource() {
  if (FElement) gst_object_unref(FElement);
}

void TDSPushSource::SetFormat(const TWaveFormatExtensible& format, uint32_t maxBytes) {
  if (!FElement) return;
  GstCaps* caps = CapsOf(format);
  g_object_set(FElement, "caps", caps, "max-bytes", static_cast<guint64>(maxBytes ? maxBytes : 1), nullptr);
  gst_caps_unref(caps);
}

bool TDSPushSource::IsConnected() const {
  return FElement && gst_pad_is_linked(Self(FElement)->Src);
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
  TPushElement* self = Self(FElement);
  GstPad* pad = self->Src;
  GstBuffer* buf = TakeBuffer(self, size);
  if (!buf) return false;
  if (gst_buffer_fill(buf, 0, data, size) != size) {
    gst_buffer_unref(buf);
    return false;
  }
  if (timed) {
    GST_BUFFER_PTS(buf) = static_cast<GstClockTime>(start) * 100;
    GST_BUFFER_DURATION(buf) = static_cast<GstClockTime>(end - start) * 100;
    if (!syncPoint) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
  }
  // The stream lock makes a deactivating pad (a stop) wait until the renderer has let the
  // piece go.
  GST_PAD_STREAM_LOCK(pad);
  bool ok = true;
  if (PrepareStream(self, &ok)) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
  GstFlowReturn flow = GST_FLOW_FLUSHING;
  if (ok) {
    if (timed) self->State->LastEnd = static_cast<uint64_t>(end) * 100;
    flow = gst_pad_push(pad, buf);  // takes the buffer; returns once the renderer has it
  } else {
    gst_buffer_unref(buf);
  }
  GST_PAD_STREAM_UNLOCK(pad);
  return flow == GST_FLOW_OK;
}

void TDSPushSource::FlushStart() {
  // Not serialised with data: it is what releases a push that waits in the renderer.
  if (FElement) gst_pad_push_event(Self(FElement)->Src, gst_event_new_flush_start());
}

void TDSPushSource::FlushStop() {
  if (!FElement) return;
  GstPad* pad = Self(FElement)->Src;
  // After the push in progress, if any: it was released by the flush-start.
  GST_PAD_STREAM_LOCK(pad);
  // The pad drops its segment: the next piece goes out behind a new one, from running time 0.
  gst_pad_push_event(pad, gst_event_new_flush_stop(TRUE));
  GST_PAD_STREAM_UNLOCK(pad);
}

HRESULT TDSPushSource::EndOfStream() {
  if (!FElement) return VFW_E_NOT_CONNECTED;
  TPushElement* self = Self(FElement);
  GstPad* pad = self->Src;
  GST_PAD_STREAM_LOCK(pad);
  bool ok = true;
  PrepareStream(self, &ok);
  // Returns once the renderer has played what it holds (or was flushed or stopped).
  if (ok) ok = gst_pad_push_event(pad, gst_event_new_eos());
  GST_PAD_STREAM_UNLOCK(pad);
  return ok ? S_OK : E_FAIL;
}
