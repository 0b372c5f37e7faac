#include "player/MLDSBufferQueue.h"

#include <cstdlib>
#include <cstring>
#include <new>

TMLDSBufferQueue::~TMLDSBufferQueue() { Clear(); }

void TMLDSBufferQueue::Push(int64_t start, int64_t end, const void* data, uint32_t length) {
  void* block = std::malloc(sizeof(TMLDSBufferEntry) + length);
  if (!block) throw std::bad_alloc();
  auto* entry = static_cast<TMLDSBufferEntry*>(block);
  std::lock_guard<std::mutex> guard(FLock);
  entry->Next = nullptr;
  entry->Length = length;
  entry->StartTime = start;
  entry->EndTime = end;
  if (length) std::memcpy(entry->Data(), data, length);
  if (FTail)
    FTail->Next = entry;
  else
    FHead.store(entry, std::memory_order_release);
  FTail = entry;
}

TMLDSBufferEntry* TMLDSBufferQueue::Pop() {
  std::lock_guard<std::mutex> guard(FLock);
  TMLDSBufferEntry* head = FHead.load(std::memory_order_relaxed);
  if (!head) return nullptr;
  FHead.store(head->Next, std::memory_order_release);
  if (!head->Next) FTail = nullptr;
  head->Next = nullptr;
  return head;
}

void TMLDSBufferQueue::FreeEntry(TMLDSBufferEntry* entry) { std::free(entry); }

void TMLDSBufferQueue::Clear() {
  while (TMLDSBufferEntry* entry = Pop()) FreeEntry(entry);
}
