/*
 * A first-in, first-out queue in which each method here holds the write lock for its whole body,
 * Count and First included, so none of them sees a change half made.
 */
#include "framework/SLOperationList.h"

int TSLOperationList::Add(const TOWOperationPtr& op, bool keepLastOnly) {
  auto h = FLock->WriteLock();
  if (!h) return 0;
  FItems.push_back(op);
  if (keepLastOnly)
    while (FItems.size() > 1) FItems.pop_front();
  return static_cast<int>(FItems.size());
}

int TSLOperationList::Count() const {
  auto h = FLock->WriteLock();
  if (!h) return 0;
  return static_cast<int>(FItems.size());
}

TOWOperationPtr TSLOperationList::Extract() {
  auto h = FLock->WriteLock();
  if (!h || FItems.empty()) return nullptr;
  // Moved out before the pop, so the list's own reference passes to the caller.
  TOWOperationPtr op = std::move(FItems.front());
  FItems.pop_front();
  return op;
}

TOWOperationPtr TSLOperationList::First() const {
  auto h = FLock->WriteLock();
  if (!h || FItems.empty()) return nullptr;
  return FItems.front();
}

void TSLOperationList::Clear() {
  auto h = FLock->WriteLock();
  if (!h) return;
  FItems.clear();
}
