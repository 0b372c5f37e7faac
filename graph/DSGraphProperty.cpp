/*
 * Builds, runs and takes down the media graph of an owning component, adds the user's chosen extra
 * filters to it, and turns its events into calls of the owner's handlers. CreateGraph has to
 * succeed before the capture builder, media control, events or extra filters can be set up, since
 * they all work on its builder. An event reaches the hidden window as a message, passes through
 * EventWindowProc and is fetched by ProcessEvents. StoreHandler, SetRegister and ProcessEvents
 * take the same write lock and give up when it is refused.
 */
#include "graph/DSGraphProperty.h"

#include <cstdio>

#include "framework/SLExceptions.h"
#include "framework/SLText.h"

namespace {

bool IsNone(const std::string& name) { return SameTextIgnoringCase(name, "NONE"); }

}  // namespace

// =============================================================================================
// TDSFilterItem

TDSFilterItem::TDSFilterItem(TLPCollectionBase* collection) : TLPCollectionItem(collection) {
  DefineProperty("Data", [this](const TStoredValue& v) { ReadData(v.AsData()); });
}

// Null when the item is in no filter list, or its graph is missing or has no owner; SetFilterName
// then works without a lock.
TLPLock* TDSFilterItem::ItemLock() const {
  auto* items = dynamic_cast<TDSFilterItems*>(Collection());
  return items && items->Graph() && items->Graph()->GetOwner() ? &items->Graph()->Lock() : nullptr;
}

void TDSFilterItem::SetFilterName(const std::string& value) {
  TLPLockHolder hold;
  if (TLPLock* lock = ItemLock()) {
    hold = lock->WriteLock();
    if (!hold) return;  // a stop has priority: the change is dropped like any setter's
  }
  if (value == FFilterName) return;
  if (value.empty()) {
    FFilterName.clear();
    FFilterMonikerName.clear();
    return;
  }
  TDSFilterEntry entry;
  if (TDSFilterEnumeration::FindByName(value, entry)) {
    FFilterMonikerName = entry.DisplayName;
    FFilterName = value;
  } else {
    FFilterMonikerName.clear();
  }
}

// False for the name NONE in any letter case, so such an item yields no data. An empty name is not
// NONE and gives a pair of empty strings.
bool TDSFilterItem::StoredData(std::pair<std::string, std::string>& data) const {
  if (IsNone(FFilterName)) return false;
  data = {FFilterMonikerName, FFilterName};
  return true;
}

// Takes the pair as stored, with no look-up; whether the filter exists is found out in
// AddAdditionalFilters.
void TDSFilterItem::ReadData(const std::pair<std::string, std::string>& data) {
  FFilterMonikerName = data.first;
  FFilterName = data.second;
}

std::string TDSFilterItem::DisplayName() const {
  // Index counts from 0 and the label from 1, so an unnamed first item shows as "Filter 1".
  return FFilterName.empty() ? "Filter " + std::to_string(Index() + 1) : FFilterName;
}

void TDSFilterItem::Assign(const TLPCollectionItem& other) {
  if (auto* o = dynamic_cast<const TDSFilterItem*>(&other)) {
    FFilterName = o->FFilterName;
    FFilterMonikerName = o->FFilterMonikerName;
  }
}

// =============================================================================================
// TVLDSPreviewForm

TVLDSPreviewForm::TVLDSPreviewForm() {
  FWindowProc = [this](const TSLMessage& m) { DefaultWindowProc(m); };
  // The handler reads FWindowProc anew for each message, so SetWindowProc can swap the procedure
  // without installing the handler again.
  SetHandler([this](const TSLMessage& m) {
    if (FWindowProc) FWindowProc(m);
  });
}

void TVLDSPreviewForm::SetWindowProc(THandler proc) { FWindowProc = std::move(proc); }

void TVLDSPreviewForm::DefaultWindowProc(const TSLMessage&) { ++FDefaultHandled; }

// =============================================================================================
// TDSGraph

