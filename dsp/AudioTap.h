// A single-producer, single-consumer ring of mono float samples that needs no lock: the audio
// thread writes what it has (wait-free, dropping what does not fit), one reader takes what has
// arrived. For analysis off the audio path, e.g. a spectrum view.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class TAudioTap {
 public:
  // Holds at least `capacity` samples (rounded up to a power of two, at least 2).
  explicit TAudioTap(size_t capacity = 1 << 15);
  TAudioTap(const TAudioTap&) = delete;
  TAudioTap& operator=(const TAudioTap&) = delete;

  size_t Capacity() const { return FMask + 1; }

  // Producer: appends n samples; what does not fit in the free space is dropped (counted).
  void Write(const float* mono, size_t n);
  // Producer: appends frames of interleaved little-endian integer PCM (bytes 1 to 4 per
  // sample; 1 is unsigned around 128), each frame mixed to mono and scaled to +-1, straight
  // into the ring. Frames that do not fit are dropped (counted).
  void WriteInterleaved(const uint8_t* data, size_t frames, int channels, int bytes);
  // Consumer: takes up to max samples, oldest first; returns how many.
  size_t Read(float* out, size_t max);
  // Samples written and not yet read (a snapshot; either side may move it at once).
  size_t Available() const;
  // Samples dropped by Write because the ring was full.
  uint64_t Dropped() const { return FDropped.load(std::memory_order_relaxed); }

  int SampleRate() const { return FSampleRate.load(std::memory_order_relaxed); }
  void SetSampleRate(int rate) { FSampleRate.store(rate, std::memory_order_relaxed); }

 private:
  std::unique_ptr<float[]> FData;
  size_t FMask = 0;
  // Counts of samples written and read since creation; the ring index is the count & FMask.
  alignas(64) std::atomic<size_t> FWritten{0};
  alignas(64) std::atomic<size_t> FRead{0};
  std::atomic<uint64_t> FDropped{0};
  std::atomic<int> FSampleRate{0};
};
