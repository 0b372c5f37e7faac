// An ordered list of operations guarded by a lock (its own, or one passed at creation).
// Every call first takes the lock and does nothing (returns 0 or none) when a stop is pending.
#pragma once

#include <deque>
#include <memory>

#include "framework/LPLock.h"
#include "framework/OWOperations.h"

class TSLOperationList {
 public:
  TSLOperationList() : FLock(std::make_shared<TLPLock>()) {}
  explicit TSLOperationList(std::shared_ptr<TLPLock> lock) : FLock(std::move(lock)) {}

  // Appends; with keepLastOnly, deletes from the front until one entry is left. Returns the count.
  int Add(const TOWOperationPtr& op, bool keepLastOnly = false);
  int Count() const;
  // Removes and returns the first entry; none when empty.
  TOWOperationPtr Extract();
  // The first entry, left in place; none when empty.
  TOWOperationPtr First() const;
  void Clear();
  TLPLock& Lock() const { return *FLock; }

 private:
  std::shared_ptr<TLPLock> FLock;
  std::deque<TOWOperationPtr> FItems;
};
