// DSGraphProperty: the media graph holder of a component (the file player and the audio
// output each own one as their `Graph`), over the platform's media graph objects
// (platform/DSGraphObjects).
//
// The holder creates the graph on request, adds the user's additional filters, hands
// out the control and event objects, runs and stops the graph, turns the graph's events
// into calls on the main thread, registers the running graph for inspection and reports
// every failure in one form ("%s - %u - %x").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/HResult.h"
#include "framework/LPComponent.h"
#include "framework/OWPins.h"
#include "framework/SLMessageWindow.h"
#include "platform/DSGraphObjects.h"

class TDSGraph;

// The failure text that both owners give when their graph offers no clock interface.
inline constexpr const char* SCantObtainMediaFilter = "Can't obtain IMediaFilter.";

// Failure and warning reports; Sender is the owner component.
using TSLErrorEvent = std::function<void(TObject* Sender, const std::string& ErrorText, int32_t ErrorCode, bool& Handled)>;
using TSLWarningEvent = std::function<void(TObject* Sender, const std::string& ErrorText, int32_t ErrorCode)>;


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
//
// It holds at most one graph, which its owner builds and tears down in this order:
//   1. CreateGraph (and CreateCaptureBuilder for a graph that renders a stream)
//   2. AddAdditionalFilters
//   3. ObtainMediaControl
//   4. the owner's own filters, added and connected through GraphBuilder (and CaptureBuilder)
//   5. AttachEvents
//   6. GraphStarted, NotifyGraphChanged, DoGraphBuilt
//   7. RunGraph (or MediaControl()->Run); pause, resume and StopGraph through the media control
//   8. the tear-down: stop, (RemoveUpstream,) ReleaseGraph, DetachEvents, GraphStopped
// Each step checks only what it needs, and each object it makes stays until its release
// step clears it; a new graph can be built after the tear-down.
//
// Threads: made and destroyed on the main thread (the event window lives there); the graph's
// events, the message hook and the OnAborted, OnStarvation and OnDeviceLost events run there
// too, under the owner's lock (ProcessEvents). The setters take the owner's lock; the other
// operations take none of their own and run under the owner's lock as the owner sees fit.
// PostToOwner may be called from any thread.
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
  // Cause: one line in plain words on why, where the caller knows it (SLExceptions.h); it
  // travels with the exception and does not change its message.
  void ReportError(const std::string& ErrorText, HRESULT ErrorCode, const std::string& Cause = {});
  void ReportWarning(const std::string& ErrorText, HRESULT ErrorCode);
  // Removes every filter that feeds the given one (recursively); it and its downstream stay.
  void RemoveUpstream(GstElement* filter);
  void SetMessageHook(TMessageHook hook);

  // The text ReportError raises: "%s - %u - %x".
  static std::string FormatError(const std::string& ErrorText, HRESULT ErrorCode);

  // ---- the graph's objects: each made by one step above, cleared by its release step ----
  // CreateGraph; ReleaseGraph.
  const std::shared_ptr<TDSGraphBuilder>& GraphBuilder() const { return FGraphBuilder; }
  // CreateCaptureBuilder; ReleaseGraph.
  const std::shared_ptr<TDSCaptureBuilder>& CaptureBuilder() const { return FCaptureBuilder; }
  // ObtainMediaControl; ReleaseGraph.
  const std::shared_ptr<TDSMediaControl>& MediaControl() const { return FMediaControl; }
  // AttachEvents; DetachEvents, which the owner runs right after ReleaseGraph (a handler
  // that tears the graph down during event processing ends it there).
  const std::shared_ptr<TDSMediaEvents>& MediaEvents() const { return FMediaEvents; }
  void DetachEvents();

  // Posts one of the owner's own messages to the event window, from any thread; it arrives
  // on the main thread through the message hook. Nothing happens once the window is gone.
  void PostToOwner(uint32_t msg);
  TVLDSPreviewForm* EventWindow() const { return FEventWindow.get(); }
  bool Started() const { return FStarted; }
  uint32_t RotCookie() const { return FRotCookie; }
  TLPComponent* Owner() const { return FOwner; }

 protected:
  // Drains the queued graph events (main thread, from GraphEventMessage).
  void ProcessEvents();

 private:
  // The event setters: under the lock, skipped while a stop has priority on it.
  template <typename THandler>
  void StoreHandler(THandler& field, THandler handler);
  void EventWindowProc(const TSLMessage& message);
  void RegisterInRot();
  void UnregisterFromRot();
  // RemoveUpstream's step; False once a call failed (which ends the whole removal).
  bool RemoveUpstreamOf(GstElement* filter);

  std::shared_ptr<TDSGraphBuilder> FGraphBuilder;
  std::shared_ptr<TDSCaptureBuilder> FCaptureBuilder;
  std::shared_ptr<TDSMediaEvents> FMediaEvents;
  std::shared_ptr<TDSMediaControl> FMediaControl;
  TGraphEventHandler FGraphEventHandler;
  TMessageHook FMessageHook;
  TLPComponent* FOwner;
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
