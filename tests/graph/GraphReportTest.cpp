// Failure reports of the graph holder and the operations that raise them.
#include <gtest/gtest.h>

#include "framework/SLExceptions.h"
#include "graph/DSGraphProperty.h"
#include "tests/graph/GraphTestOwner.h"

namespace {

// The receiving end of graph change announcements.
class TGraphSinkPin : public TOWSinkPin {
 public:
  using TOWSinkPin::TOWSinkPin;
  std::string StreamType() const override { return "DirectShow Graph synchronization"; }
};

// Expected is the whole what() text: the message, then Code as an unsigned decimal, then the same
// 32 bits in upper-case hex without padding, so 26 ends in "- 26 - 1A".
struct TFormatCase {
  HRESULT Code;
  const char* Expected;
};

TEST(GraphReport, MessageCarriesUnsignedDecimalAndUpperHex) {
  // E_FAIL is negative as a signed 32-bit value (-2147467259); adding 2^32 gives the 2147500037
  // expected here, so a signed conversion in the formatter would break the last two rows.
  const TFormatCase cases[] = {
      {0, "Can't start DirectShow graph. - 0 - 0"},
      {26, "Can't start DirectShow graph. - 26 - 1A"},
      {E_FAIL, "Can't start DirectShow graph. - 2147500037 - 80004005"},
      {MakeHResult(0xFFFFFFFFu), "Can't start DirectShow graph. - 4294967295 - FFFFFFFF"},
  };
  // No error handler is set, so each ReportError call has to end in an exception. One owner serves
  // all rows, which also shows that a raised report leaves the holder usable.
  TGraphTestOwner owner;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    try {
      owner.Graph.ReportError("Can't start DirectShow graph.", c.Code);
      // ADD_FAILURE lets the loop go on to the remaining codes, where FAIL would leave the test at
      // once.
      ADD_FAILURE() << "no exception";
    } catch (const ESLException& e) {
      EXPECT_STREQ(e.what(), c.Expected);
    }
  }
}

TEST(GraphReport, HandledErrorIsSuppressedAndOperationReturnsFalse) {
  TGraphTestOwner owner;
  std::vector<std::pair<std::string, int32_t>> reports;
  TObject* sender = nullptr;
  // Setting handled is what turns the exception into a plain false result; the sender is kept to
  // show whom the report names.
  owner.Graph.SetOnError([&](TObject* s, const std::string& text, int32_t code, bool& handled) {
    sender = s;
    reports.emplace_back(text, code);
    handled = true;
  });
  // No graph yet: each operation reports its own text.
  EXPECT_FALSE(owner.Graph.RunGraph());
  EXPECT_FALSE(owner.Graph.CreateCaptureBuilder());
  EXPECT_FALSE(owner.Graph.ObtainMediaControl());
  // This must be an ASSERT, because the lines below index into reports.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0], std::make_pair(std::string("Can't start DirectShow graph."), 0));
  EXPECT_EQ(reports[1].first, "Can't build DirectShow graph builder.");
  EXPECT_EQ(reports[1].second, E_POINTER);
  EXPECT_EQ(reports[2].first, "Can't obtain IMediaControl.");
  // The handler is given the component that owns the holder, not the TDSGraph itself.
  EXPECT_EQ(sender, &owner);
  EXPECT_FALSE(owner.Graph.CaptureBuilder());
  EXPECT_FALSE(owner.Graph.MediaControl());
}

TEST(GraphReport, UnhandledHandlerStillRaises) {
  TGraphTestOwner owner;
  int calls = 0;
  // The handler leaves its handled argument as it came in, so the exception must still follow,
  // after exactly one call.
  owner.Graph.SetOnError([&](TObject*, const std::string&, int32_t, bool&) { ++calls; });
  EXPECT_THROW(owner.Graph.RunGraph(), ESLException);
  EXPECT_EQ(calls, 1);
}

TEST(GraphReport, WarningGoesToHandlerOnly) {
  TGraphTestOwner owner;
  EXPECT_NO_THROW(owner.Graph.ReportWarning("w", 5));  // no handler: nothing happens
  TObject* sender = nullptr;
  std::string text;
  int32_t code = 0;
  owner.Graph.SetOnWarning([&](TObject* s, const std::string& t, int32_t c) { sender = s, text = t, code = c; });
  EXPECT_NO_THROW(owner.Graph.ReportWarning("Device changed.", E_FAIL));
  EXPECT_EQ(sender, &owner);
  EXPECT_EQ(text, "Device changed.");
  EXPECT_EQ(code, E_FAIL);
}

