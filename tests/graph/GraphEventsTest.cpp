// Graph events: bus messages of real pipelines reach the owner on the main thread, with
// their codes, each message released exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/SLExceptions.h"
#include "graph/DSGraphProperty.h"
#include "tests/common/TestSupport.h"
#include "tests/graph/GraphTestOwner.h"

using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

// Drives graphs with real elements or hand-made bus messages and checks what the owner's handler
// gets. A message on the bus leads to a GraphEventMessage for the event window; when the test
// pumps, the main thread takes the events off the bus, turns them into codes and calls the owner,
// which records them in Events. Nothing is delivered without pumping or a direct SendMessage, so
// each test first causes the event, then pumps, then checks. MainThread is read while statics are
// initialised, on the thread that later runs the tests.
const std::thread::id MainThread = std::this_thread::get_id();

// Builds source ! sink in the holder's graph with control and events attached.
void BuildChain(TDSGraph& g, GstElement* src, GstElement* sink) {
  // A failed ASSERT leaves only this helper, not the test. Callers therefore wrap it in
  // ASSERT_NO_FATAL_FAILURE, or they would go on with a half-built graph.
  ASSERT_TRUE(g.CreateGraph());
  ASSERT_TRUE(g.ObtainMediaControl());
  ASSERT_EQ(g.GraphBuilder()->AddFilter(src, ""), S_OK);
  ASSERT_EQ(g.GraphBuilder()->AddFilter(sink, ""), S_OK);
  // Both elements must already be in the graph, because GStreamer links only elements that share a
  // parent.
  ASSERT_EQ(g.GraphBuilder()->Connect(src, sink), S_OK);
  ASSERT_TRUE(g.AttachEvents());
}

GstMessage* ErrorMessage(GstElement* from, GQuark domain, int code, const char* text) {
  GError* err = g_error_new_literal(domain, code, text);
  GstMessage* m = gst_message_new_error(GST_OBJECT(from), err, "test");
  // The message keeps its own copy of the error, so this one can go. The caller owns the message
  // and must either unref it or post it, since gst_bus_post takes it over.
  g_error_free(err);
  return m;
}

TEST(GraphEvents, EndOfStreamReachesMainThreadAsComplete) {
  TGraphTestOwner owner;
  GstElement* src = MakeElement("audiotestsrc");
  // After five buffers the source ends the stream by itself, so the event comes from a real run.
  g_object_set(src, "num-buffers", 5, nullptr);
  ASSERT_NO_FATAL_FAILURE(BuildChain(owner.Graph, src, MakeElement("fakesink")));
  ASSERT_TRUE(owner.Graph.RunGraph());
  ASSERT_TRUE(PumpUntil([&] { return !owner.Events.empty(); }, 5000));
  // Time for stray events to arrive; without it, the check for exactly one could pass too early.
  PumpFor(50);
  ASSERT_EQ(owner.Events.size(), 1u);  // state changes and the like are no events
  EXPECT_EQ(owner.Events[0].Code, EC_COMPLETE);
  EXPECT_EQ(owner.Events[0].Thread, MainThread);
  EXPECT_TRUE(owner.Events[0].MessageAlive);  // freed only after the handler
  EXPECT_EQ(owner.Graph.MediaEvents()->PendingEvents(), 0u);
  // The event was already freed after the handler, so freeing the same parameters again is
  // refused.
  EXPECT_EQ(owner.Graph.MediaEvents()->FreeEventParams(EC_COMPLETE, owner.Events[0].P1, 0), E_INVALIDARG);
  owner.Graph.StopGraph(true);
}

