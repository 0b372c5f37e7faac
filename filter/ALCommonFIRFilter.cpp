#include "filter/ALCommonFIRFilter.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "dsp/LPIPPSLoader.h"
#include "framework/SLExceptions.h"

namespace {

const char* const kWindowNames[] = {"wtRect", "wtBartlett", "wtBlackman", "wtHamming", "wtHanning", "wtKaiser"};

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

// Sample containers. Read gives the sample as a double; Write clamps y, rounds it to the
// nearest integer with ties to even and stores it.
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

// One channel through a state of another implementation: one call per sample through the
// bound table.
template <typename Codec>
void FilterChannelBySample(uint8_t* p, size_t stride, uint32_t frames, TIPPSFIRState64f* state,
                           TIPPSFIROne64f firOne) {
  for (uint32_t i = 0; i < frames; ++i, p += stride) {
    const double x = Codec::Read(p);
    double y = x;  // an empty state leaves y as it is
    firOne(x, &y, state);
    if (y != y) y = x;  // a not-a-number result (no usable taps) passes the sample unchanged
    Codec::Write(p, y);
  }
}

// One channel through our own state: the samples go through the block form of our FIR a
// chunk at a time, with the same results as one call per sample.
template <typename Codec>
void FilterChannelByBlock(uint8_t* p, size_t stride, uint32_t frames, TIPPSFIRState64f* state) {
  constexpr uint32_t kChunk = 256;
  double y[kChunk];
  for (uint32_t done = 0; done < frames; done += kChunk) {
    const uint32_t n = frames - done < kChunk ? frames - done : kChunk;
    uint8_t* q = p;
    for (uint32_t i = 0; i < n; ++i, q += stride) y[i] = Codec::Read(q);
    ownipps::FIRBlock_64f(y, y, static_cast<int>(n), state);
    for (uint32_t i = 0; i < n; ++i, p += stride) {
      const double v = y[i];
      Codec::Write(p, v != v ? Codec::Read(p) : v);  // not a number: the sample passes unchanged
    }
  }
}

template <typename Codec>
void FilterChannels(uint8_t* data, uint32_t frames, int channels, const std::vector<TIPPSFIRState64f*>& states,
                    TIPPSFIROne64f firOne) {
  const size_t stride = static_cast<size_t>(channels) * Codec::Bytes;
  // Our own states can take a whole channel at once; a bound library's get one call a sample.
  const bool own = firOne == &ownipps::FIROne_64f;
  for (int ch = 0; ch < channels; ++ch) {
    TIPPSFIRState64f* state = static_cast<size_t>(ch) < states.size() ? states[ch] : nullptr;
    uint8_t* p = data + static_cast<size_t>(ch) * Codec::Bytes;
    if (own && state)
      FilterChannelByBlock<Codec>(p, stride, frames, state);
    else
      FilterChannelBySample<Codec>(p, stride, frames, state, firOne);
  }
}

// Bytes per sample of a container that is filtered; 0 for sizes that pass unchanged.
int ContainerBytes(uint16_t bits) {
  if (bits <= 8) return 1;
  if (bits <= 16) return 2;
  if (bits == 24) return 3;
  if (bits == 32) return 4;
  return 0;
}

}  // namespace

bool WindowTypeFromName(const std::string& name, TSLWindowType& type) {
  for (int i = 0; i < 6; ++i)
    if (name == kWindowNames[i]) {
      type = static_cast<TSLWindowType>(i);
      return true;
    }
  return false;
}

const char* WindowTypeName(TSLWindowType type) {
  const int i = static_cast<int>(type);
  return i >= 0 && i < 6 ? kWindowNames[i] : "";
}

TALCommonFIRFilter::TALCommonFIRFilter(TObject* owner) : TALCommonFilter(owner) {
  FWindowType = TSLWindowType::wtHamming;
  FNumTaps = 41;
  FAlpha = 1.0;
  HistoryFill = 0;
  IPPS();  // the primitives are bound before any audio arrives

  DefineProperty("WindowType", [this](const TStoredValue& v) {
    TSLWindowType t;
    const std::string name = v.AsString();
    if (!WindowTypeFromName(name, t)) throw ESLException("unknown window type " + name);
    SetWindowType(t);
  });
  DefineProperty("Alpha", [this](const TStoredValue& v) { SetAlpha(v.AsDouble()); });
  DefineProperty("NumTaps", [this](const TStoredValue& v) {
    const int64_t n = v.AsInteger();
    SetNumTaps(n > INT32_MAX ? INT32_MAX : (n < INT32_MIN ? INT32_MIN : static_cast<int32_t>(n)));
  });
}

TALCommonFIRFilter::~TALCommonFIRFilter() {
  // Waits for a block still being filtered on another thread before the states go.
  auto stop = Lock().StopLock();
  Reset();
}

void TALCommonFIRFilter::SetWindowType(TSLWindowType value) {
  auto hold = Lock().WriteLock();
  if (!hold || value == FWindowType) return;
  FWindowType = value;
  RequestRedesign();
}

void TALCommonFIRFilter::SetAlpha(double value) { Lock().SetDouble(FAlpha, value, [this] { RequestRedesign(); }); }

void TALCommonFIRFilter::SetNumTaps(int32_t value) {
  if (value < 5)
    value = 5;
  else if (value % 2 == 0)
    value += 1;
  Lock().SetInteger(FNumTaps, value, [this] { RequestRedesign(); });
}

