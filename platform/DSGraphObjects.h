// DSGraphObjects: the media graph objects that a graph holder (graph/DSGraphProperty) makes
// and hands out, over GStreamer: the graph itself, the builder that renders a stream, the
// media control, the media events fed by the pipeline's bus, the table of running graphs and
// the enumeration of the filters a user may add.
//
// How the media-graph objects map onto GStreamer (each class below says more):
//   filter graph manager (IGraphBuilder)      -> TDSGraphBuilder, a holder of a GstPipeline
//   capture graph builder (RenderStream)      -> TDSCaptureBuilder, links source to sink through
//                                                audioconvert ! audioresample where needed
//   media control (IMediaControl)             -> TDSMediaControl, pipeline states PLAYING/PAUSED/NULL
//   media events (IMediaEventEx)              -> TDSMediaEvents, the pipeline's GstBus
//   running object table                      -> TDSRunningGraphs, a process-wide name -> pipeline map
//   filter mapper / monikers                  -> TDSFilterEnumeration over GStreamer element factories
//   filter (IBaseFilter), pin (IPin)          -> GstElement, GstPad
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/HResult.h"
#include "framework/SLMessageWindow.h"
#include "platform/DSPlatform.h"

// Graph event codes (the values of the usual media-graph event codes).
constexpr long EC_COMPLETE = 1;
constexpr long EC_ERRORABORT = 3;
constexpr long EC_STARVATION = 23;
constexpr long EC_DEVICE_LOST = 31;
constexpr long EC_STEP_COMPLETE = 36;

// The message that the bus posts to the event window when events are queued.
constexpr uint32_t GraphEventMessage = 0x8001;

// ---------------------------------------------------------------------------------------------
// The filter graph manager: a GstPipeline with the bus sync handler that feeds the media
// events. Replaces IGraphBuilder (and IFilterGraph's AddFilter/RemoveFilter/Disconnect).
// Shared (std::shared_ptr) by the holder and the objects bound to it.
class TDSGraphBuilder {
 public:
  // CoCreateInstance(CLSID_FilterGraph) -> gst_pipeline_new. Raises nothing; Create returns
  // nullptr (with hr set) when GStreamer cannot make a pipeline.
  static std::shared_ptr<TDSGraphBuilder> Create(HRESULT* hr = nullptr);
  ~TDSGraphBuilder();
  TDSGraphBuilder(const TDSGraphBuilder&) = delete;
  TDSGraphBuilder& operator=(const TDSGraphBuilder&) = delete;

  GstPipeline* Pipeline() const { return FPipeline; }
  GstElement* Element() const;
  GstBus* Bus() const { return FBus; }
  // Graph events taken off the bus and not yet handed out by GetEvent.
  bool HasPendingEvents() const;

  // AddFilter(filter, name) -> gst_element_set_name + gst_bin_add (the bin takes a reference;
  // a floating element is taken over, and released by the bin when it is refused). An empty
  // name keeps the element's own name.
  // E_POINTER for a null element; E_FAIL when the bin refuses (already in a bin, or the
  // name is taken).
  HRESULT AddFilter(GstElement* filter, const std::string& name);
  // RemoveFilter(filter) -> set the element to NULL, gst_bin_remove. VFW_E_NOT_FOUND when the
  // element is not in this pipeline.
  HRESULT RemoveFilter(GstElement* filter);
  // FindFilterByName(name) -> gst_bin_get_by_name (searches child bins too).
  TGstElementRef FindFilterByName(const std::string& name) const;
  // ConnectDirect(out, in) -> gst_pad_link; VFW_E_CANNOT_CONNECT on refusal.
  HRESULT ConnectDirect(GstPad* out, GstPad* in);
  // Connect(filter, filter) -> gst_element_link (GStreamer picks compatible pads and formats).
  HRESULT Connect(GstElement* upstream, GstElement* downstream);
  // Disconnect(pin) -> unlinks the pad from its peer (either direction); S_FALSE when the
  // pad was not connected.
  HRESULT Disconnect(GstPad* pin);
  // The filters currently in the graph (EnumFilters).
  std::vector<TGstElementRef> Filters() const;

  // The last error that the bus carried, mapped to the nearest code (E_FAIL when none fits);
  // S_OK when none. Used by TDSMediaControl to give a failing state change a code.
  HRESULT LastError() const;
  void ClearLastError();

  // Notification target for queued bus messages (set by TDSMediaEvents::SetNotifyWindow).
  // The window must live on the main thread; posting is safe from the streaming threads.
  void SetNotifyTarget(TSLMessageWindow* window, uint32_t msg, intptr_t instance);

