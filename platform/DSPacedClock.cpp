/*
 * Subclasses GStreamer's system clock so that a blocking wait can sleep past its due time. The
 * constructor publishes the TDSPacedClock in the GObject's Face, through which PacedWait, on a
 * streaming thread, counts the wait and asks WaitBlocks for the delay. Epoch and lateness share
 * one atomic word, so Tighten and SetLateness replace both in a single step.
 */
#include "platform/DSPacedClock.h"

#include <gst/gst.h>

namespace {

// Parent must stay first: GObject and the casts below use one address for both types.
struct TPacedGstClock {
  GstSystemClock Parent;
  std::atomic<TDSPacedClock*> Face;
};
struct TPacedGstClockClass {
  GstSystemClockClass ParentClass;
};

G_DEFINE_TYPE(TPacedGstClock, bandstop_paced_clock, GST_TYPE_SYSTEM_CLOCK)

GstClockReturn PacedWait(GstClock* clock, GstClockEntry* entry, GstClockTimeDiff* jitter) {
  GstClockClass* parent = GST_CLOCK_CLASS(bandstop_paced_clock_parent_class);
  TDSPacedClock* face = reinterpret_cast<TPacedGstClock*>(clock)->Face.load();
  const GstClockTime due = GST_CLOCK_ENTRY_TIME(entry);
  if (!face || !GST_CLOCK_TIME_IS_VALID(due)) return parent->wait(clock, entry, jitter);
  face->NoteWait();
  if (due <= gst_clock_get_time(clock)) return parent->wait(clock, entry, jitter);  // passes at once
  const int64_t late = face->WaitBlocks();
  if (late <= 0) return parent->wait(clock, entry, jitter);
  // The system clock waits for the entry's time: it is moved on for this wait only (the
  // entry is the waiting thread's own) and put back before the sink sees it again. The
  // jitter stays the one of the time that was asked for.
  GST_CLOCK_ENTRY_TIME(entry) = due + static_cast<GstClockTime>(late);
  const GstClockReturn result = parent->wait(clock, entry, jitter);
  GST_CLOCK_ENTRY_TIME(entry) = due;
  // With now at 90 ms, due 100 and late 20, the parent measures against 120 and gives -30; adding
  // 20 restores -10.
  if (jitter) *jitter += late;
  return result;
}

void bandstop_paced_clock_class_init(TPacedGstClockClass* klass) { GST_CLOCK_CLASS(klass)->wait = PacedWait; }
void bandstop_paced_clock_init(TPacedGstClock* self) { self->Face.store(nullptr); }

}  // namespace

TDSPacedClock::TDSPacedClock() {
  FClock = GST_CLOCK(g_object_new(bandstop_paced_clock_get_type(), "name", "PacedClock", "clock-type",
                                  GST_CLOCK_TYPE_MONOTONIC, nullptr));
  gst_object_ref_sink(FClock);
  reinterpret_cast<TPacedGstClock*>(FClock)->Face.store(this);
}

TDSPacedClock::~TDSPacedClock() {
  reinterpret_cast<TPacedGstClock*>(FClock)->Face.store(nullptr);
  gst_object_unref(FClock);
}

void TDSPacedClock::Tighten() {
  uint64_t state = FState.load();
  // Adding 1 to the upper half and shifting zeros into the lower starts the epoch and clears the
  // lateness together.
  while (!FState.compare_exchange_weak(state, ((state >> 32) + 1) << 32)) {
  }
}

bool TDSPacedClock::SetLateness(uint32_t epoch, int64_t lateness) {
  const uint64_t value = static_cast<uint64_t>(lateness < 0 ? 0 : lateness > MaxLateness ? MaxLateness : lateness);
  uint64_t state = FState.load();
  do {
    // Tested again after each failed exchange, so a Tighten in between is noticed, not
    // overwritten.
    if (static_cast<uint32_t>(state >> 32) != epoch) return false;
  } while (!FState.compare_exchange_weak(state, (static_cast<uint64_t>(epoch) << 32) | value));
  return true;
}

int64_t TDSPacedClock::WaitBlocks() {
  FBlockingWaits.fetch_add(1, std::memory_order_relaxed);
  if (FOnWaitBlocks) FOnWaitBlocks();
  // From 100-ns units to nanoseconds: 200000 gives 20000000, which is 20 ms.
  return Lateness() * 100;
}