TEST(GraphEvents, ElementErrorAbortsAndIsFreedBeforeTheHandler) {
  TGraphTestOwner owner;
  TObject* abortedSender = nullptr;
  owner.Graph.SetOnAborted([&](TObject* s) { abortedSender = s; });
  GstElement* src = MakeElement("filesrc");
  g_object_set(src, "location", "/nonexistent/bandstop/missing.mp3", nullptr);
  ASSERT_NO_FATAL_FAILURE(BuildChain(owner.Graph, src, MakeElement("fakesink")));
  // The source can't open its file, so Run fails at once. The error also goes to the bus and
  // arrives as an event once the test pumps.
  EXPECT_TRUE(FAILED(owner.Graph.MediaControl()->Run()));
  ASSERT_TRUE(PumpUntil([&] { return !owner.Events.empty(); }, 5000));
  const auto& e = owner.Events[0];
  EXPECT_EQ(e.Code, EC_ERRORABORT);
  EXPECT_EQ(e.P2, HRESULT_FILE_NOT_FOUND);
  // The reverse of the end-of-stream case: for an abort the message is already gone when the
  // handler runs, so a handler may tear the graph down.
  EXPECT_FALSE(e.MessageAlive);
  EXPECT_EQ(abortedSender, &owner);
  EXPECT_EQ(owner.Graph.MediaEvents()->PendingEvents(), 0u);
  owner.Graph.StopGraph(false);
}

TEST(GraphEvents, RendererConnectionFailureIsDeviceLost) {
  // Made directly, so that a missing plugin gives null and skips the test.
  GstElement* sink = gst_element_factory_make("pulsesink", nullptr);
  if (!sink) GTEST_SKIP() << "pulsesink is not installed";
  // A server address where nothing listens: the sink fails to connect, as when the
  // sound server goes away.
  g_object_set(sink, "server", "unix:/nonexistent/bandstop/native", nullptr);
  TGraphTestOwner owner;
  TObject* lostSender = nullptr;
  // Counts the other callback, to show that a lost device isn't reported as an abort too.
  int aborted = 0;
  owner.Graph.SetOnDeviceLost([&](TObject* s) { lostSender = s; });
  owner.Graph.SetOnAborted([&](TObject*) { ++aborted; });
  ASSERT_NO_FATAL_FAILURE(BuildChain(owner.Graph, MakeElement("audiotestsrc"), sink));
  // The result is ignored on purpose: what counts here is the event that follows.
  owner.Graph.MediaControl()->Run();
  ASSERT_TRUE(PumpUntil([&] { return !owner.Events.empty(); }, 5000));
  EXPECT_EQ(owner.Events[0].Code, EC_DEVICE_LOST);
  EXPECT_EQ(lostSender, &owner);
  EXPECT_EQ(aborted, 0);
  owner.Graph.StopGraph(false);
}

TEST(GraphEvents, MessagesMapToEventCodes) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  // Errors from this bin or from anything inside it count as a lost device, whatever their domain.
  GstElement* render = gst_bin_new("Audio Render");
  GstElement* inner = MakeElement("identity");
  GstElement* sink = MakeElement("fakesink");
  GstElement* src = MakeElement("filesrc");
  // An identity is no sink, so only its place inside the render bin can make its stream error
  // EC_DEVICE_LOST. The fakesink outside gets that code for a resource error but not for a stream
  // error.
  gst_bin_add(GST_BIN(render), inner);
  gst_bin_add_many(GST_BIN(pipeline), render, sink, src, nullptr);
  struct TCase {
    const char* What;
    GstMessage* Message;
    // 0 stands for a message that is no event.
    long Code;
  };
  // Each row owns the message it creates, and the loop below releases it once after the check.
  const TCase cases[] = {
      {"end of stream", gst_message_new_eos(GST_OBJECT(pipeline)), EC_COMPLETE},
      {"step done", gst_message_new_step_done(GST_OBJECT(sink), GST_FORMAT_BUFFERS, 1, 1.0, TRUE, FALSE, 0, FALSE), EC_STEP_COMPLETE},
      {"state change", gst_message_new_state_changed(GST_OBJECT(sink), GST_STATE_NULL, GST_STATE_READY, GST_STATE_VOID_PENDING), 0},
      {"warning", gst_message_new_warning(GST_OBJECT(sink), nullptr, "w"), 0},
      {"stream error inside the renderer", ErrorMessage(inner, GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "x"), EC_DEVICE_LOST},
      {"error of the renderer itself", ErrorMessage(render, GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "x"), EC_DEVICE_LOST},
      {"resource error of a sink", ErrorMessage(sink, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_FAILED, "x"), EC_DEVICE_LOST},
      {"resource error of a source", ErrorMessage(src, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, "x"), EC_ERRORABORT},
      {"stream error of a sink", ErrorMessage(sink, GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "x"), EC_ERRORABORT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DSEventCodeOf(c.Message), c.Code) << c.What;
    gst_message_unref(c.Message);
  }
  // Takes the bins and elements with it, as the pipeline owns them all.
  gst_object_unref(pipeline);
}

