#include "player/VLDSManualTimer.h"

#include <map>
#include <vector>

namespace {

struct TManualGstClock {
  GstClock Parent;
  TVLDSManualTimer* Owner;
};
struct TManualGstClockClass {
  GstClockClass ParentClass;
};

G_DEFINE_TYPE(TManualGstClock, bandstop_manual_clock, GST_TYPE_CLOCK)

TVLDSManualTimer* OwnerOf(GstClock* clock) { return reinterpret_cast<TManualGstClock*>(clock)->Owner; }

GstClockTime ManualInternalTime(GstClock* clock) {
  TVLDSManualTimer* owner = OwnerOf(clock);
  return owner ? owner->InternalTime() : 0;
}
GstClockReturn ManualWait(GstClock* clock, GstClockEntry* entry, GstClockTimeDiff* jitter) {
  if (jitter) *jitter = 0;
  TVLDSManualTimer* owner = OwnerOf(clock);
  return owner ? owner->WaitEntry(entry) : GST_CLOCK_UNSCHEDULED;
}
GstClockReturn ManualWaitAsync(GstClock* clock, GstClockEntry* entry) {
  TVLDSManualTimer* owner = OwnerOf(clock);
  return owner ? owner->WaitEntryAsync(entry) : GST_CLOCK_UNSCHEDULED;
}
void ManualUnschedule(GstClock* clock, GstClockEntry* entry) {
  if (TVLDSManualTimer* owner = OwnerOf(clock)) owner->UnscheduleEntry(entry);
}

void bandstop_manual_clock_class_init(TManualGstClockClass* klass) {
  GstClockClass* clockClass = GST_CLOCK_CLASS(klass);
  clockClass->get_internal_time = ManualInternalTime;
  clockClass->wait = ManualWait;
  clockClass->wait_async = ManualWaitAsync;
  clockClass->unschedule = ManualUnschedule;
}
void bandstop_manual_clock_init(TManualGstClock* self) {
  self->Owner = nullptr;
  GST_OBJECT_FLAG_SET(self, GST_CLOCK_FLAG_CAN_DO_SINGLE_SYNC | GST_CLOCK_FLAG_CAN_DO_SINGLE_ASYNC |
                                GST_CLOCK_FLAG_CAN_DO_PERIODIC_SYNC | GST_CLOCK_FLAG_CAN_DO_PERIODIC_ASYNC);
}

// A GStreamer thread blocked in a synchronous wait.
struct TWaiter {
  TSLEvent Event{true, false};
  bool Unscheduled = false;
};
std::mutex WaitersLock;
std::map<GstClockEntry*, TWaiter*> Waiters;

}  // namespace

TVLDSManualTimer::TVLDSManualTimer() {
  FClock = GST_CLOCK(g_object_new(bandstop_manual_clock_get_type(), "name", "ManualClock", nullptr));
  gst_object_ref_sink(FClock);
  reinterpret_cast<TManualGstClock*>(FClock)->Owner = this;
}

TVLDSManualTimer::~TVLDSManualTimer() {
  ClearAdvises();
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    reinterpret_cast<TManualGstClock*>(FClock)->Owner = nullptr;
  }
  // Release every GStreamer thread still blocked here.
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

HRESULT TVLDSManualTimer::GetTime(int64_t* pTime) {
  if (!pTime) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  *pTime = FBaseTime + FLastStreamTime;
  FLastStreamTime += FStep;
  return S_OK;
}

uintptr_t TVLDSManualTimer::AddOneShot(int64_t baseTime, int64_t streamTime, TAdvise advise) {
  FBaseTime = baseTime;
  if (streamTime > FLastStreamTime)
    FStep = streamTime - FLastStreamTime;
  else
    FStep = streamTime;
  FLastStreamTime = streamTime;
  FOneShotAdvises.push_back(std::move(advise));
  return reinterpret_cast<uintptr_t>(&FOneShotAdvises.back());
}

