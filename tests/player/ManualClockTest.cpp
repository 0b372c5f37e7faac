// The manual reference clock on its own, and as the clock of a real pipeline.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <thread>

#include "player/VLDSManualTimer.h"
#include "tests/common/TestSupport.h"

namespace {

TEST(ManualClock, NullResultPointersAreRejected) {
  TVLDSManualTimer clock;
  TSLEvent event(true, false);
  TSLSemaphore sem(0, 10);
  EXPECT_EQ(clock.GetTime(nullptr), E_POINTER);
  EXPECT_EQ(clock.AdviseTime(5, 7, &event, nullptr), E_POINTER);
  EXPECT_EQ(clock.AdvisePeriodic(5, 7, &sem, nullptr), E_POINTER);
  // Nothing changed.
  EXPECT_EQ(clock.BaseTime(), 0);
  EXPECT_EQ(clock.LastStreamTime(), 0);
  EXPECT_EQ(clock.OneShotCount() + clock.PeriodicCount(), 0u);
  EXPECT_FALSE(event.IsSet());
}

// GetTime gives base + last stream time and moves on by the step of the last advise.
TEST(ManualClock, TimeAdvancesByStepOfLastAdvise) {
  TVLDSManualTimer clock;
  TSLEvent e1(true, false), e2(true, false);
  uintptr_t c1 = 0, c2 = 0;
  ASSERT_EQ(clock.AdviseTime(1000, 400, &e1, &c1), S_OK);
  EXPECT_EQ(clock.Step(), 400);
  ASSERT_EQ(clock.AdviseTime(1000, 1000, &e2, &c2), S_OK);
  EXPECT_EQ(clock.Step(), 600);  // later than the last one: the difference
  EXPECT_NE(c1, c2);
  int64_t t = 0;
  ASSERT_EQ(clock.GetTime(&t), S_OK);
  EXPECT_EQ(t, 2000);
  ASSERT_EQ(clock.GetTime(&t), S_OK);
  EXPECT_EQ(t, 2600);
  // An advise not later than the last one takes its own stream time as the step.
  TSLEvent e3(true, false);
  uintptr_t c3 = 0;
  clock.AdviseTime(0, 300, &e3, &c3);
  EXPECT_EQ(clock.Step(), 300);
  clock.SetBaseTime(50);
  EXPECT_EQ(clock.Step(), 0);
  ASSERT_EQ(clock.GetTime(&t), S_OK);
  EXPECT_EQ(t, 50);
  clock.Reset();
  EXPECT_EQ(clock.BaseTime(), 0);
  EXPECT_EQ(clock.LastStreamTime(), 0);
}

// Advises: stream time 0 is released at once; others wait for a tick; a tick with nobody
// waiting is banked (at most 20) and releases a later advise at once.
TEST(ManualClock, TicksReleaseAndBank) {
  TVLDSManualTimer clock;
  TSLEvent first(true, false), second(true, false);
  uintptr_t cookie = 0;
  clock.AdviseTime(0, 0, &first, &cookie);
  EXPECT_TRUE(first.IsSet());
  EXPECT_EQ(clock.OneShotCount(), 0u);
  EXPECT_EQ(clock.PendingTicks(), 0);  // the immediate tick found the advise it released
  clock.AdviseTime(0, 100, &second, &cookie);
  EXPECT_FALSE(second.IsSet());
  clock.Tick();
  EXPECT_TRUE(second.IsSet());
  EXPECT_EQ(clock.PendingTicks(), 0);

  for (int i = 0; i < 25; ++i) clock.Tick();
  EXPECT_EQ(clock.PendingTicks(), 20);
  for (int i = 0; i < 20; ++i) {
    TSLEvent e(true, false);
    clock.AdviseTime(0, 200 + i, &e, &cookie);
    EXPECT_TRUE(e.IsSet()) << i;
  }
  EXPECT_EQ(clock.PendingTicks(), 0);
  TSLEvent late(true, false);
  clock.AdviseTime(0, 500, &late, &cookie);
  EXPECT_FALSE(late.IsSet());
  clock.Reset();
  EXPECT_EQ(clock.PendingTicks(), 0);
}

// A wait that a banked tick releases may be passed without listing it, and leaves the
// clock as advising it would: the same times, step and banked ticks. A wait at stream time
// 0, one with no tick banked, or one while a periodic advise is listed (the tick releases
// that too) goes the usual way.
TEST(ManualClock, PassingAWaitMatchesAdvisingIt) {
  struct TCase {
    const char* Name;
    int Ticks;         // banked before the wait
    bool Periodic;     // a periodic advise is listed
    int64_t Time;
    bool Passed;
  };
  const TCase cases[] = {
      {"banked tick", 3, false, 700, true},       {"time going back", 2, false, 100, true},
      {"nothing banked", 0, false, 700, false},   {"stream time 0", 2, false, 0, false},
      {"periodic advise listed", 2, true, 700, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVLDSManualTimer advised, passed;
    TSLSemaphore semA(0, 10), semP(0, 10);
    TSLEvent e0(true, false), e1(true, false);
    uintptr_t cookie = 0;
    for (TVLDSManualTimer* clock : {&advised, &passed}) {
      clock->AdviseTime(5, 0, clock == &advised ? &e0 : &e1, &cookie);
      clock->AdviseTime(5, 400, clock == &advised ? &e0 : &e1, &cookie);
      clock->Tick();
      for (int i = 0; i < c.Ticks; ++i) clock->Tick();
      if (c.Periodic) clock->AdvisePeriodic(5, 650, clock == &advised ? &semA : &semP, &cookie);
    }
    TSLEvent wait(true, false);
    advised.AdviseTime(9, c.Time, &wait, &cookie);
    const bool releasedAtOnce = wait.IsSet();
    if (releasedAtOnce) advised.Unadvise(cookie);
    EXPECT_EQ(passed.PassWait(9, c.Time), c.Passed);
    if (!c.Passed) continue;
    EXPECT_TRUE(releasedAtOnce);
    EXPECT_EQ(passed.PendingTicks(), advised.PendingTicks());
    EXPECT_EQ(passed.BaseTime(), advised.BaseTime());
    EXPECT_EQ(passed.LastStreamTime(), advised.LastStreamTime());
    EXPECT_EQ(passed.Step(), advised.Step());
    EXPECT_EQ(passed.OneShotCount(), 0u);
    int64_t ta = 0, tp = 0;
    advised.GetTime(&ta);
    passed.GetTime(&tp);
    EXPECT_EQ(tp, ta);
  }
}

// Periodic advises stay and are released by every tick; Unadvise removes either kind; an
// unknown cookie changes nothing; ClearAdvises drops all without signalling.
TEST(ManualClock, PeriodicUnadviseAndClear) {
  TVLDSManualTimer clock;
  TSLSemaphore sem(0, 100);
  uintptr_t periodic = 0, oneShot = 0;
  ASSERT_EQ(clock.AdvisePeriodic(10, 20, &sem, &periodic), S_OK);
  EXPECT_EQ(clock.BaseTime(), 10);
  EXPECT_EQ(clock.LastStreamTime(), 20);
  clock.Tick();
  clock.Tick();
  EXPECT_EQ(sem.Count(), 2);
  EXPECT_EQ(clock.PeriodicCount(), 1u);
  EXPECT_EQ(clock.PendingTicks(), 0);  // somebody was there
  TSLEvent event(true, false);
  clock.AdviseTime(0, 100, &event, &oneShot);
  EXPECT_EQ(clock.Unadvise(12345), S_OK);
  EXPECT_EQ(clock.OneShotCount(), 1u);
  EXPECT_EQ(clock.Unadvise(oneShot), S_OK);
  EXPECT_EQ(clock.OneShotCount(), 0u);
  EXPECT_EQ(clock.Unadvise(periodic), S_OK);
  EXPECT_EQ(clock.PeriodicCount(), 0u);
  clock.Tick();  // nobody there: banked
  EXPECT_EQ(sem.Count(), 2);
  EXPECT_FALSE(event.IsSet());
  EXPECT_EQ(clock.PendingTicks(), 1);

  clock.Reset();
  clock.AdvisePeriodic(0, 5, &sem, &periodic);
  clock.AdviseTime(0, 100, &event, &oneShot);
  clock.ClearAdvises();
  EXPECT_EQ(clock.OneShotCount() + clock.PeriodicCount(), 0u);
  EXPECT_FALSE(event.IsSet());
  EXPECT_EQ(sem.Count(), 2);
}

// As a pipeline's clock: a synced sink renders the first buffer at once and each further
// buffer only after a tick; going to NULL releases a blocked wait; periodic ids fire per tick.
TEST(ManualClock, PacesARealPipeline) {
  TVLDSManualTimer clock;
  GstElement* pipeline = gst_parse_launch(
      "audiotestsrc num-buffers=50 samplesperbuffer=441 ! audio/x-raw,rate=44100 ! "
      "fakesink name=sink sync=true signal-handoffs=true",
      nullptr);
  ASSERT_NE(pipeline, nullptr);
  std::atomic<int> rendered{0};
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer data) {
                     ++*static_cast<std::atomic<int>*>(data);
                   }),
                   &rendered);
  gst_object_unref(sink);
  clock.SetPipeline(pipeline);
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock.Clock());
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return rendered.load() >= 1; }, 3000));
  testsupport::PumpFor(200);
  EXPECT_EQ(rendered.load(), 1);
  for (int i = 2; i <= 6; ++i) {
    ASSERT_TRUE(testsupport::PumpUntil([&] { return clock.OneShotCount() == 1; }, 3000));
    clock.Tick();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return rendered.load() >= i; }, 3000));
    testsupport::PumpFor(30);
    EXPECT_EQ(rendered.load(), i);
  }
  // Periodic ids are served by ticks.
  std::atomic<int> periodicCalls{0};
  GstClockID id = gst_clock_new_periodic_id(clock.Clock(), 0, GST_MSECOND);
  gst_clock_id_wait_async(id, +[](GstClock*, GstClockTime, GstClockID, gpointer data) -> gboolean {
    ++*static_cast<std::atomic<int>*>(data);
    return TRUE;
  }, &periodicCalls, nullptr);
  clock.Tick();
  clock.Tick();
  EXPECT_EQ(periodicCalls.load(), 2);
  gst_clock_id_unschedule(id);
  clock.Tick();
  EXPECT_EQ(periodicCalls.load(), 2);
  gst_clock_id_unref(id);
  // A sink blocked in a wait does not hold up the stop.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return clock.OneShotCount() == 1; }, 3000));
  EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
  clock.SetPipeline(nullptr);
  gst_object_unref(pipeline);
}

}  // namespace
