// Hands the design in use from the audio thread to readers on any thread. The audio thread
// never waits: it offers a new design with try_lock and, where a reader is copying just
// then, offers it again at its next block. Readers copy it under the mutex.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "filter/FilterSnapshot.h"

class TSnapshotPublisher {
 public:
  // Audio thread: a new design for readers, offered now and at later blocks until taken.
  void Publish(std::shared_ptr<TFilterSnapshot> snapshot);
  // Audio thread, every block: offers a design still waiting.
  void Offer();
  // Nothing is filtered now: readers get nothing until the next Publish.
  void Withdraw();
  // Any thread: a copy of the design offered last; false while none is live.
  bool Read(TFilterSnapshot& snapshot) const;

 private:
  std::shared_ptr<TFilterSnapshot> FToOffer;
  mutable std::mutex FMutex;
  std::shared_ptr<const TFilterSnapshot> FOffered;
  std::atomic<bool> FLive{false};
};
