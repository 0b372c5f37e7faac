// What the filter tests make and compare: samples of every container size, blocks of them,
// and a plain reference FIR. The source and sink components around the filter are the
// shared rig's (tests/common/ComponentRig.h).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "framework/ALAudioBuffer.h"
#include "framework/LPComponent.h"
#include "framework/OWOperations.h"
#include "framework/OWPins.h"
#include "framework/StreamFormat.h"
#include "tests/common/ComponentRig.h"

namespace filterrig {

// ---- samples ----

inline int BytesOf(int bits) { return bits <= 8 ? 1 : (bits <= 16 ? 2 : bits / 8); }

inline int64_t ReadSample(const uint8_t* p, int bits) {
  switch (BytesOf(bits)) {
    case 1: return p[0];
    case 2: return static_cast<int16_t>(p[0] | (p[1] << 8));
    case 3: {
      int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
      return v >= 0x800000 ? v - 0x1000000 : v;
    }
    default: return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24));
  }
}

inline void WriteSample(uint8_t* p, int bits, int64_t v) {
  for (int i = 0; i < BytesOf(bits); ++i) p[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}

inline std::vector<uint8_t> Encode(const std::vector<int64_t>& samples, int bits) {
  std::vector<uint8_t> out(samples.size() * BytesOf(bits));
  for (size_t i = 0; i < samples.size(); ++i) WriteSample(out.data() + i * BytesOf(bits), bits, samples[i]);
  return out;
}

inline std::vector<int64_t> Decode(const std::vector<uint8_t>& bytes, int bits) {
  std::vector<int64_t> out(bytes.size() / BytesOf(bits));
  for (size_t i = 0; i < out.size(); ++i) out[i] = ReadSample(bytes.data() + i * BytesOf(bits), bits);
  return out;
}

inline int64_t MinSample(int bits) {
  return bits == 8 ? 0 : -(int64_t(1) << (bits - 1));
}
inline int64_t MaxSample(int bits) { return bits == 8 ? 255 : (int64_t(1) << (bits - 1)) - 1; }

// Interleaved random samples over the whole range, with the extremes and the zero level mixed in.
inline std::vector<int64_t> RandomSamples(size_t count, int bits, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int64_t> any(MinSample(bits), MaxSample(bits));
  std::vector<int64_t> s(count);
  for (size_t i = 0; i < count; ++i) {
    switch (i % 97) {
      case 3: s[i] = MinSample(bits); break;
      case 5: s[i] = MaxSample(bits); break;
      case 7: s[i] = bits == 8 ? 127 : 0; break;
      default: s[i] = any(rng) / ((i / 500) % 3 == 0 ? 1 : 8);  // loud and quieter stretches
    }
    if (bits == 8 && (i / 500) % 3 != 0) s[i] = 127 + (any(rng) - 127) / 8;
  }
  return s;
}

inline TALAudioBufferPtr MakeBlock(const TWaveFormatExtensible& format, const std::vector<int64_t>& samples,
                                   size_t firstFrame, size_t frames) {
  auto block = TALAudioBuffer::Create(format, static_cast<uint32_t>(frames));
  const int ch = format.Format.nChannels;
  const int bits = format.Format.wBitsPerSample;
  uint8_t* p = block->WritableData();
  for (size_t i = 0; i < frames * ch; ++i) WriteSample(p + i * BytesOf(bits), bits, samples[firstFrame * ch + i]);
  return block;
}

// ---- the reference ----

// The expected stored value of one output sample: y clamped to the container's range and
// rounded to the nearest integer, ties to even. `ambiguous` is set when y lies so close to
// a tie that a different (equally exact) order of summation may round the other way.
inline int64_t Quantise(double y, double errorBound, int bits, bool& ambiguous) {
  long double v = y;
  long double lo, hi;
  if (bits == 8) {
    v += 127.0L;
    lo = 0;
    hi = 255;
  } else {
    hi = static_cast<long double>(MaxSample(bits));
    lo = -hi;
  }
  v = std::clamp(v, lo, hi);
  const long double frac = v - std::floor(v);
  ambiguous = std::fabs(frac - 0.5L) <= errorBound && v > lo && v < hi;
  return static_cast<int64_t>(std::nearbyint(v));
}

struct TExpected {
  std::vector<int64_t> Samples;
  std::vector<bool> Ambiguous;
};

// Plain direct-form FIR per channel over interleaved input, summed in ascending tap order;
// `prime` (interleaved frames, oldest first) are inputs that came before the first frame.
inline TExpected ReferenceFIR(const std::vector<int64_t>& input, int channels, int bits,
                              const std::vector<double>& taps, const std::vector<int64_t>& prime = {}) {
  std::vector<int64_t> all = prime;
  all.insert(all.end(), input.begin(), input.end());
  const size_t skip = prime.size() / channels;
  const size_t frames = all.size() / channels;
  TExpected e;
  e.Samples.resize(input.size());
  e.Ambiguous.resize(input.size());
  for (size_t n = skip; n < frames; ++n)
    for (int ch = 0; ch < channels; ++ch) {
      double y = 0, magnitude = 0;
      for (size_t k = 0; k < taps.size() && k <= n; ++k) {
        const int64_t raw = all[(n - k) * channels + ch];
        const double x = bits == 8 ? double(raw) - 127.0 : double(raw);
        y += taps[k] * x;
        magnitude += std::fabs(taps[k] * x);
      }
      bool amb = false;
      const size_t at = (n - skip) * channels + ch;
      e.Samples[at] = Quantise(y, magnitude * 1e-13 + 1e-12, bits, amb);
      e.Ambiguous[at] = amb;
    }
  return e;
}

}  // namespace filterrig
