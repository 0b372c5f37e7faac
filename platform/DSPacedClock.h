// The decoding pipeline's clock when the file plays in real time: the system's monotonic
// clock, as the pipeline would choose it, whose waits its owner may let be late.
//
// A wait whose time has come returns at once, as on any clock. A wait that has to block
// sleeps until its time plus the lateness the owner set: the samples that fall due in the
// meantime then pass their waits at once, and the streaming thread wakes once for all of
// them instead of once per sample. Nothing moves in time but the moment the samples are let
// go; with no lateness the clock is the system clock.
//
// The lateness is the owner's to work out (from how much audio the chain keeps queued
// downstream) and belongs to an epoch: Tighten drops it to 0 and starts a new epoch, and
// SetLateness refuses a value worked out in an epoch that has ended since. So a lateness that
// was measured before a seek, a pause or a change of format never applies after it.
//
// Threads: the waits run on the framework's streaming threads; the owner's calls come from
// any thread (atomic state, no lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/DSPlatform.h"

class TDSPacedClock {
 public:
  TDSPacedClock();
  ~TDSPacedClock();  // the clock itself lives on while a pipeline holds it, as a plain clock
  TDSPacedClock(const TDSPacedClock&) = delete;
  TDSPacedClock& operator=(const TDSPacedClock&) = delete;

  // The clock to give a graph (owned by this object; ref it to keep it longer).
  GstClock* Clock() const { return FClock; }

  // Called on a streaming thread whose wait is about to block, before it blocks. Set before
  // the clock is given to a pipeline; not changed after.
  void SetOnWaitBlocks(std::function<void()> handler) { FOnWaitBlocks = std::move(handler); }

  // The current epoch and lateness (100-ns units).
  uint32_t Epoch() const { return static_cast<uint32_t>(FState.load() >> 32); }
  int64_t Lateness() const { return static_cast<int64_t>(FState.load() & 0xFFFFFFFFu); }
  // No lateness from now on, in a new epoch.
  void Tighten();
  // Sets the lateness (clamped to 0 .. MaxLateness) if epoch is still the current one;
  // False when it has ended.
  bool SetLateness(uint32_t epoch, int64_t lateness);
  static constexpr int64_t MaxLateness = 10'000'000;  // 1 s, far above what a queue gives

  // Waits made on the clock so far, and how many of them blocked (for tests and benchmarks).
  uint64_t Waits() const { return FWaits.load(); }
  uint64_t BlockingWaits() const { return FBlockingWaits.load(); }

  // The framework's entry point (called from the clock's class): the wait is about to block;
  // returns the lateness to add to it, in nanoseconds.
  int64_t WaitBlocks();
  void NoteWait() { FWaits.fetch_add(1, std::memory_order_relaxed); }

 private:
  GstClock* FClock = nullptr;
  std::function<void()> FOnWaitBlocks;
  // Epoch in the upper 32 bits, lateness in 100-ns units in the lower 32.
  std::atomic<uint64_t> FState{0};
  std::atomic<uint64_t> FWaits{0};
  std::atomic<uint64_t> FBlockingWaits{0};
};