TDSGraph::TDSGraph(TLPComponent* owner, TGraphEventHandler graphEventHandler)
    : TLPPersistent(owner), FGraphEventHandler(std::move(graphEventHandler)) {
  // The media framework's start-up: counted by the framework itself, so it always succeeds here.
  DSPlatformInitialize();
  FOwner = owner;
  FEventWindow = std::make_unique<TVLDSPreviewForm>();
  // Has to be read before the next line replaces it: EventWindowProc passes messages on to it, and
  // the destructor puts it back.
  FSavedWindowProc = FEventWindow->WindowProc();
  FEventWindow->SetWindowProc([this](const TSLMessage& m) { EventWindowProc(m); });
  FAdditionalFilters = std::make_unique<TDSFilterItems>(this);
  FGraphPin = std::make_unique<TOWMLGraphSourcePin>(
      owner, "GraphPin", [](const TOWOperationPtr&) { return false; }, owner ? owner->SharedLock() : nullptr);

  // Built once, here: an owner named "Player" gives "Player.Graph.AdditionalFilters", and a later
  // change of the owner's name does not alter it.
  std::string base = (owner ? owner->Name() + "." : std::string()) + "Graph.AdditionalFilters";
  DefineProperty("AdditionalFilters", [this, base](const TStoredValue& v) { FAdditionalFilters->ReadStored(v, base); });
  DefineProperty("Register", [this](const TStoredValue& v) { SetRegister(v.AsBoolean()); });
  DefineChild("GraphPin", FGraphPin.get());
  DefineEvent("OnGraphBuilt", [this](const TNotifyEvent& h) { SetOnGraphBuilt(h); });
  DefineEvent("OnDeviceLost", [this](const TNotifyEvent& h) { SetOnDeviceLost(h); });
  DefineEvent("OnAborted", [this](const TNotifyEvent& h) { SetOnAborted(h); });
  DefineEvent("OnStarvation", [this](const TNotifyEvent& h) { SetOnStarvation(h); });
}

TDSGraph::~TDSGraph() {
  // Must run while FGraphPin still exists, because it ends by sending a graph change through that
  // pin.
  ReleaseGraph();
  try {
    FGraphPin->Notify(MakeOperation<TOWStopOperation>());
  } catch (...) {
    // Nothing is connected here in practice; a failing receiver must not stop the destruction.
  }
  FGraphPin.reset();
  FAdditionalFilters.reset();
  FMessageHook = nullptr;
  // The bus must not post to the window once it is gone (the owner may still hold the events).
  if (FMediaEvents) FMediaEvents->SetNotifyWindow(nullptr, 0, 0);
  // Takes out the procedure that captured this object before the window itself goes.
  FEventWindow->SetWindowProc(FSavedWindowProc);
  FEventWindow.reset();
}

void TDSGraph::Assign(const TLPPersistent& source) {
  auto* other = dynamic_cast<const TDSGraph*>(&source);
  if (!other || other == this) return;
  SetAdditionalFilters(other->AdditionalFilters());
  SetRegister(other->Register());
}

void TDSGraph::SetAdditionalFilters(const TDSFilterItems& items) {
  auto hold = Lock().WriteLock();
  if (!hold) return;
  FAdditionalFilters->Assign(items);
}

void TDSGraph::SetRegister(bool value) {
  auto hold = Lock().WriteLock();
  if (!hold || FRegister == value) return;
  FRegister = value;
  // Only a started graph is entered or withdrawn at once; otherwise the flag waits for
  // GraphStarted.
  if (FStarted) {
    if (value)
      RegisterInRot();
    else
      UnregisterFromRot();
  }
}

template <typename THandler>
void TDSGraph::StoreHandler(THandler& field, THandler handler) {
  // ProcessEvents calls handlers under this same lock, so another thread cannot replace one in the
  // middle of a call.
  auto hold = Lock().WriteLock();
  if (hold) field = std::move(handler);
}

void TDSGraph::SetOnError(TSLErrorEvent handler) { StoreHandler(FOnError, std::move(handler)); }
void TDSGraph::SetOnWarning(TSLWarningEvent handler) { StoreHandler(FOnWarning, std::move(handler)); }
void TDSGraph::SetOnGraphBuilt(TNotifyEvent handler) { StoreHandler(FOnGraphBuilt, std::move(handler)); }
void TDSGraph::SetOnDeviceLost(TNotifyEvent handler) { StoreHandler(FOnDeviceLost, std::move(handler)); }
void TDSGraph::SetOnAborted(TNotifyEvent handler) { StoreHandler(FOnAborted, std::move(handler)); }
void TDSGraph::SetOnStarvation(TNotifyEvent handler) { StoreHandler(FOnStarvation, std::move(handler)); }

void TDSGraph::SetMessageHook(TMessageHook hook) { FMessageHook = std::move(hook); }

std::string TDSGraph::FormatError(const std::string& ErrorText, HRESULT ErrorCode) {
  char codes[40];
  auto u = static_cast<uint32_t>(ErrorCode);
  // E_FAIL (0x80004005) gives " - 2147500037 - 80004005". The longest result is 24 characters and
  // the terminator, well within the buffer.
  std::snprintf(codes, sizeof codes, " - %u - %X", u, u);
  return ErrorText + codes;
}

// Returns only when the OnError handler sets handled; otherwise it throws. The "return false"
// after a call to it is therefore reached only for a handled error, and any clean-up must come
// before the call.
void TDSGraph::ReportError(const std::string& ErrorText, HRESULT ErrorCode, const std::string& Cause) {
  bool handled = false;
  if (FOnError) FOnError(FOwner, ErrorText, ErrorCode, handled);
  if (handled) return;
  throw ESLException(FormatError(ErrorText, ErrorCode), Cause);
}

