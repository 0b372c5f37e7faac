/*
 * Stands between GStreamer and an owner object, so that the owner answers every time request and
 * wait instead of a running timer. GStreamer calls the class functions, which find the
 * TDSManualClock through Face and forward to it; it converts nanoseconds to the owner's 100-ns
 * units and back. A synchronous wait parks its thread on a local event, while an asynchronous one
 * goes to the owner as a callback. WaitersLock ties the unscheduled mark to the list of parked
 * threads, so that neither side misses the other.
 */
#include "platform/DSManualClock.h"

#include <gst/gst.h>

#include <map>

namespace {

struct TManualGstClock {
  GstClock Parent;
  // Null before the constructor sets it and after the destructor clears it. GStreamer may hold the
  // clock longer than the face lives; it then reads time 0 and its waits come back unscheduled.
  TDSManualClock* Face;
};
struct TManualGstClockClass {
  GstClockClass ParentClass;
};

G_DEFINE_TYPE(TManualGstClock, bandstop_manual_clock, GST_TYPE_CLOCK)

TDSManualClock* FaceOf(GstClock* clock) { return reinterpret_cast<TManualGstClock*>(clock)->Face; }

GstClockTime ManualInternalTime(GstClock* clock) {
  TDSManualClock* face = FaceOf(clock);
  return face ? face->InternalTime() : 0;
}
GstClockReturn ManualWait(GstClock* clock, GstClockEntry* entry, GstClockTimeDiff* jitter) {
  // Lateness is not measured: the caller gets 0 even when the entry's time has already passed.
  if (jitter) *jitter = 0;
  TDSManualClock* face = FaceOf(clock);
  return face ? static_cast<GstClockReturn>(face->WaitEntry(entry)) : GST_CLOCK_UNSCHEDULED;
}
GstClockReturn ManualWaitAsync(GstClock* clock, GstClockEntry* entry) {
  TDSManualClock* face = FaceOf(clock);
  return face ? static_cast<GstClockReturn>(face->WaitEntryAsync(entry)) : GST_CLOCK_UNSCHEDULED;
}
void ManualUnschedule(GstClock* clock, GstClockEntry* entry) {
  if (TDSManualClock* face = FaceOf(clock)) face->UnscheduleEntry(entry);
}

void bandstop_manual_clock_class_init(TManualGstClockClass* klass) {
  GstClockClass* clockClass = GST_CLOCK_CLASS(klass);
  clockClass->get_internal_time = ManualInternalTime;
  clockClass->wait = ManualWait;
  clockClass->wait_async = ManualWaitAsync;
  clockClass->unschedule = ManualUnschedule;
}
void bandstop_manual_clock_init(TManualGstClock* self) {
  self->Face = nullptr;
  GST_OBJECT_FLAG_SET(self, GST_CLOCK_FLAG_CAN_DO_SINGLE_SYNC | GST_CLOCK_FLAG_CAN_DO_SINGLE_ASYNC |
                                GST_CLOCK_FLAG_CAN_DO_PERIODIC_SYNC | GST_CLOCK_FLAG_CAN_DO_PERIODIC_ASYNC);
}

// A framework thread blocked in a synchronous wait.
struct TWaiter {
  TSLEvent Event{true, false};
  // Set together with the event when the wait is given up; the event alone means a normal end.
  bool Unscheduled = false;
};
std::mutex WaitersLock;
// Shared by all clocks of this type, which is why the destructor compares each entry's clock. The
// pointers lead to locals of WaitEntry, so use them only under WaitersLock.
std::map<GstClockEntry*, TWaiter*> Waiters;

GstClockEntry* EntryOf(void* entry) { return static_cast<GstClockEntry*>(entry); }

}  // namespace

// ---- TDSClockEntryRef ----

TDSClockEntryRef::TDSClockEntryRef(void* entry) : FEntry(entry ? gst_clock_id_ref(entry) : nullptr) {}
TDSClockEntryRef::TDSClockEntryRef(const TDSClockEntryRef& other)
    : FEntry(other.FEntry ? gst_clock_id_ref(other.FEntry) : nullptr) {}
