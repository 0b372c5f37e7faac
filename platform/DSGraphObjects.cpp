/*
 * Puts a DirectShow-like interface over a GStreamer pipeline: building and linking the graph,
 * changing its state, and receiving its events. Messages enter through the bus's sync handler on
 * whichever thread posts them; the handler records the first error and queues those that map to an
 * event code. TDSMediaControl uses that error to explain a failed state change, and TDSMediaEvents
 * hands the queued messages out under handles until the caller frees them. The graph's FMutex
 * guards the queue, the error and the notify target. Separate from this are a process-wide table
 * of running pipelines and a list of the installed element factories.
 */
#include "platform/DSGraphObjects.h"

#include <gst/gst.h>

#include <QCoreApplication>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "framework/SLText.h"

namespace {


// The element that posted a message, walking up through its parents: is any of them the
// device renderer?
bool FromAudioRender(GstObject* src) {
  // Each step holds a reference of its own. The parent is fetched before the child is released, so
  // the chain cannot vanish during the walk even if the graph changes meanwhile.
  GstObject* cur = src ? GST_OBJECT(gst_object_ref(src)) : nullptr;
  while (cur) {
    gchar* name = gst_object_get_name(cur);
    bool match = name && std::string(name) == "Audio Render";
    g_free(name);
    GstObject* parent = match ? nullptr : gst_object_get_parent(cur);
    gst_object_unref(cur);
    if (match) return true;
    cur = parent;
  }
  return false;
}

bool IsSinkElement(GstObject* src) {
  return src && GST_IS_ELEMENT(src) && GST_OBJECT_FLAG_IS_SET(src, GST_ELEMENT_FLAG_SINK);
}

}  // namespace

// Collects the pads with a reference to each, so the result stays usable if the element later
// drops a pad.
std::vector<TGstPadRef> DSEnumPins(GstElement* element) {
  std::vector<TGstPadRef> pads;
  GstIterator* it = gst_element_iterate_pads(element);
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK:
        pads.push_back(TGstPadRef::Share(GST_PAD(g_value_get_object(&item))));
        // Drops the iterator's reference to the pad; the vector keeps its own.
        g_value_reset(&item);
        break;
      case GST_ITERATOR_RESYNC:
        // The pads changed during the walk, so what was collected may be out of date. Starting
        // over from an empty list avoids duplicates and pads that have gone.
        pads.clear();
        gst_iterator_resync(it);
        break;
      default:
        done = true;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return pads;
}

// An unlinked pad, like a null one, gives an empty reference.
TGstPadRef DSConnectedTo(GstPad* pin) {
  return pin ? TGstPadRef::Adopt(gst_pad_get_peer(pin)) : TGstPadRef();
}

bool DSQueryPinInfo(GstPad* pin, TGstElementRef& filter, TDSPinDirection& direction) {
  filter = pin ? TGstElementRef::Adopt(gst_pad_get_parent_element(pin)) : TGstElementRef();
  // A pad without a parent element gives false and leaves direction as it was.
  if (!filter) return false;
  direction = GST_PAD_DIRECTION(pin) == GST_PAD_SRC ? TDSPinDirection::PINDIR_OUTPUT : TDSPinDirection::PINDIR_INPUT;
  return true;
}

// =============================================================================================
// TDSGraphBuilder

// The bus's sync handler, on the thread that posts (a streaming thread).
struct TDSBusHandler {
  static GstBusSyncReply SyncHandler(GstBus* bus, GstMessage* message, gpointer data);
};

