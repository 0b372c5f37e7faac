/*
 * Holds a design in an unlocked pending slot until the mutex is free, then moves it to the slot
 * readers copy from.
 */
#include "filter/SnapshotPublisher.h"

void TSnapshotPublisher::Publish(std::shared_ptr<TFilterSnapshot> snapshot) {
  FToOffer = std::move(snapshot);
  Offer();
}

void TSnapshotPublisher::Offer() {
  if (!FToOffer) return;
  std::unique_lock<std::mutex> lock(FMutex, std::try_to_lock);
  if (!lock) return;  // a reader is copying: offered again at the next block
  FOffered = std::move(FToOffer);
  FToOffer.reset();
  FLive.store(true);
}

void TSnapshotPublisher::Withdraw() {
  // Hides the offered design by the flag alone, without the mutex, so this never waits for a
  // reader.
  FLive.store(false);
  FToOffer.reset();
}

bool TSnapshotPublisher::Read(TFilterSnapshot& snapshot) const {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FLive.load() || !FOffered) return false;
  snapshot = *FOffered;
  return true;
}