void TDSGraph::ReportWarning(const std::string& ErrorText, HRESULT ErrorCode) {
  if (FOnWarning) FOnWarning(FOwner, ErrorText, ErrorCode);
}

bool TDSGraph::CreateGraph() {
  if (!FGraphBuilder) {
    HRESULT hr = E_FAIL;
    FGraphBuilder = TDSGraphBuilder::Create(&hr);
    if (!FGraphBuilder) {
      // A missing builder is reported with a failure code even if hr came back as a success.
      ReportError("Can't build DirectShow graph.", FAILED(hr) ? hr : E_FAIL);
      return false;
    }
  }
  return true;
}

bool TDSGraph::CreateCaptureBuilder() {
  if (!FCaptureBuilder) {
    HRESULT hr = E_FAIL;
    // Kept in a local until it has accepted the graph, so a failed attempt leaves FCaptureBuilder
    // empty and the next call tries again.
    auto builder = TDSCaptureBuilder::Create(&hr);
    if (builder) hr = builder->SetFiltergraph(FGraphBuilder);
    if (!builder || FAILED(hr)) {
      ReportError("Can't build DirectShow graph builder.", FAILED(hr) ? hr : E_FAIL);
      return false;
    }
    FCaptureBuilder = std::move(builder);
  }
  return true;
}

// Tries every item even after a failure; the result is true only if all were added, and true for
// an empty list. An item named NONE counts as not added.
bool TDSGraph::AddAdditionalFilters() {
  bool result = true;
  for (int i = 0; i < FAdditionalFilters->Count(); ++i) {
    TDSFilterItem* item = FAdditionalFilters->Items(i);
    TDSFilterEntry entry;
    bool found = !IsNone(item->FilterName()) && TDSFilterEnumeration::FindByDisplayName(item->FilterMonikerName(), entry);
    GstElement* filter = found ? TDSFilterEnumeration::Bind(entry.DisplayName) : nullptr;
    if (!filter) {
      result = false;
      continue;
    }
    // The item's position goes into the name, so the same filter chosen twice stays distinct: a
    // second item "Gain" becomes "Gain(Additional 2)".
    std::string name = item->FilterName() + "(Additional " + std::to_string(i + 1) + ")";
    if (!FGraphBuilder) {
      // No bin will take the element here, so its reference is adopted and dropped at once to
      // release it.
      TGstElementRef::Adopt(filter).Reset();
      result = false;
      continue;
    }
    // A refused floating element is released by the bin itself.
    if (FAILED(FGraphBuilder->AddFilter(filter, name))) result = false;
  }
  return result;
}

bool TDSGraph::ObtainMediaControl() {
  FMediaControl.reset();
  if (!FGraphBuilder) {
    ReportError("Can't obtain IMediaControl.", E_POINTER);
    return false;
  }
  FMediaControl = std::make_shared<TDSMediaControl>(FGraphBuilder);
  return true;
}

bool TDSGraph::AttachEvents() {
  FMediaEvents.reset();
  if (!FGraphBuilder) return false;
  FMediaEvents = std::make_shared<TDSMediaEvents>(FGraphBuilder);
  // From here on the events object announces events by posting GraphEventMessage to the window,
  // which EventWindowProc answers with ProcessEvents.
  if (FAILED(FMediaEvents->SetNotifyWindow(FEventWindow.get(), GraphEventMessage, 0))) return false;
  return SUCCEEDED(FMediaEvents->SetNotifyFlags(0));
}

bool TDSGraph::RunGraph() {
  if (!FMediaControl) {
    ReportError("Can't start DirectShow graph.", 0);
    return false;
  }
  HRESULT hr = FMediaControl->Run();
  if (SUCCEEDED(hr)) return true;
  // Stops what may have partly started, and does so before the report, which may throw. The code
  // reported is the one from Run.
  FMediaControl->Stop();
  ReportError("Can't start DirectShow graph.", hr);
  return false;
}

void TDSGraph::StopGraph(bool Report) {
  if (!FMediaControl) return;
  HRESULT hr = FMediaControl->Stop();
  if (FAILED(hr) && Report) ReportError("Can't stop DirectShow graph.", hr);
}

void TDSGraph::GraphStarted() {
  // FStarted makes repeated calls harmless, so the graph is not registered twice and FRotCookie is
  // not overwritten.
  if (FStarted) return;
  if (FRegister) RegisterInRot();
  FStarted = true;
}

void TDSGraph::GraphStopped() {
  if (!FStarted) return;
  if (FRegister) UnregisterFromRot();
  FStarted = false;
}