std::shared_ptr<TDSGraphBuilder> TDSGraphBuilder::Create(HRESULT* hr) {
  DSPlatformInitialize();
  GstElement* p = gst_pipeline_new(nullptr);
  if (!p) {
    if (hr) *hr = E_OUTOFMEMORY;
    return nullptr;
  }
  // The constructor is called directly rather than through make_shared, and the pipeline and the
  // bus are filled in before anyone else sees the object.
  std::shared_ptr<TDSGraphBuilder> g(new TDSGraphBuilder());
  g->FPipeline = GST_PIPELINE(gst_object_ref_sink(p));
  g->FBus = gst_pipeline_get_bus(g->FPipeline);
  // The handler gets a plain pointer that does not keep the builder alive, so the destructor has
  // to stop the pipeline and remove the handler before the members go.
  gst_bus_set_sync_handler(g->FBus, &TDSBusHandler::SyncHandler, g.get(), nullptr);
  if (hr) *hr = S_OK;
  return g;
}

TDSGraphBuilder::~TDSGraphBuilder() {
  // No streaming thread runs past NULL, so the sync handler cannot fire after this.
  gst_element_set_state(GST_ELEMENT(FPipeline), GST_STATE_NULL);
  gst_bus_set_sync_handler(FBus, nullptr, nullptr, nullptr);
  // Flushing throws away whatever is still on the bus and refuses later messages. The events in
  // FEvents are held apart from the bus and are released by hand.
  gst_bus_set_flushing(FBus, TRUE);
  for (GstMessage* m : FEvents) gst_message_unref(m);
  FEvents.clear();
  gst_object_unref(FBus);
  gst_object_unref(FPipeline);
}

GstBusSyncReply TDSBusHandler::SyncHandler(GstBus*, GstMessage* message, gpointer data) {
  auto* self = static_cast<TDSGraphBuilder*>(data);
  // Worked out before the lock is taken, because it may walk through the source's parents, which
  // takes GStreamer's own object locks.
  long code = DSEventCodeOf(message);
  std::lock_guard<std::mutex> g(self->FMutex);
  // Only the first error since ClearLastError is kept, since the ones that follow are often just
  // consequences of it.
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && self->FLastError == S_OK) {
    GError* err = nullptr;
    gst_message_parse_error(message, &err, nullptr);
    self->FLastError = DSErrorToHResult(err);
    if (err) g_error_free(err);
  }
  // Only messages that become graph events are kept, and each is queued before the main
  // thread is woken for it; nothing else piles up on the bus during a long session.
  // A handler that drops a message owns the bus's reference to it.
  if (code != 0) {
    self->FEvents.push_back(message);
    // Posted with FMutex held. Once SetNotifyTarget has returned, no thread is still posting to
    // the previous window, so its owner may then destroy it.
    if (self->FNotifyWindow) self->FNotifyWindow->PostMessage(self->FNotifyMsg, 0, self->FNotifyInstance);
  } else {
    gst_message_unref(message);
  }
  return GST_BUS_DROP;
}

GstElement* TDSGraphBuilder::Element() const { return GST_ELEMENT(FPipeline); }

bool TDSGraphBuilder::HasPendingEvents() const {
  std::lock_guard<std::mutex> g(FMutex);
  return !FEvents.empty();
}

void TDSGraphBuilder::SetNotifyTarget(TSLMessageWindow* window, uint32_t msg, intptr_t instance) {
  std::lock_guard<std::mutex> g(FMutex);
  FNotifyWindow = window;
  FNotifyMsg = msg;
  FNotifyInstance = instance;
}

HRESULT TDSGraphBuilder::LastError() const {
  std::lock_guard<std::mutex> g(FMutex);
  return FLastError;
}

void TDSGraphBuilder::ClearLastError() {
  std::lock_guard<std::mutex> g(FMutex);
  FLastError = S_OK;
}

HRESULT TDSGraphBuilder::AddFilter(GstElement* filter, const std::string& name) {
  if (!filter) return E_POINTER;
  // GStreamer refuses to rename an object that has a parent, so the name is given before the
  // filter is added. Names are unique within a bin, and adding a second filter of the same name
  // fails.
  if (!name.empty() && !GST_OBJECT_PARENT(filter)) gst_object_set_name(GST_OBJECT(filter), name.c_str());
  return gst_bin_add(GST_BIN(FPipeline), filter) ? S_OK : E_FAIL;
}