TDSClockEntryRef::TDSClockEntryRef(TDSClockEntryRef&& other) noexcept : FEntry(std::exchange(other.FEntry, nullptr)) {}
// The parameter is already a copy, so the old reference is released with it and self-assignment
// does no harm.
TDSClockEntryRef& TDSClockEntryRef::operator=(TDSClockEntryRef other) noexcept {
  std::swap(FEntry, other.FEntry);
  return *this;
}
TDSClockEntryRef::~TDSClockEntryRef() { Reset(); }
void TDSClockEntryRef::Reset() {
  if (FEntry) gst_clock_id_unref(std::exchange(FEntry, nullptr));
}
bool TDSClockEntryRef::Unscheduled() const {
  return FEntry && GST_CLOCK_ENTRY_STATUS(EntryOf(FEntry)) == GST_CLOCK_UNSCHEDULED;
}

// ---- TDSManualClock ----

TDSManualClock::TDSManualClock(TDSManualClockOwner* owner) : FOwner(owner) {
  FClock = GST_CLOCK(g_object_new(bandstop_manual_clock_get_type(), "name", "ManualClock", nullptr));
  // A new clock has a floating reference; sinking it gives this object the one that the destructor
  // drops.
  gst_object_ref_sink(FClock);
  reinterpret_cast<TManualGstClock*>(FClock)->Face = this;
}

TDSManualClock::~TDSManualClock() {
  Detach();
  reinterpret_cast<TManualGstClock*>(FClock)->Face = nullptr;
  // Release every framework thread still blocked here.
  {
    std::lock_guard<std::mutex> guard(WaitersLock);
    for (auto& [entry, waiter] : Waiters) {
      if (GST_CLOCK_ENTRY_CLOCK(entry) != FClock) continue;
      waiter->Unscheduled = true;
      waiter->Event.Set();
    }
  }
  gst_object_unref(FClock);
}

void TDSManualClock::Detach() { FOwner = nullptr; }

void TDSManualClock::SetPipeline(GstElement* pipeline) {
  std::lock_guard<std::mutex> guard(FPipelineLock);
  FPipeline = pipeline;
}

int64_t TDSManualClock::BaseTime() const {
  std::lock_guard<std::mutex> guard(FPipelineLock);
  return FPipeline ? static_cast<int64_t>(gst_element_get_base_time(FPipeline) / 100) : 0;
}

// With a base of 5,000,000,000 ns, an entry at 5,020,000,050 ns gives 200,000 (20 ms), the odd 50
// ns cut off. Without a pipeline the base is 0.
int64_t TDSManualClock::StreamTimeOf(uint64_t absolute) const {
  GstClockTime base = 0;
  {
    std::lock_guard<std::mutex> guard(FPipelineLock);
    base = FPipeline ? gst_element_get_base_time(FPipeline) : 0;
  }
  if (!GST_CLOCK_TIME_IS_VALID(absolute) || absolute <= base) return 0;
  return static_cast<int64_t>((absolute - base) / 100);
}

uint64_t TDSManualClock::InternalTime() {
  TDSManualClockOwner* owner = FOwner;
  int64_t t = 0;
  if (owner) owner->GetTime(&t);
  // A negative time would wrap to a huge unsigned value, so it becomes 0.
  return t > 0 ? static_cast<GstClockTime>(t) * 100 : 0;
}