TEST(GraphOperations, CreateGraphTwiceKeepsTheFirstGraph) {
  TGraphTestOwner owner;
  ASSERT_TRUE(owner.Graph.CreateGraph());
  // Kept to compare identity later: a second CreateGraph must succeed without replacing the graph,
  // since the capture builder stays bound to it.
  auto first = owner.Graph.GraphBuilder();
  ASSERT_TRUE(first);
  EXPECT_TRUE(owner.Graph.CreateGraph());
  EXPECT_EQ(owner.Graph.GraphBuilder(), first);
  ASSERT_TRUE(owner.Graph.CreateCaptureBuilder());
  auto capture = owner.Graph.CaptureBuilder();
  EXPECT_TRUE(owner.Graph.CreateCaptureBuilder());
  EXPECT_EQ(owner.Graph.CaptureBuilder(), capture);
  EXPECT_EQ(capture->Filtergraph(), first);
}

TEST(GraphOperations, RunFailureStopsTheGraphAndReportsTheCause) {
  TGraphTestOwner owner;
  auto& g = owner.Graph;
  ASSERT_TRUE(g.CreateGraph());
  ASSERT_TRUE(g.ObtainMediaControl());
  GstElement* src = MakeElement("filesrc", "File Source Filter");
  // The path does not exist, so the source can be added and connected normally and fails only when
  // the graph is started.
  g_object_set(src, "location", "/nonexistent/bandstop/no-such-file.mp3", nullptr);
  GstElement* sink = MakeElement("fakesink");
  ASSERT_EQ(g.GraphBuilder()->AddFilter(src, ""), S_OK);
  ASSERT_EQ(g.GraphBuilder()->AddFilter(sink, ""), S_OK);
  ASSERT_EQ(g.GraphBuilder()->Connect(src, sink), S_OK);
  try {
    // Without an error handler the failure arrives as an exception, not as a false result.
    g.RunGraph();
    FAIL() << "no exception";
  } catch (const ESLException& e) {
    // A missing file is reported with the file-not-found code.
    EXPECT_STREQ(e.what(), "Can't start DirectShow graph. - 2147942402 - 80070002");
  }
  TDSFilterState state;
  // The timeout is zero, so the graph must already be stopped by the time the exception reaches
  // the caller.
  EXPECT_EQ(g.MediaControl()->GetState(0, state), S_OK);
  EXPECT_EQ(state, TDSFilterState::State_Stopped);
  // The pipeline itself must be down to NULL too, the state in which GStreamer elements hold no
  // resources.
  EXPECT_EQ(GST_STATE(g.GraphBuilder()->Element()), GST_STATE_NULL);
}

TEST(GraphOperations, RunPauseStopFollowPipelineStates) {
  TGraphTestOwner owner;
  auto& g = owner.Graph;
  ASSERT_TRUE(g.CreateGraph());
  ASSERT_TRUE(g.ObtainMediaControl());
  GstElement* src = MakeElement("audiotestsrc");
  GstElement* sink = MakeElement("fakesink");
  // By default fakesink discards buffers as fast as they come; with sync on it follows the clock,
  // so the endless test source runs at normal speed.
  g_object_set(sink, "sync", TRUE, nullptr);
  g.GraphBuilder()->AddFilter(src, "");
  g.GraphBuilder()->AddFilter(sink, "");
  ASSERT_EQ(g.GraphBuilder()->Connect(src, sink), S_OK);
  TDSFilterState state;
  EXPECT_TRUE(g.RunGraph());
  // GStreamer may complete state changes asynchronously, so the query is given up to a second to
  // see the final state.
  EXPECT_EQ(g.MediaControl()->GetState(1000, state), S_OK);
  EXPECT_EQ(state, TDSFilterState::State_Running);
  EXPECT_EQ(g.MediaControl()->Pause(), S_OK);
  g.MediaControl()->GetState(1000, state);
  EXPECT_EQ(state, TDSFilterState::State_Paused);
  g.StopGraph(true);
  // After StopGraph no waiting time is allowed: the stop has to be complete when the call returns.
  g.MediaControl()->GetState(0, state);
  EXPECT_EQ(state, TDSFilterState::State_Stopped);
  EXPECT_EQ(GST_STATE(g.GraphBuilder()->Element()), GST_STATE_NULL);
}

TEST(GraphOperations, StopAndAttachWithoutGraphAreSilent) {
  TGraphTestOwner owner;
  EXPECT_NO_THROW(owner.Graph.StopGraph(true));
  // No error handler is set, so a reported error would throw here; false without an exception
  // shows that a holder with no graph fails quietly.
  EXPECT_FALSE(owner.Graph.AttachEvents());
  EXPECT_TRUE(owner.Graph.AddAdditionalFilters());  // empty collection
}