 private:
  TDSGraphBuilder() = default;
  friend struct TDSBusHandler;
  GstPipeline* FPipeline = nullptr;
  GstBus* FBus = nullptr;
  mutable std::mutex FMutex;  // guards the fields below; held while posting
  TSLMessageWindow* FNotifyWindow = nullptr;
  uint32_t FNotifyMsg = 0;
  intptr_t FNotifyInstance = 0;
  HRESULT FLastError = S_OK;
  // The sync handler moves each message that becomes a graph event here before it wakes the
  // event window, so a wake-up can never come before its event; other messages are dropped.
  std::deque<GstMessage*> FEvents;
  friend class TDSMediaEvents;
};

// Maps a GStreamer error (domain and code) to the nearest result code; E_FAIL when none fits.
HRESULT DSErrorToHResult(const GError* error);

// ---------------------------------------------------------------------------------------------
// The capture graph builder. Replaces ICaptureGraphBuilder2: SetFiltergraph binds it to a
// graph; RenderStream(nullptr, nullptr, source, nullptr, sink) links a source element to a
// sink element through audioconvert ! audioresample, adding either to the graph when it is
// not in it yet. The converters pass the stream through untouched where the sink takes its
// format and convert where it does not, also when the sink's formats change as its device
// opens.
class TDSCaptureBuilder {
 public:
  // CoCreateInstance(CLSID_CaptureGraphBuilder2) -> a plain object (cannot fail here).
  static std::shared_ptr<TDSCaptureBuilder> Create(HRESULT* hr = nullptr);
  // SetFiltergraph(graph) -> keeps a reference to the graph; E_POINTER for none.
  HRESULT SetFiltergraph(std::shared_ptr<TDSGraphBuilder> graph);
  const std::shared_ptr<TDSGraphBuilder>& Filtergraph() const { return FGraph; }
  // RenderStream -> see above. E_UNEXPECTED without a graph, E_POINTER for a null element,
  // VFW_E_CANNOT_CONNECT when not even the converters can link them.
  HRESULT RenderStream(GstElement* source, GstElement* sink);

 private:
  std::shared_ptr<TDSGraphBuilder> FGraph;
};

// ---------------------------------------------------------------------------------------------
// The states a graph's filters are in (FILTER_STATE).
enum class TDSFilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// ---------------------------------------------------------------------------------------------
// The media control. Replaces IMediaControl: Run -> PLAYING, Pause -> PAUSED, Stop -> NULL.
// Run and Pause wait for the change to complete for at most StateTimeoutMs; a change still
// in progress then gives S_FALSE (like a graph whose filters have not all run yet). A failed
// change gives the code of the bus error that caused it (see DSErrorToHResult), else E_FAIL.
// A graph that prerolls only once data is pushed into it (an appsrc fed after Run) waits the
// whole time-out: its owner sets StateTimeoutMs(0) to return at once with S_FALSE.
class TDSMediaControl {
 public:
  explicit TDSMediaControl(std::shared_ptr<TDSGraphBuilder> graph);
  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();
  // GetState(timeout, &state) -> gst_element_get_state; state is the current state (READY and
  // NULL count as stopped).
  // S_OK when settled, S_FALSE while still changing, E_FAIL on failure.
  HRESULT GetState(int timeoutMs, TDSFilterState& state) const;
  void SetStateTimeoutMs(int ms) { FStateTimeoutMs = ms; }
  const std::shared_ptr<TDSGraphBuilder>& Graph() const { return FGraph; }

 private:
  HRESULT ChangeState(TDSFilterState state, bool wait);
  std::shared_ptr<TDSGraphBuilder> FGraph;
  int FStateTimeoutMs = 5000;
};

// ---------------------------------------------------------------------------------------------
// The media events. Replaces IMediaEventEx over the pipeline's GstBus.
//   SetNotifyWindow(window, msg, instance) -> the bus sync handler moves every message that
//     becomes an event into the graph's event queue and then posts msg to the window (from the
//     streaming thread); other bus messages are dropped.
//   SetNotifyFlags(0) -> notifications on; any other value turns them off.
//   GetEvent(code, p1, p2, 0) -> pops the event queue (never waits), mapping messages to codes:
//     end of stream -> EC_COMPLETE (1); an error from the renderer or its connection (an
//     element named "Audio Render" or inside it, or a GST_RESOURCE_ERROR from a sink element)
//     -> EC_DEVICE_LOST (31); any other error -> EC_ERRORABORT (3); step done ->
//     EC_STEP_COMPLETE (36). Other messages are dropped. E_FAIL when the queue holds
//     no event.
//   p1 is a handle to the event's GstMessage (read with Message/ErrorText), p2 its code:
//     the mapped error code for errors, S_OK otherwise.
//   FreeEventParams(code, p1, p2) -> unrefs the message exactly once; a handle that was
//     already freed gives E_INVALIDARG and touches nothing. Messages not freed when the
//     object is destroyed are unref'd then.
class TDSMediaEvents {
 public:
  explicit TDSMediaEvents(std::shared_ptr<TDSGraphBuilder> graph);
  ~TDSMediaEvents();
  TDSMediaEvents(const TDSMediaEvents&) = delete;
  TDSMediaEvents& operator=(const TDSMediaEvents&) = delete;

