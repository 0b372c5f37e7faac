// A graph's reference clock as the audio output uses it.
//
// Threads: the output's threads call it under the output's lock; the advise's callback
// runs on the clock's own thread and only releases the semaphore.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/HResult.h"
#include "framework/SLSync.h"
#include "platform/DSPlatform.h"

// The pipeline's clock as the output uses it: its time in 100-ns units and one periodic
// advise that releases a semaphore once per period. The pipeline picks its clock when it
// starts playing (the renderer's clock); an advise made before that runs on the clock the
// pipeline offered then, and Stale() tells when the pipeline has moved to another one.
class TDSReferenceClock {
 public:
  explicit TDSReferenceClock(GstPipeline* pipeline);  // keeps a reference of the pipeline
  ~TDSReferenceClock();
  TDSReferenceClock(const TDSReferenceClock&) = delete;
  TDSReferenceClock& operator=(const TDSReferenceClock&) = delete;

  HRESULT GetTime(int64_t& time);
  HRESULT AdvisePeriodic(int64_t startTime, int64_t periodTime, const std::shared_ptr<TSLSemaphore>& semaphore,
                         uint32_t& cookie);
  HRESULT Unadvise(uint32_t cookie);
  bool Stale() const;

 private:
  GstClock* CurrentClock() const;  // a new reference
  GstPipeline* FPipeline;
  GstClock* FClock = nullptr;  // the clock of the current advise
  void* FId = nullptr;  // the periodic wait entry
  uint32_t FCookie = 0;
};