HRESULT TDSGraphBuilder::RemoveFilter(GstElement* filter) {
  if (!filter) return E_POINTER;
  // Only direct children of the pipeline are accepted; an element inside a nested bin gives
  // VFW_E_NOT_FOUND.
  if (GST_OBJECT_PARENT(filter) != GST_OBJECT(FPipeline)) return VFW_E_NOT_FOUND;
  // The bin may hold the last reference. This one keeps the element alive until the removal is
  // complete, and an element must be in NULL before it is destroyed.
  TGstElementRef keep = TGstElementRef::Share(filter);
  gst_element_set_state(filter, GST_STATE_NULL);
  return gst_bin_remove(GST_BIN(FPipeline), filter) ? S_OK : E_FAIL;
}

TGstElementRef TDSGraphBuilder::FindFilterByName(const std::string& name) const {
  TGstElementRef r;
  // The search goes into nested bins as well, so it can return an element that RemoveFilter would
  // refuse.
  GstElement* e = gst_bin_get_by_name(GST_BIN(FPipeline), name.c_str());
  if (e) {
    r = TGstElementRef::Share(e);
    gst_object_unref(e);
  }
  return r;
}

HRESULT TDSGraphBuilder::ConnectDirect(GstPad* out, GstPad* in) {
  if (!out || !in) return E_POINTER;
  // Links exactly these two pads, with nothing put between them; formats that do not fit make it
  // fail.
  return GST_PAD_LINK_SUCCESSFUL(gst_pad_link(out, in)) ? S_OK : VFW_E_CANNOT_CONNECT;
}

HRESULT TDSGraphBuilder::Connect(GstElement* upstream, GstElement* downstream) {
  if (!upstream || !downstream) return E_POINTER;
  // Leaves the choice of pads to GStreamer, which looks for a compatible pair on the two elements.
  return gst_element_link(upstream, downstream) ? S_OK : VFW_E_CANNOT_CONNECT;
}

HRESULT TDSGraphBuilder::Disconnect(GstPad* pin) {
  if (!pin) return E_POINTER;
  GstPad* peer = gst_pad_get_peer(pin);
  if (!peer) return S_FALSE;
  // Unlinking wants the source pad first, so the order depends on which end the caller passed. A
  // pad that was not linked has already returned S_FALSE.
  gboolean ok = GST_PAD_IS_SRC(pin) ? gst_pad_unlink(pin, peer) : gst_pad_unlink(peer, pin);
  gst_object_unref(peer);
  return ok ? S_OK : E_FAIL;
}

std::vector<TGstElementRef> TDSGraphBuilder::Filters() const {
  std::vector<TGstElementRef> r;
  // The list of children may be changed by another thread, so it is read under the object lock.
  // Each entry takes a reference there, which lets the result be used after the unlock.
  GST_OBJECT_LOCK(FPipeline);
  for (GList* l = GST_BIN_CHILDREN(FPipeline); l; l = l->next) r.push_back(TGstElementRef::Share(GST_ELEMENT(l->data)));
  GST_OBJECT_UNLOCK(FPipeline);
  std::reverse(r.begin(), r.end());  // the bin keeps its newest child first
  return r;
}

