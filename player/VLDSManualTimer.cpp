/*
 * Keeps one-shot and periodic waits in two lists and releases them when ticked, banking a tick
 * that finds both lists empty. Waits come in as events, semaphores or callbacks and share those
 * lists; a new one-shot is listed first and then offered to ReleaseIfDue, which may fire it at
 * once. The waits also supply the times from which the clock reading is computed. Callbacks run
 * with the recursive lock held, so they can call back into the clock on the same thread.
 */
#include "player/VLDSManualTimer.h"

#include <map>
#include <vector>

TVLDSManualTimer::TVLDSManualTimer() : FFace(std::make_unique<TDSManualClock>(static_cast<TDSManualClockOwner*>(this))) {}

TVLDSManualTimer::~TVLDSManualTimer() {
  ClearAdvises();
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FFace->Detach();
  }
  // Releases every framework thread still blocked on the clock.
  FFace.reset();
}

HRESULT TVLDSManualTimer::GetTime(int64_t* pTime) {
  if (!pTime) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  *pTime = FBaseTime + FLastStreamTime;
  // With base 1000, last stream time 400 and step 100, successive calls give 1400, 1500 and 1600
  // without a tick between them.
  FLastStreamTime += FStep;
  return S_OK;
}

void TVLDSManualTimer::NoteWait(int64_t baseTime, int64_t streamTime) {
  FBaseTime = baseTime;
  // The step is the gap between waits: 400 then 500 gives 100. A time that does not advance
  // becomes the step itself, so 500 then 40 gives 40.
  if (streamTime > FLastStreamTime)
    FStep = streamTime - FLastStreamTime;
  else
    FStep = streamTime;
  FLastStreamTime = streamTime;
}

uintptr_t TVLDSManualTimer::AddOneShot(int64_t baseTime, int64_t streamTime, TAdvise advise) {
  NoteWait(baseTime, streamTime);
  FOneShotAdvises.push_back(std::move(advise));
  // List items keep their address while others come and go, so the address serves as the cookie
  // until the item is removed.
  return reinterpret_cast<uintptr_t>(&FOneShotAdvises.back());
}

HRESULT TVLDSManualTimer::AdviseTime(int64_t rtBaseTime, int64_t rtStreamTime, TSLEvent* hEvent,
                                     uintptr_t* pdwAdviseCookie) {
  if (!pdwAdviseCookie) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TAdvise advise;
  advise.Event = hEvent;
  *pdwAdviseCookie = AddOneShot(rtBaseTime, rtStreamTime, std::move(advise));
  // This may fire and drop the advise at once, so the cookie can already be stale when the caller
  // gets it.
  ReleaseIfDue(rtStreamTime);
  return S_OK;
}

bool TVLDSManualTimer::PassWait(int64_t rtBaseTime, int64_t rtStreamTime) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // Time 0 needs no banked tick, and a listed advise needs a full tick to fire it, so both are
  // refused with nothing changed.
  if (rtStreamTime == 0 || FPendingTicks <= 0 || !FOneShotAdvises.empty() || !FPeriodicAdvises.empty()) return false;
  NoteWait(rtBaseTime, rtStreamTime);
  --FPendingTicks;
  return true;
}

HRESULT TVLDSManualTimer::AdvisePeriodic(int64_t rtStartTime, int64_t rtPeriodTime, TSLSemaphore* hSemaphore,
                                         uintptr_t* pdwAdviseCookie) {
  if (!pdwAdviseCookie) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FBaseTime = rtStartTime;
  // The period is stored as the last stream time; the step stays. Banked ticks are not spent here.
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

void TVLDSManualTimer::ReleaseAdvise(TAdvise& advise) { advise.Entry.Reset(); }

HRESULT TVLDSManualTimer::Unadvise(uintptr_t dwAdviseCookie) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // The result is ignored: a cookie whose advise has already fired matches nothing and still gives
  // S_OK.
  RemoveCookie(dwAdviseCookie);
  return S_OK;
}

