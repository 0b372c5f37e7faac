// A first-in first-out list of captured samples. Each entry is one allocation holding the
// link, the data length, the sample's start and end times (100-ns units) and a copy of its
// bytes, so the copy outlives the decoder's buffer. Entries handed back with Recycle are
// kept (a few of them) and reused by later pushes that fit, so that a steady stream of
// samples allocates nothing once it runs.
//
// A change of the stream's format travels in the same list, between the samples before it
// and after it: an entry of kind Format whose bytes are the new stream format.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

enum class TMLDSEntryKind : uint8_t { Sample, Format };

struct TMLDSBufferEntry {
  TMLDSBufferEntry* Next;
  TMLDSEntryKind Kind;
  uint32_t Length;
  uint32_t Capacity;  // bytes of room for data behind the entry
  int64_t StartTime;
  int64_t EndTime;
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};

class TMLDSBufferQueue {
 public:
  // How many handed-back entries are kept for reuse.
  static constexpr int KeptEntries = 16;

  TMLDSBufferQueue() = default;
  ~TMLDSBufferQueue();
  TMLDSBufferQueue(const TMLDSBufferQueue&) = delete;
  TMLDSBufferQueue& operator=(const TMLDSBufferQueue&) = delete;

  // Copies Length bytes of Data into an entry at the tail (a kept one when it has room).
  void Push(int64_t start, int64_t end, const void* data, uint32_t length,
            TMLDSEntryKind kind = TMLDSEntryKind::Sample);
  // Unlinks and returns the head entry; nullptr when empty. Give it back with Recycle or
  // free it with FreeEntry.
  TMLDSBufferEntry* Pop();
  bool HasEntries() const { return FHead.load(std::memory_order_acquire) != nullptr; }
  // Entries queued now (a snapshot: other threads may push or pop at the same time).
  int Count() const { return FCount.load(std::memory_order_relaxed); }
  static void FreeEntry(TMLDSBufferEntry* entry);
  // Keeps a popped entry of this queue for a later Push (frees it when enough are kept).
  void Recycle(TMLDSBufferEntry* entry);
  void Clear();

 private:
  TMLDSBufferEntry* TakeKept(uint32_t length);

  std::mutex FLock;
  std::atomic<TMLDSBufferEntry*> FHead{nullptr};
  TMLDSBufferEntry* FTail = nullptr;
  std::atomic<int> FCount{0};
  // Entries kept for reuse, linked through Next.
  std::mutex FKeptLock;
  TMLDSBufferEntry* FKept = nullptr;
  int FKeptCount = 0;
};
