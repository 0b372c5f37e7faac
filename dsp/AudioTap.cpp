/*
 * Carries samples from one writing thread to one reading thread through a power-of-two ring.
 * Either write takes what fits, fills up to the end of the array, continues at its start, and then
 * publishes by storing FWritten; Read does the same with FRead. Each side loads its own count
 * relaxed and the other's with acquire, which pairs with the release store. PCM is mixed to mono
 * directly into the ring, by a loop chosen from sample width and channel count.
 */
#include "dsp/AudioTap.h"

#include <algorithm>
#include <cstring>

namespace {

// frames of interleaved samples of `Bytes` bytes, mixed to mono into out.
template <int Bytes>
void MixToMono(const uint8_t* data, size_t frames, int channels, float* out) {
  // Dividing by the channel count too makes the mix an average: for 16-bit stereo, two samples of
  // 16384 give 32768 / 65536 = 0.5.
  const double scale = 1.0 / (static_cast<double>(int64_t(1) << (8 * Bytes - 1)) * channels);
  const size_t stride = static_cast<size_t>(channels) * Bytes;
  for (size_t i = 0; i < frames; ++i, data += stride) {
    double sum = 0;
    const uint8_t* p = data;
    for (int ch = 0; ch < channels; ++ch, p += Bytes) {
      if constexpr (Bytes == 1) {
        sum += static_cast<double>(p[0]) - 128.0;
      } else if constexpr (Bytes == 2) {
        sum += static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
      } else if constexpr (Bytes == 3) {
        int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
        // Bit 23 is the sign: 0xFFFFFF is 16777215, and less 16777216 it is -1.
        if (v & 0x800000) v -= 0x1000000;
        sum += v;
      } else {
        sum += static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
      }
    }
    out[i] = static_cast<float>(sum * scale);
  }
}

// The common cases in loops the vectoriser takes. A stereo frame is read as one 32-bit word
// whose halves are sign-extended by shifts; the sum of two 16-bit samples and its scaling by
// a power of two are exact in float, so the result is the same as above.
inline void MixStereo16Loop(const uint8_t* data, size_t frames, float* out) {
  constexpr float scale = 1.0f / 65536.0f;
  for (size_t i = 0; i < frames; ++i) {
    uint32_t v;
    // Copied rather than read through a cast pointer, since data need not be aligned to 4.
    std::memcpy(&v, data + 4 * i, 4);
    const int32_t left = static_cast<int32_t>(v << 16) >> 16, right = static_cast<int32_t>(v) >> 16;
    out[i] = static_cast<float>(left + right) * scale;
  }
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same loop in 256-bit registers where the processor has AVX2 (the same results: every
// operation is exact).
__attribute__((target("avx2"))) void MixStereo16Avx2(const uint8_t* data, size_t frames, float* out) {
  MixStereo16Loop(data, frames, out);
}
bool HasAvx2() {
  // The processor is asked on the first call; later calls reuse the answer.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

void MixStereo16(const uint8_t* data, size_t frames, float* out) {
#if defined(__GNUC__) && defined(__x86_64__)
  if (HasAvx2()) return MixStereo16Avx2(data, frames, out);
#endif
  MixStereo16Loop(data, frames, out);
}

void MixMono16(const uint8_t* data, size_t frames, float* out) {
  constexpr float scale = 1.0f / 32768.0f;
  for (size_t i = 0; i < frames; ++i) {
    int16_t v;
    std::memcpy(&v, data + 2 * i, 2);
    out[i] = static_cast<float>(v) * scale;
  }
}

void Mix(const uint8_t* data, size_t frames, int channels, int bytes, float* out) {
  if (bytes == 2 && channels == 2) return MixStereo16(data, frames, out);
  if (bytes == 2 && channels == 1) return MixMono16(data, frames, out);
  switch (bytes) {
    case 1: MixToMono<1>(data, frames, channels, out); break;
    case 2: MixToMono<2>(data, frames, channels, out); break;
    case 3: MixToMono<3>(data, frames, channels, out); break;
    case 4: MixToMono<4>(data, frames, channels, out); break;
  }
}

}  // namespace

TAudioTap::TAudioTap(size_t capacity) {
  // Doubling from 2 keeps the size a power of two, which the mask relies on: 1000 gives 1024.
  // Growth stops at 2^30, even for a larger request.
  size_t size = 2;
  while (size < capacity && size < (size_t(1) << 30)) size <<= 1;
  FData = std::make_unique<float[]>(size);
  FMask = size - 1;
}

void TAudioTap::Write(const float* mono, size_t n) {
  const size_t written = FWritten.load(std::memory_order_relaxed);
  const size_t read = FRead.load(std::memory_order_acquire);
  // The counts run on without being reduced to the ring, so their unsigned difference is the fill,
  // even after size_t wraps: 0 is empty, Capacity() is full.
  const size_t free = Capacity() - (written - read);
  const size_t take = std::min(n, free);
  if (take < n) FDropped.fetch_add(n - take, std::memory_order_relaxed);
  const size_t at = written & FMask;
  // With 8 slots, written at 14 and 5 to take, at is 6: 2 samples go to the end and 3 to the
  // start.
  const size_t first = std::min(take, Capacity() - at);
  if (first > 0) std::memcpy(FData.get() + at, mono, first * sizeof(float));
  if (take > first) std::memcpy(FData.get(), mono + first, (take - first) * sizeof(float));
  FWritten.store(written + take, std::memory_order_release);
}

void TAudioTap::WriteInterleaved(const uint8_t* data, size_t frames, int channels, int bytes) {
  // A rejected format leaves the ring and the dropped count as they were.
  if (channels <= 0 || bytes < 1 || bytes > 4) return;
  const size_t written = FWritten.load(std::memory_order_relaxed);
  const size_t read = FRead.load(std::memory_order_acquire);
  const size_t take = std::min(frames, Capacity() - (written - read));
  if (take < frames) FDropped.fetch_add(frames - take, std::memory_order_relaxed);
  const size_t at = written & FMask;
  const size_t first = std::min(take, Capacity() - at);
  const size_t frameBytes = static_cast<size_t>(channels) * static_cast<size_t>(bytes);
  if (first > 0) Mix(data, first, channels, bytes, FData.get() + at);
  if (take > first) Mix(data + first * frameBytes, take - first, channels, bytes, FData.get());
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
  // Stored after the copies, because it hands the slots back to the producer, which may then
  // overwrite them.
  FRead.store(read + take, std::memory_order_release);
  return take;
}

size_t TAudioTap::Available() const {
  // FRead is loaded first: it never passes FWritten, so a later look at FWritten cannot be behind
  // it. In the other order a Read in between could make the difference wrap to a huge number.
  const size_t read = FRead.load(std::memory_order_acquire);
  const size_t written = FWritten.load(std::memory_order_acquire);
  return written - read;
}