// Error codes have a meaning only within their domain: code 3 is "not found" for resources but
// "not implemented" for streams. The domain is therefore tested first. A null error, an unknown
// domain or an unlisted code gives E_FAIL.
HRESULT DSErrorToHResult(const GError* error) {
  if (!error) return E_FAIL;
  if (error->domain == GST_RESOURCE_ERROR) {
    switch (error->code) {
      case GST_RESOURCE_ERROR_NOT_FOUND: return HRESULT_FILE_NOT_FOUND;
      case GST_RESOURCE_ERROR_NO_SPACE_LEFT: return E_OUTOFMEMORY;
      case GST_RESOURCE_ERROR_NOT_AUTHORIZED: return E_ACCESSDENIED;
      default: return E_FAIL;
    }
  }
  if (error->domain == GST_STREAM_ERROR) {
    switch (error->code) {
      case GST_STREAM_ERROR_TYPE_NOT_FOUND:
      case GST_STREAM_ERROR_WRONG_TYPE:
      case GST_STREAM_ERROR_CODEC_NOT_FOUND:
      case GST_STREAM_ERROR_DECODE:
      case GST_STREAM_ERROR_DEMUX:
      case GST_STREAM_ERROR_FORMAT: return VFW_E_UNSUPPORTED_STREAM;
      case GST_STREAM_ERROR_NOT_IMPLEMENTED: return E_NOTIMPL;
      default: return E_FAIL;
    }
  }
  if (error->domain == GST_CORE_ERROR) {
    switch (error->code) {
      case GST_CORE_ERROR_MISSING_PLUGIN: return VFW_E_CANNOT_RENDER;
      case GST_CORE_ERROR_NEGOTIATION: return VFW_E_TYPE_NOT_ACCEPTED;
      case GST_CORE_ERROR_NOT_IMPLEMENTED: return E_NOTIMPL;
      case GST_CORE_ERROR_STATE_CHANGE: return VFW_E_WRONG_STATE;
      default: return E_FAIL;
    }
  }
  return E_FAIL;
}

// =============================================================================================
// TDSCaptureBuilder

std::shared_ptr<TDSCaptureBuilder> TDSCaptureBuilder::Create(HRESULT* hr) {
  if (hr) *hr = S_OK;
  return std::make_shared<TDSCaptureBuilder>();
}

// Shares ownership of the graph, so it lives at least as long as this builder refers to it.
HRESULT TDSCaptureBuilder::SetFiltergraph(std::shared_ptr<TDSGraphBuilder> graph) {
  if (!graph) return E_POINTER;
  FGraph = std::move(graph);
  return S_OK;
}

HRESULT TDSCaptureBuilder::RenderStream(GstElement* source, GstElement* sink) {
  if (!FGraph) return E_UNEXPECTED;
  if (!source || !sink) return E_POINTER;
  GstBin* bin = GST_BIN(FGraph->Pipeline());
  for (GstElement* e : {source, sink}) {
    // A filter that is already in the graph is left alone, so callers may add source and sink
    // themselves beforehand.
    if (GST_OBJECT_PARENT(e) == GST_OBJECT(bin)) continue;
    if (!gst_bin_add(bin, GST_ELEMENT(gst_object_ref(e)))) return E_FAIL;
    gst_object_unref(e);  // the bin holds it now (the caller's reference stays the caller's)
  }
  // The converters go in front of every sink, even one that links directly: a sink may take
  // other formats once its device is open than it offered while closed (WASAPI's shared mode
  // takes only the mixer's format), and a direct link would then fail to negotiate at the
  // first sample. Where the sink takes the stream's format they pass it through untouched.
  GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
  GstElement* resample = gst_element_factory_make("audioresample", nullptr);
  if (!convert || !resample) {
    // Either one may have been made without the other; sinking the floating reference and dropping
    // it frees the one that exists.
    if (convert) gst_object_unref(gst_object_ref_sink(convert));
    if (resample) gst_object_unref(gst_object_ref_sink(resample));
    return VFW_E_CANNOT_RENDER;
  }
  gst_bin_add_many(bin, convert, resample, nullptr);
  if (gst_element_link_many(source, convert, resample, sink, nullptr)) {
    // Added to a running graph: follow its state.
    gst_element_sync_state_with_parent(convert);
    gst_element_sync_state_with_parent(resample);
    return S_OK;
  }
  // Linking may have got part of the way. Removing the converters from the bin also undoes their
  // links, while source and sink stay in the graph.
  for (GstElement* e : {convert, resample}) {
    gst_element_set_state(e, GST_STATE_NULL);
    gst_bin_remove(bin, e);
  }
  return VFW_E_CANNOT_CONNECT;
}

