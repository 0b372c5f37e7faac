#include "dsp/AudioTap.h"

#include <algorithm>
#include <cstring>

TAudioTap::TAudioTap(size_t capacity) {
  size_t size = 2;
  while (size < capacity && size < (size_t(1) << 30)) size <<= 1;
  FData = std::make_unique<float[]>(size);
  FMask = size - 1;
}

void TAudioTap::Write(const float* mono, size_t n) {
  const size_t written = FWritten.load(std::memory_order_relaxed);
  const size_t read = FRead.load(std::memory_order_acquire);
  const size_t free = Capacity() - (written - read);
  const size_t take = std::min(n, free);
  if (take < n) FDropped.fetch_add(n - take, std::memory_order_relaxed);
  const size_t at = written & FMask;
  const size_t first = std::min(take, Capacity() - at);
  if (first > 0) std::memcpy(FData.get() + at, mono, first * sizeof(float));
  if (take > first) std::memcpy(FData.get(), mono + first, (take - first) * sizeof(float));
  FWritten.store(written + take, std::memory_order_release);
}

size_t TAudioTap::Read(float* out, size_t max) {
  const size_t read = FRead.load(std::memory_order_relaxed);
  const size_t written = FWritten.load(std::memory_order_acquire);
  const size_t take = std::min(max, written - read);
  const size_t at = read & FMask;
  const size_t first = std::min(take, Capacity() - at);
  if (first > 0) std::memcpy(out, FData.get() + at, first * sizeof(float));
  if (take > first) std::memcpy(out + first, FData.get(), (take - first) * sizeof(float));
  FRead.store(read + take, std::memory_order_release);
  return take;
}

size_t TAudioTap::Available() const {
  const size_t read = FRead.load(std::memory_order_acquire);
  const size_t written = FWritten.load(std::memory_order_acquire);
  return written - read;
}
