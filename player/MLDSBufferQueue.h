// A first-in first-out list of captured samples. Each entry is one allocation holding the
// link, the data length, the sample's start and end times (100-ns units) and a copy of its
// bytes, so the copy outlives the decoder's buffer.
#pragma once

#include <cstdint>
#include <mutex>
#include <atomic>

struct TMLDSBufferEntry {
  TMLDSBufferEntry* Next;
  uint32_t Length;
  int64_t StartTime;
  int64_t EndTime;
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};

class TMLDSBufferQueue {
 public:
  TMLDSBufferQueue() = default;
  ~TMLDSBufferQueue();
  TMLDSBufferQueue(const TMLDSBufferQueue&) = delete;
  TMLDSBufferQueue& operator=(const TMLDSBufferQueue&) = delete;

  // Copies Length bytes of Data into a new entry at the tail.
  void Push(int64_t start, int64_t end, const void* data, uint32_t length);
  // Unlinks and returns the head entry; nullptr when empty. Free it with FreeEntry.
  TMLDSBufferEntry* Pop();
  bool HasEntries() const { return FHead.load(std::memory_order_acquire) != nullptr; }
  static void FreeEntry(TMLDSBufferEntry* entry);
  void Clear();

 private:
  std::mutex FLock;
  std::atomic<TMLDSBufferEntry*> FHead{nullptr};
  TMLDSBufferEntry* FTail = nullptr;
};
