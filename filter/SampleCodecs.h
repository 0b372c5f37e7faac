// The integer PCM containers the filter reads and writes: a sample as a double, and a double
// clamped, rounded to the nearest integer (ties to even) and stored. Every part of the filter
// that touches samples uses these, so the filtered sound, the ramps and the dry sound round
// alike.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace samplecodec {

// The nearest integer to v with ties to even, as std::rint gives it in the default rounding
// mode, for |v| <= 2^31 (the clamped ranges). Adding 2^52 + 2^51 moves v into [2^52, 2^53),
// where doubles are whole numbers, so the addition itself rounds v, ties to even (the
// constant is even); the low 32 bits of the sum's bit pattern are then that integer in two's
// complement. This needs no rounding instruction (x86-64's baseline has none, so rint
// becomes a longer sequence) and no conversion. Where arithmetic runs in a wider format
// (x87), the addition could round twice, so std::rint is used there.
inline int32_t RoundHalfEven(double v) {
#if FLT_EVAL_METHOD == 0
  const double shifted = v + 6755399441055744.0;
  uint64_t bits;
  std::memcpy(&bits, &shifted, sizeof bits);
  return static_cast<int32_t>(static_cast<uint32_t>(bits));
#else
  return static_cast<int32_t>(std::rint(v));
#endif
}

struct TCodec8 {
  static constexpr int Bytes = 1;
  static double Read(const uint8_t* p) { return static_cast<double>(p[0]) - 127.0; }
  static void Write(uint8_t* p, double y) {
    long double v = static_cast<long double>(y) + 127.0L;  // the clamp runs in extended precision
    if (v < 0.0L) v = 0.0L;
    if (v > 255.0L) v = 255.0L;
    p[0] = static_cast<uint8_t>(std::rint(v));
  }
};

struct TCodec16 {
  static constexpr int Bytes = 2;
  static double Read(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
  }
  static void Write(uint8_t* p, double y) {
    const double v = y < -32767.0 ? -32767.0 : (y > 32767.0 ? 32767.0 : y);
    const int32_t r = RoundHalfEven(v);
    p[0] = static_cast<uint8_t>(r);
    p[1] = static_cast<uint8_t>(r >> 8);
  }
};

struct TCodec24 {
  static constexpr int Bytes = 3;
  static double Read(const uint8_t* p) {
    int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    if (v & 0x800000) v -= 0x1000000;  // the sign is bit 23
    return v;
  }
  static void Write(uint8_t* p, double y) {
    const double v = y < -8388607.0 ? -8388607.0 : (y > 8388607.0 ? 8388607.0 : y);
    const int32_t r = RoundHalfEven(v);
    p[0] = static_cast<uint8_t>(r);
    p[1] = static_cast<uint8_t>(r >> 8);
    p[2] = static_cast<uint8_t>(r >> 16);
  }
};

struct TCodec32 {
  static constexpr int Bytes = 4;
  static double Read(const uint8_t* p) {
    const uint32_t u = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(u);
  }
  static void Write(uint8_t* p, double y) {
    // The clamp is defined in extended precision; it is done in double here with the same
    // result: y and both bounds are doubles, so widening them changes no comparison, and
    // the value rounded is y itself or a bound.
    const double v = y < -2147483647.0 ? -2147483647.0 : (y > 2147483647.0 ? 2147483647.0 : y);
    const uint32_t r = static_cast<uint32_t>(RoundHalfEven(v));
    p[0] = static_cast<uint8_t>(r);
    p[1] = static_cast<uint8_t>(r >> 8);
    p[2] = static_cast<uint8_t>(r >> 16);
    p[3] = static_cast<uint8_t>(r >> 24);
  }
};

// Bytes per sample of a container that is filtered; 0 for sizes that pass unchanged.
inline int ContainerBytes(uint16_t bits) {
  if (bits <= 8) return 1;
  if (bits <= 16) return 2;
  if (bits == 24) return 3;
  if (bits == 32) return 4;
  return 0;
}

// Calls f with the codec of a container size (a value of TCodec8 ... TCodec32); nothing for
// a size that is not filtered.
template <typename F>
void WithCodec(int bytes, F&& f) {
  switch (bytes) {
    case 1: f(TCodec8{}); break;
    case 2: f(TCodec16{}); break;
    case 3: f(TCodec24{}); break;
    case 4: f(TCodec32{}); break;
  }
}

// One channel of interleaved samples as doubles, oldest first.
template <typename Codec>
void ReadChannel(const uint8_t* p, size_t stride, uint32_t frames, double* out) {
  for (uint32_t i = 0; i < frames; ++i, p += stride) out[i] = Codec::Read(p);
}

// samples samples of `to` become (1 - g) from + g to.
template <typename Codec>
void MixSamplesInto(uint8_t* to, const uint8_t* from, int samples, double g) {
  for (int k = 0; k < samples; ++k, to += Codec::Bytes, from += Codec::Bytes)
    Codec::Write(to, (1 - g) * Codec::Read(from) + g * Codec::Read(to));
}

}  // namespace samplecodec