HRESULT TVLDSManualTimer::AdviseTime(int64_t rtBaseTime, int64_t rtStreamTime, TSLEvent* hEvent,
                                     uintptr_t* pdwAdviseCookie) {
  if (!pdwAdviseCookie) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TAdvise advise;
  advise.Event = hEvent;
  *pdwAdviseCookie = AddOneShot(rtBaseTime, rtStreamTime, std::move(advise));
  if (rtStreamTime == 0) TickLocked();
  if (FPendingTicks > 0) {
    TickLocked();
    --FPendingTicks;
  }
  return S_OK;
}

HRESULT TVLDSManualTimer::AdvisePeriodic(int64_t rtStartTime, int64_t rtPeriodTime, TSLSemaphore* hSemaphore,
                                         uintptr_t* pdwAdviseCookie) {
  if (!pdwAdviseCookie) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FBaseTime = rtStartTime;
  FLastStreamTime = rtPeriodTime;
  TAdvise advise;
  advise.Semaphore = hSemaphore;
  FPeriodicAdvises.push_back(std::move(advise));
  *pdwAdviseCookie = reinterpret_cast<uintptr_t>(&FPeriodicAdvises.back());
  return S_OK;
}

bool TVLDSManualTimer::RemoveCookie(uintptr_t cookie) {
  for (auto* list : {&FOneShotAdvises, &FPeriodicAdvises}) {
    for (auto it = list->begin(); it != list->end(); ++it) {
      if (reinterpret_cast<uintptr_t>(&*it) == cookie) {
        ReleaseAdvise(*it);
        list->erase(it);
        return true;
      }
    }
  }
  return false;
}

void TVLDSManualTimer::ReleaseAdvise(TAdvise& advise) {
  if (advise.GstEntry) {
    gst_clock_id_unref(advise.GstEntry);
    advise.GstEntry = nullptr;
  }
}

HRESULT TVLDSManualTimer::Unadvise(uintptr_t dwAdviseCookie) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  RemoveCookie(dwAdviseCookie);
  return S_OK;
}

void TVLDSManualTimer::TickLocked() {
  if (FOneShotAdvises.empty() && FPeriodicAdvises.empty() && FPendingTicks < MaxPendingTicks) ++FPendingTicks;
  std::list<TAdvise> fired;
  fired.swap(FOneShotAdvises);
  for (TAdvise& advise : fired) {
    if (advise.Event) advise.Event->Set();
    if (advise.Fire) advise.Fire();
    ReleaseAdvise(advise);
  }
  // A periodic callback may unschedule its own entry, so run them after the walk.
  std::vector<std::pair<std::function<void()>, GstClockEntry*>> periodic;
  for (TAdvise& advise : FPeriodicAdvises) {
    if (advise.Semaphore) advise.Semaphore->Release(1);
    if (advise.Fire)
      periodic.emplace_back(advise.Fire, static_cast<GstClockEntry*>(gst_clock_id_ref(advise.GstEntry)));
  }
  for (auto& [fire, entry] : periodic) {
    fire();
    gst_clock_id_unref(entry);
  }
}

void TVLDSManualTimer::Tick() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TickLocked();
}

void TVLDSManualTimer::Reset() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FBaseTime = 0;
  FLastStreamTime = 0;
  FPendingTicks = 0;
}

void TVLDSManualTimer::SetBaseTime(int64_t time) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FBaseTime = time;
  FLastStreamTime = 0;
  FStep = 0;
}

void TVLDSManualTimer::ClearAdvises() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  for (auto* list : {&FOneShotAdvises, &FPeriodicAdvises}) {
    for (TAdvise& advise : *list) ReleaseAdvise(advise);
    list->clear();
  }
}

int32_t TVLDSManualTimer::PendingTicks() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FPendingTicks;
}
int64_t TVLDSManualTimer::BaseTime() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FBaseTime;
}
int64_t TVLDSManualTimer::LastStreamTime() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FLastStreamTime;
}
int64_t TVLDSManualTimer::Step() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FStep;
}
size_t TVLDSManualTimer::OneShotCount() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FOneShotAdvises.size();
}
size_t TVLDSManualTimer::PeriodicCount() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FPeriodicAdvises.size();
}

void TVLDSManualTimer::SetPipeline(GstElement* pipeline) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FPipeline = pipeline;
}

// ---- GStreamer face ----

GstClockTime TVLDSManualTimer::InternalTime() {
  int64_t t = 0;
  GetTime(&t);
  return t > 0 ? static_cast<GstClockTime>(t) * 100 : 0;
}