// =============================================================================================
// TDSMediaControl

TDSMediaControl::TDSMediaControl(std::shared_ptr<TDSGraphBuilder> graph) : FGraph(std::move(graph)) {}

namespace {
// Stopped maps to NULL rather than READY, so the elements let go of their devices and files.
GstState GstStateOf(TDSFilterState state) {
  switch (state) {
    case TDSFilterState::State_Running: return GST_STATE_PLAYING;
    case TDSFilterState::State_Paused: return GST_STATE_PAUSED;
    default: return GST_STATE_NULL;
  }
}
}  // namespace

// Sets the pipeline's state and turns the result into an HRESULT. With wait, a change that goes on
// in the background is awaited for up to FStateTimeoutMs, and without limit when that is negative.
// S_FALSE means the change is still under way.
HRESULT TDSMediaControl::ChangeState(TDSFilterState state, bool wait) {
  if (!FGraph) return E_UNEXPECTED;
  // Cleared before the change, so that an error found afterwards was posted since this request and
  // not left over from an earlier one.
  FGraph->ClearLastError();
  GstStateChangeReturn r = gst_element_set_state(FGraph->Element(), GstStateOf(state));
  if (r == GST_STATE_CHANGE_ASYNC && wait) {
    // GStreamer counts in nanoseconds: 5000 ms become 5000 * 1,000,000, which is 5 seconds.
    GstClockTime timeout = FStateTimeoutMs < 0 ? GST_CLOCK_TIME_NONE
                                               : static_cast<GstClockTime>(FStateTimeoutMs) * GST_MSECOND;
    r = gst_element_get_state(FGraph->Element(), nullptr, nullptr, timeout);
  }
  switch (r) {
    case GST_STATE_CHANGE_SUCCESS:
    // NO_PREROLL is what a live source returns in PAUSED, where it delivers no data yet; it counts
    // as success.
    case GST_STATE_CHANGE_NO_PREROLL: return S_OK;
    case GST_STATE_CHANGE_ASYNC: return S_FALSE;
    default: {
      // The failing element usually posts its error during the change, and the sync handler has
      // stored it by now. E_FAIL stands in when no error was recorded.
      HRESULT hr = FGraph->LastError();
      return FAILED(hr) ? hr : E_FAIL;
    }
  }
}

HRESULT TDSMediaControl::Run() { return ChangeState(TDSFilterState::State_Running, true); }
HRESULT TDSMediaControl::Pause() { return ChangeState(TDSFilterState::State_Paused, true); }
// No wait is needed, because GStreamer completes a change to NULL within the call and does not
// return ASYNC for it.
HRESULT TDSMediaControl::Stop() { return ChangeState(TDSFilterState::State_Stopped, false); }

// Reports the state reached so far, with anything below PAUSED counted as Stopped. S_FALSE tells
// the caller that a change was still pending when the time ran out; a time-out of 0 just looks,
// and a negative one waits without limit.
HRESULT TDSMediaControl::GetState(int timeoutMs, TDSFilterState& state) const {
  state = TDSFilterState::State_Stopped;
  if (!FGraph) return E_UNEXPECTED;
  GstClockTime timeout = timeoutMs < 0 ? GST_CLOCK_TIME_NONE : static_cast<GstClockTime>(timeoutMs) * GST_MSECOND;
  GstState current = GST_STATE_VOID_PENDING, pending;
  GstStateChangeReturn r = gst_element_get_state(FGraph->Element(), &current, &pending, timeout);
  if (current == GST_STATE_PLAYING) state = TDSFilterState::State_Running;
  if (current == GST_STATE_PAUSED) state = TDSFilterState::State_Paused;
  if (r == GST_STATE_CHANGE_FAILURE) return E_FAIL;
  return r == GST_STATE_CHANGE_ASYNC ? S_FALSE : S_OK;
}

