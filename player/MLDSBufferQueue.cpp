/*
 * Passes entries through two linked lists, each under its own lock: the queue itself, and the
 * spares that Push draws on and Recycle refills. No method holds both locks at once, so their
 * order never matters.
 */
#include "player/MLDSBufferQueue.h"

#include <cstdlib>
#include <cstring>
#include <new>

TMLDSBufferQueue::~TMLDSBufferQueue() {
  Clear();
  while (FKept) {
    TMLDSBufferEntry* next = FKept->Next;
    FreeEntry(FKept);
    FKept = next;
  }
}

// Takes the first spare that is large enough, not the best fit; nullptr makes Push allocate.
TMLDSBufferEntry* TMLDSBufferQueue::TakeKept(uint32_t length) {
  std::lock_guard<std::mutex> guard(FKeptLock);
  for (TMLDSBufferEntry** at = &FKept; *at; at = &(*at)->Next) {
    if ((*at)->Capacity >= length) {
      TMLDSBufferEntry* entry = *at;
      *at = entry->Next;
      --FKeptCount;
      return entry;
    }
  }
  return nullptr;
}

void TMLDSBufferQueue::Push(int64_t start, int64_t end, const void* data, uint32_t length, TMLDSEntryKind kind) {
  TMLDSBufferEntry* entry = TakeKept(length);
  if (!entry) {
    void* block = std::malloc(sizeof(TMLDSBufferEntry) + length);
    if (!block) throw std::bad_alloc();
    entry = static_cast<TMLDSBufferEntry*>(block);
    // Capacity stays at the allocated size through reuse: a 4096-byte entry carrying 1000 bytes
    // can still take 4096 later.
    entry->Capacity = length;
  }
  std::lock_guard<std::mutex> guard(FLock);
  entry->Next = nullptr;
  entry->Kind = kind;
  entry->Length = length;
  entry->StartTime = start;
  entry->EndTime = end;
  if (length) std::memcpy(entry->Data(), data, length);
  if (FTail)
    FTail->Next = entry;
  else
    FHead.store(entry, std::memory_order_release);
  FTail = entry;
  FCount.fetch_add(1, std::memory_order_relaxed);
}

TMLDSBufferEntry* TMLDSBufferQueue::Pop() {
  std::lock_guard<std::mutex> guard(FLock);
  TMLDSBufferEntry* head = FHead.load(std::memory_order_relaxed);
  if (!head) return nullptr;
  FHead.store(head->Next, std::memory_order_release);
  // Without this, the next Push would link behind the entry just handed out and FHead would stay
  // null.
  if (!head->Next) FTail = nullptr;
  head->Next = nullptr;
  FCount.fetch_sub(1, std::memory_order_relaxed);
  return head;
}

void TMLDSBufferQueue::FreeEntry(TMLDSBufferEntry* entry) { std::free(entry); }

void TMLDSBufferQueue::Recycle(TMLDSBufferEntry* entry) {
  if (!entry) return;
  {
    std::lock_guard<std::mutex> guard(FKeptLock);
    if (FKeptCount < KeptEntries) {
      entry->Next = FKept;
      FKept = entry;
      ++FKeptCount;
      return;
    }
  }
  FreeEntry(entry);
}

// Frees the queued entries instead of recycling them; the spares stay.
void TMLDSBufferQueue::Clear() {
  while (TMLDSBufferEntry* entry = Pop()) FreeEntry(entry);
}
