#include "platform/DSReferenceClock.h"

#include <gst/gst.h>

#include <atomic>

namespace {
// Advise callbacks run on the clock's own thread, which receives their context through
// GLib. Every hand-over (registration, callback, release of the context) goes through this
// counter as a release/acquire pair, so the order is explicit for the memory model and for
// the thread sanitizer alike.
std::atomic<uint64_t> AdviseHandOvers{0};

struct TAdviseContext {
  std::shared_ptr<TSLSemaphore> Semaphore;
};

gboolean ReleaseSemaphore(GstClock*, GstClockTime, GstClockID, gpointer data) {
  AdviseHandOvers.fetch_add(1, std::memory_order_acq_rel);
  static_cast<TAdviseContext*>(data)->Semaphore->Release(1);
  AdviseHandOvers.fetch_add(1, std::memory_order_acq_rel);
  return TRUE;
}

void FreeAdviseContext(gpointer data) {
  AdviseHandOvers.fetch_add(1, std::memory_order_acq_rel);
  delete static_cast<TAdviseContext*>(data);
}
}  // namespace

TDSReferenceClock::TDSReferenceClock(GstPipeline* pipeline)
    : FPipeline(GST_PIPELINE(gst_object_ref(pipeline))) {}

TDSReferenceClock::~TDSReferenceClock() {
  Unadvise(FCookie);
  if (FClock) gst_object_unref(FClock);
  gst_object_unref(FPipeline);
}

GstClock* TDSReferenceClock::CurrentClock() const {
  // The clock the pipeline runs on once playing; before that, the one it would choose now.
  if (GstClock* c = gst_element_get_clock(GST_ELEMENT(FPipeline))) return c;
  return gst_pipeline_get_clock(FPipeline);
}

HRESULT TDSReferenceClock::GetTime(int64_t& time) {
  // The same clock that the next advise will run on.
  GstClock* c = CurrentClock();
  if (!c) return E_FAIL;
  time = static_cast<int64_t>(gst_clock_get_time(c) / 100);
  gst_object_unref(c);
  return S_OK;
}

HRESULT TDSReferenceClock::AdvisePeriodic(int64_t startTime, int64_t periodTime,
                                          const std::shared_ptr<TSLSemaphore>& semaphore, uint32_t& cookie) {
  if (periodTime <= 0 || !semaphore) return E_INVALIDARG;
  Unadvise(FCookie);
  GstClock* c = CurrentClock();
  if (!c) return E_FAIL;
  if (FClock) gst_object_unref(FClock);
  FClock = c;
  FId = gst_clock_new_periodic_id(FClock, static_cast<GstClockTime>(startTime) * 100,
                                  static_cast<GstClockTime>(periodTime) * 100);
  if (!FId) return E_FAIL;
  auto* ctx = new TAdviseContext{semaphore};
  AdviseHandOvers.fetch_add(1, std::memory_order_acq_rel);
  if (gst_clock_id_wait_async(FId, ReleaseSemaphore, ctx, FreeAdviseContext) != GST_CLOCK_OK) {
    gst_clock_id_unref(FId);
    FId = nullptr;
    return E_FAIL;
  }
  cookie = ++FCookie;
  return S_OK;
}

HRESULT TDSReferenceClock::Unadvise(uint32_t cookie) {
  if (!FId || cookie != FCookie) return S_FALSE;
  gst_clock_id_unschedule(FId);
  gst_clock_id_unref(FId);
  FId = nullptr;
  return S_OK;
}

bool TDSReferenceClock::Stale() const {
  if (!FClock) return false;
  GstClock* c = gst_element_get_clock(GST_ELEMENT(FPipeline));
  if (!c) return false;
  const bool stale = c != FClock;
  gst_object_unref(c);
  return stale;
}
