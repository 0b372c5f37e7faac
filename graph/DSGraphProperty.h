// DSGraphProperty: the media graph holder of a component (the file player and the audio
// output each own one as their `Graph`), over a GStreamer pipeline.
//
// The holder creates the pipeline on request, adds the user's additional elements, hands
// out the control and event objects, runs and stops the graph, turns the pipeline's bus
// messages into graph events handled on the main thread, registers the running graph for
// inspection and reports every failure in one form ("%s - %u - %x").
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

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <map>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/HResult.h"
#include "framework/LPComponent.h"
#include "framework/OWPins.h"
#include "framework/SLMessageWindow.h"

class TDSGraph;

// Failure and warning reports; Sender is the owner component.
using TSLErrorEvent = std::function<void(TObject* Sender, const std::string& ErrorText, int32_t ErrorCode, bool& Handled)>;
using TSLWarningEvent = std::function<void(TObject* Sender, const std::string& ErrorText, int32_t ErrorCode)>;

// Graph event codes (the values of the usual media-graph event codes).
constexpr long EC_COMPLETE = 1;
constexpr long EC_ERRORABORT = 3;
constexpr long EC_STARVATION = 23;
constexpr long EC_DEVICE_LOST = 31;
constexpr long EC_STEP_COMPLETE = 36;

// The message that the bus posts to the event window when events are queued.
constexpr uint32_t GraphEventMessage = 0x8001;

// ---------------------------------------------------------------------------------------------
// Small RAII holders for GStreamer references.

// Holds one reference to a GstObject (element, pad, bus, ...). Copying adds a reference.
template <typename T>
class TGstRef {
 public:
  TGstRef() = default;
  // Takes over a reference the caller owns (floating references are sunk).
  static TGstRef Adopt(T* p) {
    TGstRef r;
    if (p && g_object_is_floating(p)) gst_object_ref_sink(p);
    r.FPtr = p;
    return r;
  }
  // Adds a reference of its own.
  static TGstRef Share(T* p) {
    TGstRef r;
    if (p) r.FPtr = static_cast<T*>(gst_object_ref(p));
    return r;
  }
  TGstRef(const TGstRef& o) : FPtr(o.FPtr ? static_cast<T*>(gst_object_ref(o.FPtr)) : nullptr) {}
  TGstRef(TGstRef&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  TGstRef& operator=(TGstRef o) noexcept {
    std::swap(FPtr, o.FPtr);
    return *this;
  }
  ~TGstRef() { Reset(); }
  void Reset() {
    if (FPtr) gst_object_unref(std::exchange(FPtr, nullptr));
  }
  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }

 private:
  T* FPtr = nullptr;
};
using TGstElementRef = TGstRef<GstElement>;
using TGstPadRef = TGstRef<GstPad>;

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
  GstElement* Element() const { return GST_ELEMENT(FPipeline); }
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
  static GstBusSyncReply SyncHandler(GstBus* bus, GstMessage* message, gpointer data);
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
// sink element, adding either to the graph when it is not in it yet and inserting
// audioconvert ! audioresample when the two cannot be linked directly.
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
  // GetState(timeout, &state) -> gst_element_get_state; state is the current GstState.
  // S_OK when settled, S_FALSE while still changing, E_FAIL on failure.
  HRESULT GetState(int timeoutMs, GstState& state) const;
  void SetStateTimeoutMs(int ms) { FStateTimeoutMs = ms; }
  int StateTimeoutMs() const { return FStateTimeoutMs; }
  const std::shared_ptr<TDSGraphBuilder>& Graph() const { return FGraph; }

 private:
  HRESULT ChangeState(GstState state, bool wait);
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
// One additional filter. FilterName is published but not stored; the stored form is "Data":
// a two-string data value (moniker display name, listed name), written only when FilterName
// is not "None" (any case), read without any lookup.
class TDSFilterItems;

class TDSFilterItem : public TLPCollectionItem {
 public:
  explicit TDSFilterItem(TLPCollectionBase* collection);
  std::string ClassName() const override { return "TDSFilterItem"; }

  const std::string& FilterName() const { return FFilterName; }
  // Under the lock, when it differs: empty clears both names; otherwise the enumeration is
  // searched for an entry with this listed name, which gives FilterMonikerName (empty when
  // none matches), and FilterName takes the value only when one matched.
  void SetFilterName(const std::string& value);
  const std::string& FilterMonikerName() const { return FFilterMonikerName; }

  // The stored "Data" value: False when nothing is stored (FilterName is "None").
  bool StoredData(std::pair<std::string, std::string>& data) const;
  // Reading "Data": sets both names as stored.
  void ReadData(const std::pair<std::string, std::string>& data);
  // How the item shows: its FilterName, or "Filter <1-based index>" when that is empty.
  std::string DisplayName() const;

  void Assign(const TLPCollectionItem& other) override;

 private:
  TLPLock* ItemLock() const;
  std::string FFilterName = "None";
  std::string FFilterMonikerName;
};

class TDSFilterItems : public TLPCollection<TDSFilterItem> {
 public:
  explicit TDSFilterItems(TDSGraph* graph) : FGraph(graph) {}
  TDSGraph* Graph() const { return FGraph; }

 private:
  TDSGraph* FGraph;
};