int TDSManualClock::WaitEntry(void* id) {
  TDSManualClockOwner* owner = FOwner;
  if (!owner) return GST_CLOCK_UNSCHEDULED;
  GstClockEntry* entry = EntryOf(id);
  {
    std::lock_guard<std::mutex> wguard(WaitersLock);
    // Tested before PassWait, so that an entry already given up does not use a banked tick.
    if (GST_CLOCK_ENTRY_STATUS(entry) == GST_CLOCK_UNSCHEDULED) return GST_CLOCK_UNSCHEDULED;
  }
  // A wait that a banked tick releases needs no waiter.
  if (owner->PassWait(BaseTime(), StreamTimeOf(GST_CLOCK_ENTRY_TIME(entry)))) return GST_CLOCK_OK;
  TWaiter waiter;
  uintptr_t cookie = 0;
  {
    std::lock_guard<std::mutex> wguard(WaitersLock);
    // Tested again under the lock that also covers the insertion: an unschedule since the first
    // test is seen here, and a later one finds the waiter in the map. Otherwise it could be lost
    // and the thread would stay blocked.
    if (GST_CLOCK_ENTRY_STATUS(entry) == GST_CLOCK_UNSCHEDULED) return GST_CLOCK_UNSCHEDULED;
    Waiters[entry] = &waiter;
  }
  owner->AdviseTime(BaseTime(), StreamTimeOf(GST_CLOCK_ENTRY_TIME(entry)), &waiter.Event, &cookie);
  if (!waiter.Event.IsSet()) owner->WaitBlocks();
  waiter.Event.WaitFor();
  // FOwner is read anew because a Detach may have come during the wait.
  if (TDSManualClockOwner* still = FOwner) still->Unadvise(cookie);
  // UnscheduleEntry sets the event under this lock, so taking it here also lets that thread finish
  // with the waiter before the local is destroyed.
  std::lock_guard<std::mutex> wguard(WaitersLock);
  Waiters.erase(entry);
  return waiter.Unscheduled ? GST_CLOCK_UNSCHEDULED : GST_CLOCK_OK;
}

int TDSManualClock::WaitEntryAsync(void* id) {
  TDSManualClockOwner* owner = FOwner;
  GstClockEntry* entry = EntryOf(id);
  if (!owner || GST_CLOCK_ENTRY_STATUS(entry) == GST_CLOCK_UNSCHEDULED) return GST_CLOCK_UNSCHEDULED;
  GstClock* clock = FClock;
  TDSClockAdvise advise;
  // Fire captures the bare entry pointer, so it may run only while this reference or a copy of it
  // is held.
  advise.Entry = TDSClockEntryRef(entry);
  advise.Fire = [clock, entry] {
    if (GST_CLOCK_ENTRY_STATUS(entry) == GST_CLOCK_UNSCHEDULED) return;
    GstClockTime time = GST_CLOCK_ENTRY_TIME(entry);
    if (entry->func) entry->func(clock, time, entry, entry->user_data);
    // Counted from the scheduled time, not the current one, so late ticks cause no drift.
    if (GST_CLOCK_ENTRY_TYPE(entry) == GST_CLOCK_ENTRY_PERIODIC) GST_CLOCK_ENTRY_TIME(entry) = time + entry->interval;
  };
  if (GST_CLOCK_ENTRY_TYPE(entry) == GST_CLOCK_ENTRY_PERIODIC) {
    advise.Periodic = true;
    // Left absolute, not relative to the pipeline's base: a first time of 3 s every 10 ms gives
    // 30,000,000 and 100,000.
    advise.BaseTime = static_cast<int64_t>(GST_CLOCK_ENTRY_TIME(entry) / 100);
    advise.Time = static_cast<int64_t>(GST_CLOCK_ENTRY_INTERVAL(entry) / 100);
  } else {
    advise.BaseTime = BaseTime();
    advise.Time = StreamTimeOf(GST_CLOCK_ENTRY_TIME(entry));
  }
  owner->AdviseEntry(std::move(advise));
  return GST_CLOCK_OK;
}

void TDSManualClock::UnscheduleEntry(void* id) {
  GstClockEntry* entry = EntryOf(id);
  {
    std::lock_guard<std::mutex> wguard(WaitersLock);
    // Marked even without a waiter, since Fire tests this status for asynchronous waits.
    GST_CLOCK_ENTRY_STATUS(entry) = GST_CLOCK_UNSCHEDULED;
    auto it = Waiters.find(entry);
    if (it != Waiters.end()) {
      it->second->Unscheduled = true;
      it->second->Event.Set();
    }
  }
  // Called with WaitersLock released. The entry's address equals Key() of its advise, as
  // gst_clock_id_ref returns the same pointer.
  if (TDSManualClockOwner* owner = FOwner) owner->RemoveEntry(entry);
}
