/*
 * Numbers operations from one atomic counter, so concurrent creations get different ids.
 */
#include "framework/OWOperations.h"

#include <atomic>

namespace {
std::atomic<uint64_t> NextOperationId{1};
}

TOWNotifyOperation::TOWNotifyOperation() : FId(NextOperationId.fetch_add(1, std::memory_order_relaxed)) {}