// ---------------------------------------------------------------------------------------------
// The hidden main-thread window of a graph holder. Its window procedure (WindowProc) can be
// replaced and put back; DefaultWindowProc is the default handling of every message.
class TVLDSPreviewForm : public TSLMessageWindow {
 public:
  TVLDSPreviewForm();
  THandler WindowProc() const { return FWindowProc; }
  void SetWindowProc(THandler proc);
  // The default handling: counts the messages that reached it.
  void DefaultWindowProc(const TSLMessage& message);
  uint64_t DefaultHandled() const { return FDefaultHandled; }

 private:
  THandler FWindowProc;
  uint64_t FDefaultHandled = 0;
};

// ---------------------------------------------------------------------------------------------
// The graph holder: a persistent sub-object of its owner component (shares its lock).
class TDSGraph : public TLPPersistent {
 public:
  // Called for every graph event on the main thread with (code, first, second parameter).
  using TGraphEventHandler = std::function<void(long code, intptr_t param1, intptr_t param2)>;
  // Receives every event-window message other than GraphEventMessage.
  using TMessageHook = std::function<void(const TSLMessage&)>;

  // Must run on the main thread (creates the event window).
  TDSGraph(TLPComponent* owner, TGraphEventHandler graphEventHandler);
  ~TDSGraph() override;
  TDSGraph(const TDSGraph&) = delete;
  TDSGraph& operator=(const TDSGraph&) = delete;

  std::string ClassName() const override { return "TDSGraph"; }
  void Assign(const TLPPersistent& source) override;

  // ---- published properties ----
  TDSFilterItems& AdditionalFilters() const { return *FAdditionalFilters; }
  void SetAdditionalFilters(const TDSFilterItems& items);  // copies item by item
  TOWMLGraphSourcePin& GraphPin() const { return *FGraphPin; }
  bool Register() const { return FRegister; }
  void SetRegister(bool value);
  void SetOnError(TSLErrorEvent handler);
  void SetOnWarning(TSLWarningEvent handler);
  void SetOnGraphBuilt(TNotifyEvent handler);
  void SetOnDeviceLost(TNotifyEvent handler);
  void SetOnAborted(TNotifyEvent handler);
  void SetOnStarvation(TNotifyEvent handler);

  // ---- operations (caller's thread; see the .cpp for the steps) ----
  bool CreateGraph();            // "Can't build DirectShow graph."
  bool CreateCaptureBuilder();   // "Can't build DirectShow graph builder."
  bool AddAdditionalFilters();   // False when any item could not be added; no report
  bool ObtainMediaControl();     // "Can't obtain IMediaControl."
  bool AttachEvents();           // False without a report
  bool RunGraph();               // "Can't start DirectShow graph." (stops the graph first)
  void StopGraph(bool Report);   // "Can't stop DirectShow graph." when Report
  void GraphStarted();
  void GraphStopped();
  virtual void ReleaseGraph();
  void NotifyGraphChanged();
  void DoGraphBuilt();
  // Calls OnError; raises ESLException "<text> - <code unsigned> - <code hex>" unless handled.
  void ReportError(const std::string& ErrorText, HRESULT ErrorCode);
  void ReportWarning(const std::string& ErrorText, HRESULT ErrorCode);
  // Removes every filter that feeds the given one (recursively); it and its downstream stay.
  void RemoveUpstream(GstElement* filter);
  void SetMessageHook(TMessageHook hook);

  // The text ReportError raises: "%s - %u - %x".
  static std::string FormatError(const std::string& ErrorText, HRESULT ErrorCode);

  // ---- state the owners use directly ----
  std::shared_ptr<TDSGraphBuilder> GraphBuilder;
  std::shared_ptr<TDSCaptureBuilder> CaptureBuilder;
  std::shared_ptr<TDSMediaEvents> MediaEvents;  // the owner clears it after ReleaseGraph
  std::shared_ptr<TDSMediaControl> MediaControl;
  TVLDSPreviewForm* EventWindow() const { return FEventWindow.get(); }
  bool Started() const { return FStarted; }
  uint32_t RotCookie() const { return FRotCookie; }
  TLPComponent* Owner() const { return FOwner; }

 protected:
  // Drains the queued graph events (main thread, from GraphEventMessage).
  void ProcessEvents();

 private:
  void EventWindowProc(const TSLMessage& message);
  void RegisterInRot();
  void UnregisterFromRot();
  // RemoveUpstream's step; False once a call failed (which ends the whole removal).
  bool RemoveUpstreamOf(GstElement* filter);

  TGraphEventHandler FGraphEventHandler;
  TMessageHook FMessageHook;
  TLPComponent* FOwner;
  bool FComInitialized = false;
  std::unique_ptr<TVLDSPreviewForm> FEventWindow;
  TSLMessageWindow::THandler FSavedWindowProc;
  std::unique_ptr<TDSFilterItems> FAdditionalFilters;
  std::unique_ptr<TOWMLGraphSourcePin> FGraphPin;
  bool FRegister = false;
  bool FStarted = false;
  uint32_t FRotCookie = 0;
  TSLErrorEvent FOnError;
  TSLWarningEvent FOnWarning;
  TNotifyEvent FOnGraphBuilt;
  TNotifyEvent FOnDeviceLost;
  TNotifyEvent FOnAborted;
  TNotifyEvent FOnStarvation;
};