TEST(GraphEvents, AbortHandlerTearingTheGraphDownEndsProcessing) {
  TGraphTestOwner owner;
  auto& g = owner.Graph;
  GstElement* src = MakeElement("filesrc");
  // The pipeline is never run, so the only messages that matter are the two posted by hand below.
  ASSERT_NO_FATAL_FAILURE(BuildChain(g, src, MakeElement("fakesink")));
  TMessageFinalizeCounter abortFreed, laterFreed;
  GstMessage* abort = ErrorMessage(src, GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "broken");
  GstMessage* later = gst_message_new_eos(GST_OBJECT(g.GraphBuilder()->Pipeline()));
  // Watching has to start before the post, which gives the message away.
  abortFreed.Watch(abort);
  laterFreed.Watch(later);
  // Takes everything down from inside the handler, while the graph is still in the middle of
  // processing events. The loop that called it must notice that its graph is gone and stop.
  owner.OnEvent = [&](long code) {
    if (code != EC_ERRORABORT) return;
    g.StopGraph(false);
    g.ReleaseGraph();
    g.DetachEvents();
  };
  GstBus* bus = g.GraphBuilder()->Bus();
  // Both messages are on the bus before anything is pumped, so the end of stream is surely waiting
  // when the abort handler runs.
  gst_bus_post(bus, abort);
  gst_bus_post(bus, later);
  PumpFor(100);
  // The end of stream was never delivered, although it had been posted before the teardown.
  ASSERT_EQ(owner.Events.size(), 1u);
  EXPECT_EQ(owner.Events[0].Code, EC_ERRORABORT);
  EXPECT_EQ(abortFreed.Count, 1);
  EXPECT_FALSE(g.MediaEvents());
  // The event left in the queue went with the graph.
  EXPECT_EQ(laterFreed.Count, 1);
}

TEST(GraphEvents, HandlerErrorLeavesProcessingAfterFreeingTheEvent) {
  TGraphTestOwner owner;
  auto& g = owner.Graph;
  ASSERT_NO_FATAL_FAILURE(BuildChain(g, MakeElement("audiotestsrc"), MakeElement("fakesink")));
  TMessageFinalizeCounter freed;
  GstMessage* eos = gst_message_new_eos(GST_OBJECT(g.GraphBuilder()->Pipeline()));
  freed.Watch(eos);
  // Makes the handler throw for the first delivery only; once cleared, the same handler lets
  // events pass.
  bool raise = true;
  owner.OnEvent = [&](long code) {
    if (raise && code == EC_COMPLETE) throw ESLException("handler failed");
  };
  GstBus* bus = g.GraphBuilder()->Bus();
  // Two events are queued: the first makes the handler throw, the second shows whether the queue
  // outlives that.
  gst_bus_post(bus, eos);
  gst_bus_post(bus, gst_message_new_step_done(GST_OBJECT(g.GraphBuilder()->Pipeline()), GST_FORMAT_BUFFERS, 1, 1.0,
                                              TRUE, FALSE, 0, FALSE));
  // Delivered at once on this thread, so that the error reaches the test.
  EXPECT_THROW(g.EventWindow()->SendMessage(GraphEventMessage), ESLException);
  EXPECT_EQ(freed.Count, 1);
  // Counts events handed out but not yet freed. The step event still waits on the bus and isn't
  // part of it.
  EXPECT_EQ(g.MediaEvents()->PendingEvents(), 0u);
  ASSERT_EQ(owner.Events.size(), 1u);
  raise = false;
  PumpFor(50);  // the queued notifications: the event after the failing one is still there
  ASSERT_EQ(owner.Events.size(), 2u);
  EXPECT_EQ(owner.Events[1].Code, EC_STEP_COMPLETE);
  // Still one: the later round didn't free the failed event again.
  EXPECT_EQ(freed.Count, 1);
}