  HRESULT SetNotifyWindow(TSLMessageWindow* window, uint32_t msg, intptr_t instance);
  HRESULT SetNotifyFlags(long flags);
  HRESULT GetEvent(long& code, intptr_t& p1, intptr_t& p2, long timeoutMs);
  HRESULT FreeEventParams(long code, intptr_t p1, intptr_t p2);

  // The message behind an event's first parameter; nullptr once freed (no reference added).
  GstMessage* Message(intptr_t p1) const;
  // The error text of an error event ("" for others or once freed).
  std::string ErrorText(intptr_t p1) const;
  // Events handed out by GetEvent and not yet freed.
  size_t PendingEvents() const;
  const std::shared_ptr<TDSGraphBuilder>& Graph() const { return FGraph; }

 private:
  std::shared_ptr<TDSGraphBuilder> FGraph;
  mutable std::mutex FMutex;
  std::map<intptr_t, GstMessage*> FPending;
  intptr_t FNextHandle = 1;
  TSLMessageWindow* FWindow = nullptr;
  uint32_t FMsg = 0;
  intptr_t FInstance = 0;
  bool FNotifyOn = true;
};

// Maps one bus message to an event code; 0 for messages that are no graph event.
long DSEventCodeOf(GstMessage* message);

// ---------------------------------------------------------------------------------------------
// The running object table: a process-wide table of running graphs by name. With the
// environment variable GST_DEBUG_DUMP_DOT_DIR set, a registered graph is also written there
// as a Graphviz file named after its entry.
class TDSRunningGraphs {
 public:
  // Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, graph, moniker) -> keeps a reference to the
  // pipeline under name; returns the cookie (never 0).
  static uint32_t Register(const std::string& name, GstPipeline* pipeline);
  // Revoke(cookie); False for an unknown cookie.
  static bool Revoke(uint32_t cookie);
  // The pipeline registered under name (a new reference), or none.
  static TGstRef<GstPipeline> Find(const std::string& name);
  static std::vector<std::string> Names();
  // "FilterGraph %8.8p pid %8.8x": the pipeline's address and the process id, both in
  // upper-case hexadecimal of at least 8 digits.
  static std::string EntryName(const void* graph);
};

// ---------------------------------------------------------------------------------------------
// The filter enumeration for additional filters: every element factory of the registry.
// Replaces IFilterMapper2::EnumMatchingFilters + the monikers' property bags:
//   Name        = the factory's long name, trimmed ("FriendlyName"; empty ones skipped), with
//                 " (n)" appended for the n-th entry of a repeated name;
//   DisplayName = the factory's name (the moniker's display name);
//   ClassID     = the factory's name too (GStreamer has no class identifiers).
// BindToObject -> gst_element_factory_make(DisplayName).
struct TDSFilterEntry {
  std::string Name;
  std::string DisplayName;
  std::string ClassID;
};

class TDSFilterEnumeration {
 public:
  // Builds the list anew (sorted by factory name, so repeated names number stably).
  static std::vector<TDSFilterEntry> Build();
  // The entry with this listed name / moniker display name, if any.
  static bool FindByName(const std::string& name, TDSFilterEntry& entry);
  static bool FindByDisplayName(const std::string& displayName, TDSFilterEntry& entry);
  // Makes a new element from an entry's display name; nullptr when that fails.
  static GstElement* Bind(const std::string& displayName);
};

// ---------------------------------------------------------------------------------------------
// Pins of a filter, as RemoveUpstream walks them (IBaseFilter::EnumPins, IPin::ConnectedTo,
// IPin::QueryPinInfo).
enum class TDSPinDirection { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// The pins of a filter, collected first so that the caller may disconnect and remove freely.
std::vector<TGstPadRef> DSEnumPins(GstElement* filter);
// The pin this one is connected to; empty when none.
TGstPadRef DSConnectedTo(GstPad* pin);
// The filter that owns a pin and the pin's direction; False when the pin has no filter.
bool DSQueryPinInfo(GstPad* pin, TGstElementRef& filter, TDSPinDirection& direction);