// =============================================================================================
// TDSMediaEvents

long DSEventCodeOf(GstMessage* message) {
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS: return EC_COMPLETE;
    case GST_MESSAGE_STEP_DONE: return EC_STEP_COMPLETE;
    case GST_MESSAGE_ERROR: {
      GstObject* src = GST_MESSAGE_SRC(message);
      if (FromAudioRender(src)) return EC_DEVICE_LOST;
      GError* err = nullptr;
      gst_message_parse_error(message, &err, nullptr);
      bool resource = err && err->domain == GST_RESOURCE_ERROR;
      if (err) g_error_free(err);
      return resource && IsSinkElement(src) ? EC_DEVICE_LOST : EC_ERRORABORT;
    }
    default: return 0;
  }
}

TDSMediaEvents::TDSMediaEvents(std::shared_ptr<TDSGraphBuilder> graph) : FGraph(std::move(graph)) {}

TDSMediaEvents::~TDSMediaEvents() {
  if (FGraph) {
    std::lock_guard<std::mutex> g(FGraph->FMutex);
    // Takes the target back only if it is still this object's window, so a target set by someone
    // else since then stays.
    if (FGraph->FNotifyWindow == FWindow) FGraph->FNotifyWindow = nullptr;
  }
  // Releases the events that were handed out but not freed by the caller.
  for (auto& [handle, message] : FPending) gst_message_unref(message);
}

HRESULT TDSMediaEvents::SetNotifyWindow(TSLMessageWindow* window, uint32_t msg, intptr_t instance) {
  if (!FGraph) return E_UNEXPECTED;
  // The target is remembered here even while notifications are off, so that SetNotifyFlags can
  // restore it later.
  FWindow = window;
  FMsg = msg;
  FInstance = instance;
  FGraph->SetNotifyTarget(FNotifyOn ? FWindow : nullptr, FMsg, FInstance);
  return S_OK;
}

HRESULT TDSMediaEvents::SetNotifyFlags(long flags) {
  if (!FGraph) return E_UNEXPECTED;
  // Flags of 0 turn notifications on and any other value turns them off. Events go on being queued
  // while they are off, and turning them on again posts nothing for those already waiting.
  FNotifyOn = flags == 0;
  FGraph->SetNotifyTarget(FNotifyOn ? FWindow : nullptr, FMsg, FInstance);
  return S_OK;
}

// Takes the oldest event and returns it with a handle in p1 and, for an error, its HRESULT in p2.
// The caller gives the handle back through FreeEventParams. With no event the result is E_FAIL: at
// once for a time-out of 0, or after the wait. A negative time-out waits until one comes.
HRESULT TDSMediaEvents::GetEvent(long& code, intptr_t& p1, intptr_t& p2, long timeoutMs) {
  code = 0;
  p1 = p2 = 0;
  if (!FGraph) return E_UNEXPECTED;
  // Events wait in the graph's own queue (filled by the bus's sync handler); a time-out
  // other than 0 polls it until the time is up.
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  for (;;) {
    GstMessage* m = nullptr;
    {
      // Held just for the pop, so the streaming threads can queue further events while this thread
      // sleeps or handles the message. The graph's mutex and this object's own are not held
      // together.
      std::lock_guard<std::mutex> g(FGraph->FMutex);
      if (!FGraph->FEvents.empty()) {
        m = FGraph->FEvents.front();
        FGraph->FEvents.pop_front();
      }
    }
    if (!m) {
      if (timeoutMs == 0 || (timeoutMs > 0 && g_get_monotonic_time() >= deadline)) return E_FAIL;
      // Sleeps a millisecond between looks, which sets how late a waiting caller may notice an
      // event.
      g_usleep(1000);
      continue;
    }
    long c = DSEventCodeOf(m);
    if (c == 0) {
      gst_message_unref(m);
      continue;
    }
    HRESULT status = S_OK;
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
      GError* err = nullptr;
      gst_message_parse_error(m, &err, nullptr);
      status = DSErrorToHResult(err);
      if (err) g_error_free(err);
    }
    std::lock_guard<std::mutex> g(FMutex);
    intptr_t handle = FNextHandle++;
    // The queue's reference to the message moves into FPending; nothing is added or released here.
    FPending[handle] = m;
    code = c;
    p1 = handle;
    p2 = status;
    return S_OK;
  }
}