void TALCommonFIRFilter::RequestRedesign() {
  auto hold = Lock().WriteLock();
  if (hold && StatesReady) RedesignPending = true;
}

void TALCommonFIRFilter::DesignTaps(TSLAReal&) {}

void TALCommonFIRFilter::StartWave(const TOWOperationPtr& operation) {
  auto hold = Lock().WriteLock();
  if (!hold) return;
  TALCommonFilter::StartWave(operation);
  RedesignPending = false;
  Rebuild();
}

void TALCommonFIRFilter::Reset() {
  TALCommonFilter::Reset();
  if (StatesReady) {
    StatesReady = false;
    for (auto& state : ChannelStates) {
      if (state) IPPS().FIRFree_64f(state);
      state = nullptr;
    }
  }
}

void TALCommonFIRFilter::Rebuild() {
  const bool redesign = RedesignPending;
  const int64_t streamTime = StreamTime;
  Reset();
  // A redesign inside a stream keeps the stream's running time.
  if (redesign) StreamTime = streamTime;
  Taps.resize(static_cast<size_t>(FNumTaps));
  DesignTaps(Taps);
  const TIPPSPrimitives& ipps = IPPS();
  ChannelStates.resize(StreamFormat.Format.nChannels);
  for (auto& state : ChannelStates) {
    state = nullptr;
    ipps.FIRInitAlloc_64f(&state, Taps.data(), FNumTaps, nullptr);
  }
  StatesReady = true;
  if (RedesignPending) {
    RedesignPending = false;
    // Prime the new states with the recent input, oldest frame first. A copy is filtered,
    // so History keeps holding input frames.
    if (History && History->SampleCount() > 0) {
      const uint32_t b = History->SampleCount();
      const uint32_t oldest = static_cast<uint32_t>(HistoryFill) % b;
      TALAudioBufferPtr recent = TALAudioBuffer::Create(History->Format(), b);
      History->CopyTo(*recent, 0, oldest, b - oldest);
      History->CopyTo(*recent, b - oldest, 0, oldest);
      FilterSamples(*recent);
    }
  } else {
    // History takes the stream's own container, so blocks copy into it frame for frame; a
    // format the audio blocks cannot hold gets one from the valid bits, or no History.
    const uint32_t frames = static_cast<uint32_t>(FNumTaps / 2);
    const TWaveFormatEx& f = StreamFormat.Format;
    History.reset();
    try {
      History = TALAudioBuffer::Create(StreamFormat, frames);
    } catch (const ESLException&) {
      try {
        History = TALAudioBuffer::Create(f.nSamplesPerSec, StreamFormat.wValidBitsPerSample, f.nChannels, frames,
                                         StreamFormat.dwChannelMask);
      } catch (const ESLException&) {
      }
    }
    if (History) History->Silence();
    HistoryFill = 0;
  }
}

void TALCommonFIRFilter::ProcessData(const TALAudioBufferPtr& inBuffer, TALAudioBufferPtr& outBuffer, bool&) {
  if (!inBuffer) return;
  if (RedesignPending) Rebuild();
  FilterBlock(*inBuffer);
  outBuffer = inBuffer;
}

void TALCommonFIRFilter::FilterBlock(TALAudioBuffer& block) {
  if (History) {
    const int64_t s = block.SampleCount();
    const int64_t b = History->SampleCount();
    const int64_t f = HistoryFill;
    if (s > b) {
      block.CopyTo(*History, 0, static_cast<uint32_t>(s - b), static_cast<uint32_t>(b));
      HistoryFill = static_cast<int32_t>(b);
    } else if (s + f > b) {
      block.CopyTo(*History, static_cast<uint32_t>(f), 0, static_cast<uint32_t>(b - f));
      block.CopyTo(*History, 0, static_cast<uint32_t>(b - f), static_cast<uint32_t>(s - (b - f)));
      HistoryFill = static_cast<int32_t>(s + f - b);
    } else {
      block.CopyTo(*History, static_cast<uint32_t>(f), 0, static_cast<uint32_t>(s));
      HistoryFill = static_cast<int32_t>(f + s);
    }
  }
  FilterSamples(block);
}

void TALCommonFIRFilter::FilterSamples(TALAudioBuffer& block) {
  const int channels = StreamFormat.Format.nChannels;
  const int bytes = ContainerBytes(StreamFormat.Format.wBitsPerSample);
  // Nothing to filter before the first stream or for other container sizes; a block whose
  // layout is not the stream's is passed unchanged rather than read past its end.
  if (channels == 0 || bytes == 0 || block.BlockAlign() != channels * bytes || block.SampleCount() == 0) return;
  uint8_t* data = block.WritableData();
  const uint32_t frames = block.SampleCount();
  const TIPPSFIROne64f firOne = IPPS().FIROne_64f;
  switch (bytes) {
    case 1: FilterChannels<TCodec8>(data, frames, channels, ChannelStates, firOne); break;
    case 2: FilterChannels<TCodec16>(data, frames, channels, ChannelStates, firOne); break;
    case 3: FilterChannels<TCodec24>(data, frames, channels, ChannelStates, firOne); break;
    case 4: FilterChannels<TCodec32>(data, frames, channels, ChannelStates, firOne); break;
  }
}