void TDSGraph::RegisterInRot() {
  if (!FGraphBuilder) return;
  FRotCookie = TDSRunningGraphs::Register(TDSRunningGraphs::EntryName(FGraphBuilder->Pipeline()), FGraphBuilder->Pipeline());
}

void TDSGraph::UnregisterFromRot() {
  TDSRunningGraphs::Revoke(FRotCookie);
  FRotCookie = 0;
}

void TDSGraph::DetachEvents() { FMediaEvents.reset(); }

// The message comes back through EventWindowProc to the message hook, unless msg is
// GraphEventMessage, which starts ProcessEvents instead.
void TDSGraph::PostToOwner(uint32_t msg) {
  if (FEventWindow) FEventWindow->PostMessage(msg, 0, 0);
}

void TDSGraph::ReleaseGraph() {
  FMediaControl.reset();
  FGraphBuilder.reset();
  FCaptureBuilder.reset();
  // Sent after the members are cleared, so a receiver that looks at this graph finds it already
  // empty. FMediaEvents is not touched here; DetachEvents drops it.
  NotifyGraphChanged();
}

void TDSGraph::NotifyGraphChanged() { FGraphPin->Notify(MakeOperation<TOWMLGraphChangeOperation>(this)); }

void TDSGraph::DoGraphBuilt() {
  if (FOnGraphBuilt) FOnGraphBuilt(FOwner);
}

void TDSGraph::RemoveUpstream(GstElement* filter) {
  if (filter && FGraphBuilder) RemoveUpstreamOf(filter);
}

// Works depth first and leaves the given filter in the graph. For A -> B -> F, called with F, it
// recurses to B and then A, which has no inputs; it then unlinks and removes A, and after that B.
// A failure ends the whole walk, and what was removed before it stays removed.
bool TDSGraph::RemoveUpstreamOf(GstElement* filter) {
  for (const TGstPadRef& pad : DSEnumPins(filter)) {
    TGstPadRef peerRef = DSConnectedTo(pad.Get());
    if (!peerRef) continue;
    TGstElementRef upstreamRef;
    TDSPinDirection direction{};
    if (!DSQueryPinInfo(peerRef.Get(), upstreamRef, direction)) return false;  // stop everything
    if (direction != TDSPinDirection::PINDIR_OUTPUT) continue;  // F's output: downstream stays
    if (!RemoveUpstreamOf(upstreamRef.Get())) return false;
    if (FAILED(FGraphBuilder->Disconnect(peerRef.Get()))) return false;
    if (FAILED(FGraphBuilder->Disconnect(pad.Get()))) return false;
    if (FAILED(FGraphBuilder->RemoveFilter(upstreamRef.Get()))) return false;
  }
  return true;
}

void TDSGraph::EventWindowProc(const TSLMessage& message) {
  if (message.Msg == GraphEventMessage)
    ProcessEvents();
  else if (FMessageHook)
    FMessageHook(message);
  // Runs for every message, including those already handled above.
  if (FSavedWindowProc) FSavedWindowProc(message);
}

void TDSGraph::ProcessEvents() {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return;  // a stop has priority: the events stay queued for the next notification
  // Tested again on each pass, because a handler may call DetachEvents; the loop then ends.
  while (FMediaEvents) {
    std::shared_ptr<TDSMediaEvents> events = FMediaEvents;  // the event's source, even if cleared
    long code = 0;
    intptr_t p1 = 0, p2 = 0;
    // The time-out of 0 means no waiting: an empty queue makes the call fail, which ends the loop.
    if (FAILED(events->GetEvent(code, p1, p2, 0))) break;
    bool freed = false;
    if (code == EC_ERRORABORT || code == EC_DEVICE_LOST) {
      events->FreeEventParams(code, p1, p2);
      freed = true;
    }
    // Frees the parameters at the end of each pass, even when a handler throws, and skips those
    // freed above. It refers to the local events, which is declared earlier and so outlives it.
    struct TFreeOnExit {
      const std::shared_ptr<TDSMediaEvents>& Events;
      bool Freed;
      long Code;
      intptr_t P1, P2;
      ~TFreeOnExit() {
        if (!Freed) Events->FreeEventParams(Code, P1, P2);
      }
    } freeOnExit{events, freed, code, p1, p2};
    // The general handler sees each event first, before the owner's specific one.
    if (FGraphEventHandler) FGraphEventHandler(code, p1, p2);
    if (code == EC_ERRORABORT && FOnAborted) FOnAborted(FOwner);
    if (code == EC_STARVATION && FOnStarvation) FOnStarvation(FOwner);
    if (code == EC_DEVICE_LOST && FOnDeviceLost) FOnDeviceLost(FOwner);
  }
}