// Ends the life of an event from GetEvent. The handle is removed first, so a second call with it
// returns E_INVALIDARG instead of releasing the message twice.
HRESULT TDSMediaEvents::FreeEventParams(long, intptr_t p1, intptr_t) {
  GstMessage* m = nullptr;
  {
    std::lock_guard<std::mutex> g(FMutex);
    auto it = FPending.find(p1);
    if (it == FPending.end()) return E_INVALIDARG;
    m = it->second;
    FPending.erase(it);
  }
  gst_message_unref(m);
  return S_OK;
}

// The pointer is borrowed from FPending and holds until FreeEventParams is called for the handle;
// a caller who needs it longer takes a reference.
GstMessage* TDSMediaEvents::Message(intptr_t p1) const {
  std::lock_guard<std::mutex> g(FMutex);
  auto it = FPending.find(p1);
  return it == FPending.end() ? nullptr : it->second;
}

std::string TDSMediaEvents::ErrorText(intptr_t p1) const {
  std::lock_guard<std::mutex> g(FMutex);
  auto it = FPending.find(p1);
  // An unknown or freed handle and an event that is no error both give an empty text. Ask for the
  // text before freeing the event.
  if (it == FPending.end() || GST_MESSAGE_TYPE(it->second) != GST_MESSAGE_ERROR) return {};
  GError* err = nullptr;
  gst_message_parse_error(it->second, &err, nullptr);
  std::string text = err && err->message ? err->message : "";
  if (err) g_error_free(err);
  return text;
}

// Counts the events handed out and not yet freed, not those still waiting in the graph's queue.
size_t TDSMediaEvents::PendingEvents() const {
  std::lock_guard<std::mutex> g(FMutex);
  return FPending.size();
}

// =============================================================================================
// TDSRunningGraphs

namespace {
struct TRunningEntry {
  std::string Name;
  TGstRef<GstPipeline> Pipeline;
};
// One table for the process, made on first use. Its mutex covers the entries and the cookie
// counter.
struct TRunningTable {
  std::mutex Mutex;
  std::map<uint32_t, TRunningEntry> Entries;
  uint32_t NextCookie = 1;
  static TRunningTable& Get() {
    static TRunningTable t;
    return t;
  }
};
}  // namespace

// Both numbers are hexadecimal, filled up to at least eight digits: a graph at 0x1234 in process
// 1234 becomes "FilterGraph 00001234 pid 000004D2".
std::string TDSRunningGraphs::EntryName(const void* graph) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "FilterGraph %08" PRIXPTR " pid %08" PRIX64, reinterpret_cast<uintptr_t>(graph),
                static_cast<uint64_t>(QCoreApplication::applicationPid()));
  return buf;
}

// The entry holds a reference, so a registered pipeline stays alive until Revoke is called with
// the returned cookie. A null pipeline gives 0.
uint32_t TDSRunningGraphs::Register(const std::string& name, GstPipeline* pipeline) {
  if (!pipeline) return 0;
  auto& t = TRunningTable::Get();
  uint32_t cookie;
  {
    std::lock_guard<std::mutex> g(t.Mutex);
    cookie = t.NextCookie++;
    // 0 means "not registered", so the counter skips it when it wraps around after 0xFFFFFFFF.
    if (t.NextCookie == 0) t.NextCookie = 1;
    t.Entries[cookie] = {name, TGstRef<GstPipeline>::Share(pipeline)};
  }
  if (const char* dir = std::getenv("GST_DEBUG_DUMP_DOT_DIR"); dir && *dir)
    gst_debug_bin_to_dot_file(GST_BIN(pipeline), GST_DEBUG_GRAPH_SHOW_ALL, name.c_str());
  return cookie;
}