// A new one-shot advise at stream time 0 is due at once, and so is one that a banked tick
// was waiting for.
void TVLDSManualTimer::ReleaseIfDue(int64_t streamTime) {
  // Expects the new advise to be listed already. At time 0 with 3 ticks banked and no periodic
  // advise, the first tick fires it, the second finds the lists empty and banks a fourth, and the
  // decrement returns to 3.
  if (streamTime == 0) TickLocked();
  if (FPendingTicks > 0) {
    TickLocked();
    --FPendingTicks;
  }
}

void TVLDSManualTimer::TickLocked() {
  // Tested before anything fires, so a tick that releases a wait is not banked as well. At the
  // limit, further ticks are dropped.
  if (FOneShotAdvises.empty() && FPeriodicAdvises.empty() && FPendingTicks < MaxPendingTicks) ++FPendingTicks;
  std::list<TAdvise> fired;
  // Taking the whole list first means that a one-shot added by a callback goes into the new list
  // and is not part of this walk.
  fired.swap(FOneShotAdvises);
  for (TAdvise& advise : fired) {
    if (advise.Event) advise.Event->Set();
    if (advise.Fire) advise.Fire();
    ReleaseAdvise(advise);
  }
  // A periodic callback may unschedule its own entry, so run them after the walk.
  std::vector<std::pair<std::function<void()>, TDSClockEntryRef>> periodic;
  for (TAdvise& advise : FPeriodicAdvises) {
    if (advise.Semaphore) advise.Semaphore->Release(1);
    // The function is copied so that erasing the list item does not destroy it while it runs. An
    // entry removed by an earlier callback of the same tick still fires once.
    if (advise.Fire) periodic.emplace_back(advise.Fire, advise.Entry);
  }
  for (auto& [fire, entry] : periodic) fire();
}

void TVLDSManualTimer::WaitBlocks() {
  // Takes no lock, which relies on the handler staying unchanged while the clock is in use.
  if (FOnWaitBlocks) FOnWaitBlocks();
}

void TVLDSManualTimer::Tick() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TickLocked();
}

void TVLDSManualTimer::Reset() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FBaseTime = 0;
  FLastStreamTime = 0;
  // Listed advises and the step survive a reset; only the times and the banked ticks go.
  FPendingTicks = 0;
}

void TVLDSManualTimer::SetBaseTime(int64_t time) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FBaseTime = time;
  FLastStreamTime = 0;
  // Without a step, repeated readings stay at the base time until a wait sets a new one. Banked
  // ticks are kept.
  FStep = 0;
}

void TVLDSManualTimer::ClearAdvises() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  for (auto* list : {&FOneShotAdvises, &FPeriodicAdvises}) {
    // Drops the entries without setting events, releasing semaphores or running callbacks.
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

// ---- the framework's asynchronous waits ----

void TVLDSManualTimer::AdviseEntry(TDSClockAdvise advise) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // Checked under the lock: a removal that ran earlier found nothing to erase, so listing the
  // entry now would leave a cancelled wait behind.
  if (advise.Entry.Unscheduled()) return;
  TAdvise listed;
  listed.Fire = std::move(advise.Fire);
  listed.Entry = std::move(advise.Entry);
  if (advise.Periodic) {
    FBaseTime = advise.BaseTime;
    FLastStreamTime = advise.Time;
    FPeriodicAdvises.push_back(std::move(listed));
    return;
  }
  AddOneShot(advise.BaseTime, advise.Time, std::move(listed));
  ReleaseIfDue(advise.Time);
}

void TVLDSManualTimer::RemoveEntry(const void* key) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  for (auto* list : {&FOneShotAdvises, &FPeriodicAdvises}) {
    for (auto it = list->begin(); it != list->end();) {
      // Goes on after a match, so all items with this key are removed from both lists.
      if (it->Entry.Key() == key) {
        ReleaseAdvise(*it);
        it = list->erase(it);
      } else {
        ++it;
      }
    }
  }
}