TEST(GraphOperations, ReleaseGraphClearsInOrderAndAnnouncesTheChange) {
  TGraphTestOwner owner;
  auto& g = owner.Graph;
  std::vector<TDSGraph*> changes;
  TGraphSinkPin listener(&owner, "Listener", [&](const TOWOperationPtr& op) {
    // Operations of other kinds give a null pointer and are not recorded.
    if (auto* c = OperationAs<TOWMLGraphChangeOperation>(op)) changes.push_back(c->Graph);
    return true;
  });
  g.GraphPin().Connect(&listener);
  ASSERT_TRUE(g.CreateGraph());
  ASSERT_TRUE(g.CreateCaptureBuilder());
  ASSERT_TRUE(g.ObtainMediaControl());
  ASSERT_TRUE(g.AttachEvents());
  g.NotifyGraphChanged();
  g.ReleaseGraph();
  EXPECT_FALSE(g.GraphBuilder());
  EXPECT_FALSE(g.CaptureBuilder());
  EXPECT_FALSE(g.MediaControl());
  EXPECT_TRUE(g.MediaEvents());  // the owner clears it itself
  // One announcement comes from NotifyGraphChanged and one from ReleaseGraph; creating the graph,
  // its builder and its control adds none.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1], &g);
  // The event object outlived ReleaseGraph, so it is detached separately before the holder is used
  // for a new graph.
  g.DetachEvents();
  // A new graph can be built on the same holder.
  EXPECT_TRUE(g.CreateGraph());
  EXPECT_TRUE(g.GraphBuilder());
  // The listener is declared after the owner and is therefore destroyed first; the pins are parted
  // while both still exist.
  g.GraphPin().Disconnect();
}

TEST(GraphOperations, GraphBuiltFiresWithOwner) {
  TGraphTestOwner owner;
  TObject* sender = nullptr;
  owner.Graph.DoGraphBuilt();  // no handler: nothing happens
  owner.Graph.SetOnGraphBuilt([&](TObject* s) { sender = s; });
  owner.Graph.DoGraphBuilt();
  EXPECT_EQ(sender, &owner);
}

TEST(GraphOperations, DestructionReleasesThenStopsThroughGraphPin) {
  // The listener belongs to a component outside the inner block, so it is still there to receive
  // what the graph holder sends while being destroyed.
  TLPComponent listenerOwner;
  std::vector<std::string> received;
  TGraphSinkPin listener(&listenerOwner, "Listener", [&](const TOWOperationPtr& op) {
    if (OperationIs<TOWMLGraphChangeOperation>(op)) received.push_back("change");
    if (OperationIs<TOWStopOperation>(op)) received.push_back("stop");
    return true;
  });
  {
    TGraphTestOwner owner;
    owner.Graph.GraphPin().Connect(&listener);
    ASSERT_TRUE(owner.Graph.CreateGraph());
  }
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received[0], "change");  // the graph is released first
  EXPECT_EQ(received[1], "stop");
  // The destroyed holder must also have cleared the connection on the listener's side, or the
  // listener would keep pointing at a pin that is gone.
  EXPECT_FALSE(listener.IsConnected());
}

}  // namespace

namespace {

TEST(GraphRefs, HoldersCountReferencesOfGStreamerObjects) {
  GstElement* e = gst_element_factory_make("identity", nullptr);
  ASSERT_TRUE(g_object_is_floating(e));
  TGstElementRef owned = TGstElementRef::Adopt(e);  // the floating reference becomes ours
  EXPECT_FALSE(g_object_is_floating(e));
  // Adopting sinks the floating reference instead of adding one, so the count stays at 1.
  EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(e), 1);
  {
    TGstElementRef copy = owned;
    TGstElementRef shared = TGstElementRef::Share(e);
    // Three holders now count: owned, copy and shared. Share adds its own reference to the raw
    // pointer, unlike Adopt.
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(e), 3);
    TGstElementRef moved = std::move(copy);
    EXPECT_FALSE(copy);
    // The move hands over copy's reference, so copy is empty and the total does not change.
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(e), 3);
  }
  // Leaving the block released the references of shared and moved, 3 - 2 = 1.
  EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(e), 1);
  bool finalized = false;
  // The element must not be read once its last reference is gone, so a weak reference callback
  // sets a local flag instead of the test checking the count again.
  g_object_weak_ref(G_OBJECT(e), [](gpointer d, GObject*) { *static_cast<bool*>(d) = true; }, &finalized);
  owned.Reset();
  EXPECT_TRUE(finalized);
}

}  // namespace