bool TDSRunningGraphs::Revoke(uint32_t cookie) {
  // Declared before the lock, and so destroyed after it. Dropping the last reference can take a
  // whole pipeline down, which should not happen while other threads wait for the table.
  TGstRef<GstPipeline> release;  // unref'd outside the table's mutex
  auto& t = TRunningTable::Get();
  std::lock_guard<std::mutex> g(t.Mutex);
  auto it = t.Entries.find(cookie);
  if (it == t.Entries.end()) return false;
  release = std::move(it->second.Pipeline);
  t.Entries.erase(it);
  return true;
}

// Names need not be unique; among equal ones the entry with the lowest cookie is returned. The
// result is copied under the lock, before a Revoke could remove the entry.
TGstRef<GstPipeline> TDSRunningGraphs::Find(const std::string& name) {
  auto& t = TRunningTable::Get();
  std::lock_guard<std::mutex> g(t.Mutex);
  for (auto& [cookie, entry] : t.Entries)
    if (entry.Name == name) return entry.Pipeline;
  return {};
}

std::vector<std::string> TDSRunningGraphs::Names() {
  auto& t = TRunningTable::Get();
  std::lock_guard<std::mutex> g(t.Mutex);
  std::vector<std::string> r;
  for (auto& [cookie, entry] : t.Entries) r.push_back(entry.Name);
  return r;
}

// =============================================================================================
// TDSFilterEnumeration

std::vector<TDSFilterEntry> TDSFilterEnumeration::Build() {
  DSPlatformInitialize();
  GList* features = gst_registry_get_feature_list(gst_registry_get(), GST_TYPE_ELEMENT_FACTORY);
  std::vector<std::pair<std::string, std::string>> factories;  // (factory name, long name)
  for (GList* l = features; l; l = l->next) {
    auto* f = GST_ELEMENT_FACTORY(l->data);
    const gchar* longName = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_LONGNAME);
    factories.emplace_back(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), longName ? longName : "");
  }
  // The names were copied into strings above, so nothing refers to the features any more.
  gst_plugin_feature_list_free(features);
  // The registry promises no order. Sorting by factory name decides which of several equal long
  // names comes first, so the numbers added below stay the same as long as the same factories are
  // installed.
  std::sort(factories.begin(), factories.end());

  std::vector<TDSFilterEntry> entries;
  std::map<std::string, int> seen;
  for (auto& [factory, longName] : factories) {
    std::string name = TrimBlanks(longName);
    if (name.empty()) continue;
    // Counts the earlier uses of a long name: the first keeps it as it is, and the next ones
    // become "Name (2)" and "Name (3)".
    int earlier = seen[name]++;
    if (earlier > 0) name += " (" + std::to_string(earlier + 1) + ")";
    entries.push_back({name, factory, factory});
  }
  return entries;
}

// Expects the name as Build makes it, including any added number. Without a match, entry keeps its
// old content.
bool TDSFilterEnumeration::FindByName(const std::string& name, TDSFilterEntry& entry) {
  for (auto& e : Build())
    if (e.Name == name) return entry = e, true;
  return false;
}

bool TDSFilterEnumeration::FindByDisplayName(const std::string& displayName, TDSFilterEntry& entry) {
  for (auto& e : Build())
    if (e.DisplayName == displayName) return entry = e, true;
  return false;
}

// The display name is the factory's name, so it can be passed to GStreamer as it is. The new
// element has a floating reference; an unknown name gives null.
GstElement* TDSFilterEnumeration::Bind(const std::string& displayName) {
  if (displayName.empty()) return nullptr;
  return gst_element_factory_make(displayName.c_str(), nullptr);
}