TEST(GraphEvents, EventsDuringAStopAreProcessedOnTheNextMessage) {
  TGraphTestOwner owner;
  auto& g = owner.Graph;
  ASSERT_NO_FATAL_FAILURE(BuildChain(g, MakeElement("audiotestsrc"), MakeElement("fakesink")));
  std::atomic<bool> stopHeld{false}, releaseStop{false};
  std::thread stopper([&] {
    // Held on a second thread, so that the main thread meets a stop that isn't its own.
    auto hold = owner.Lock().StopLock();
    stopHeld = true;
    while (!releaseStop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!stopHeld) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Posted while the stop is surely held, since stopHeld was seen above.
  gst_bus_post(g.GraphBuilder()->Bus(), gst_message_new_eos(GST_OBJECT(g.GraphBuilder()->Pipeline())));
  PumpFor(100);  // the notification arrives and gives up at once
  EXPECT_TRUE(owner.Events.empty());
  releaseStop = true;
  stopper.join();
  // Ending the stop sends no new notification, and the first one is spent, so pumping alone brings
  // nothing.
  PumpFor(50);
  EXPECT_TRUE(owner.Events.empty());
  EXPECT_TRUE(g.GraphBuilder()->HasPendingEvents());  // still queued
  // Any further GraphEventMessage makes the graph look at its queue again, so the old event is
  // delivered late but not lost.
  g.EventWindow()->PostMessage(GraphEventMessage);
  ASSERT_TRUE(PumpUntil([&] { return !owner.Events.empty(); }, 2000));
  EXPECT_EQ(owner.Events[0].Code, EC_COMPLETE);
}

TEST(GraphEvents, OtherMessagesReachTheHookThenDefaultHandling) {
  TGraphTestOwner owner;
  auto& g = owner.Graph;
  // Later checks compare against this starting value, so messages handled earlier don't matter.
  uint64_t before = g.EventWindow()->DefaultHandled();
  struct THooked {
    uint32_t Msg;
    std::thread::id Thread;
    uint64_t DefaultBefore;  // default handling count when the hook ran
  };
  std::vector<THooked> hooked;
  g.SetMessageHook([&](const TSLMessage& m) {
    // Reading the count inside the hook shows the order: if default handling ran first, it would
    // already be before + 1.
    hooked.push_back({m.Msg, std::this_thread::get_id(), g.EventWindow()->DefaultHandled()});
  });
  std::thread poster([&] {
    // Sent from another thread, so that the thread check below means something: the hook must run
    // where messages are pumped, not where they are posted.
    g.EventWindow()->PostMessage(0x8005, 7, 9);
    g.EventWindow()->PostMessage(GraphEventMessage);
  });
  poster.join();
  // Both messages get default handling, the graph's own included, hence + 2 although only one
  // reaches the hook.
  ASSERT_TRUE(PumpUntil([&] { return g.EventWindow()->DefaultHandled() == before + 2; }, 2000));
  ASSERT_EQ(hooked.size(), 1u);  // the graph message is not hooked
  EXPECT_EQ(hooked[0].Msg, 0x8005u);
  EXPECT_EQ(hooked[0].Thread, MainThread);
  EXPECT_EQ(hooked[0].DefaultBefore, before);  // the hook runs first, then default handling
}

}  // namespace