int64_t TVLDSManualTimer::StreamTimeOf(GstClockTime absolute) const {
  GstClockTime base = FPipeline ? gst_element_get_base_time(FPipeline) : 0;
  if (!GST_CLOCK_TIME_IS_VALID(absolute) || absolute <= base) return 0;
  return static_cast<int64_t>((absolute - base) / 100);
}

GstClockReturn TVLDSManualTimer::WaitEntry(GstClockEntry* entry) {
  TWaiter waiter;
  uintptr_t cookie = 0;
  {
    std::lock_guard<std::mutex> wguard(WaitersLock);
    if (GST_CLOCK_ENTRY_STATUS(entry) == GST_CLOCK_UNSCHEDULED) return GST_CLOCK_UNSCHEDULED;
    Waiters[entry] = &waiter;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    GstClockTime base = FPipeline ? gst_element_get_base_time(FPipeline) : 0;
    AdviseTime(static_cast<int64_t>(base / 100), StreamTimeOf(GST_CLOCK_ENTRY_TIME(entry)), &waiter.Event, &cookie);
  }
  waiter.Event.WaitFor();
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    RemoveCookie(cookie);
  }
  std::lock_guard<std::mutex> wguard(WaitersLock);
  Waiters.erase(entry);
  return waiter.Unscheduled ? GST_CLOCK_UNSCHEDULED : GST_CLOCK_OK;
}

GstClockReturn TVLDSManualTimer::WaitEntryAsync(GstClockEntry* entry) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (GST_CLOCK_ENTRY_STATUS(entry) == GST_CLOCK_UNSCHEDULED) return GST_CLOCK_UNSCHEDULED;
  GstClock* clock = FClock;
  TAdvise advise;
  advise.GstEntry = static_cast<GstClockEntry*>(gst_clock_id_ref(entry));
  advise.Fire = [clock, entry] {
    if (GST_CLOCK_ENTRY_STATUS(entry) == GST_CLOCK_UNSCHEDULED) return;
    GstClockTime time = GST_CLOCK_ENTRY_TIME(entry);
    if (entry->func) entry->func(clock, time, entry, entry->user_data);
    if (GST_CLOCK_ENTRY_TYPE(entry) == GST_CLOCK_ENTRY_PERIODIC) GST_CLOCK_ENTRY_TIME(entry) = time + entry->interval;
  };
  if (GST_CLOCK_ENTRY_TYPE(entry) == GST_CLOCK_ENTRY_PERIODIC) {
    FBaseTime = static_cast<int64_t>(GST_CLOCK_ENTRY_TIME(entry) / 100);
    FLastStreamTime = static_cast<int64_t>(GST_CLOCK_ENTRY_INTERVAL(entry) / 100);
    FPeriodicAdvises.push_back(std::move(advise));
  } else {
    GstClockTime base = FPipeline ? gst_element_get_base_time(FPipeline) : 0;
    int64_t streamTime = StreamTimeOf(GST_CLOCK_ENTRY_TIME(entry));
    AddOneShot(static_cast<int64_t>(base / 100), streamTime, std::move(advise));
    if (streamTime == 0) TickLocked();
    if (FPendingTicks > 0) {
      TickLocked();
      --FPendingTicks;
    }
  }
  return GST_CLOCK_OK;
}

void TVLDSManualTimer::UnscheduleEntry(GstClockEntry* entry) {
  {
    std::lock_guard<std::mutex> wguard(WaitersLock);
    GST_CLOCK_ENTRY_STATUS(entry) = GST_CLOCK_UNSCHEDULED;
    auto it = Waiters.find(entry);
    if (it != Waiters.end()) {
      it->second->Unscheduled = true;
      it->second->Event.Set();
    }
  }
  std::lock_guard<std::recursive_mutex> guard(FLock);
  for (auto* list : {&FOneShotAdvises, &FPeriodicAdvises}) {
    for (auto it = list->begin(); it != list->end();) {
      if (it->GstEntry == entry) {
        ReleaseAdvise(*it);
        it = list->erase(it);
      } else {
        ++it;
      }
    }
  }
}
