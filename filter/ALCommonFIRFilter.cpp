#include "filter/ALCommonFIRFilter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "dsp/FFTConvolver.h"
#include "dsp/LPIPPSLoader.h"
#include "framework/SLExceptions.h"

namespace {

constexpr double kPi = 3.141592653589793238462643383279502884;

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

// One channel a chunk at a time: the samples are read out as doubles, filtered in place by
// run(y, n), and written back; a result that is not a number (no usable taps) passes the
// sample unchanged.
template <typename Codec, typename Run>
void FilterChannelChunked(uint8_t* p, size_t stride, uint32_t frames, Run run) {
  constexpr uint32_t kChunk = 256;
  double y[kChunk];
  for (uint32_t done = 0; done < frames; done += kChunk) {
    const uint32_t n = frames - done < kChunk ? frames - done : kChunk;
    uint8_t* q = p;
    for (uint32_t i = 0; i < n; ++i, q += stride) y[i] = Codec::Read(q);
    run(y, n);
    for (uint32_t i = 0; i < n; ++i, p += stride) {
      const double v = y[i];
      Codec::Write(p, v != v ? Codec::Read(p) : v);
    }
  }
}

// One channel through our own state: the block form of our FIR, with the same results as
// one call per sample.
template <typename Codec>
void FilterChannelByBlock(uint8_t* p, size_t stride, uint32_t frames, TIPPSFIRState64f* state) {
  FilterChannelChunked<Codec>(p, stride, frames,
                              [state](double* y, uint32_t n) { ownipps::FIRBlock_64f(y, y, static_cast<int>(n), state); });
}

using TLongStates = std::vector<std::unique_ptr<TFFTConvolver>>;

// A long design's channel: a partitioned FFT convolution.
template <typename Codec>
void FilterChannelLong(uint8_t* p, size_t stride, uint32_t frames, TFFTConvolver* engine) {
  FilterChannelChunked<Codec>(p, stride, frames, [engine](double* y, uint32_t n) { engine->Process(y, y, n); });
}

// The channel's long state, when the set is long.
TFFTConvolver* LongAt(const TLongStates* longs, int ch) {
  return longs && static_cast<size_t>(ch) < longs->size() ? (*longs)[ch].get() : nullptr;
}

template <typename Codec>
void FilterChannels(uint8_t* data, uint32_t frames, int channels, const std::vector<TIPPSFIRState64f*>& states,
                    const TLongStates* longs, TIPPSFIROne64f firOne) {
  const size_t stride = static_cast<size_t>(channels) * Codec::Bytes;
  // Our own states can take a whole channel at once; a bound library's get one call a sample.
  const bool own = firOne == &ownipps::FIROne_64f;
  for (int ch = 0; ch < channels; ++ch) {
    TIPPSFIRState64f* state = static_cast<size_t>(ch) < states.size() ? states[ch] : nullptr;
    uint8_t* p = data + static_cast<size_t>(ch) * Codec::Bytes;
    if (TFFTConvolver* engine = LongAt(longs, ch))
      FilterChannelLong<Codec>(p, stride, frames, engine);
    else if (own && state)
      FilterChannelByBlock<Codec>(p, stride, frames, state);
    else
      FilterChannelBySample<Codec>(p, stride, frames, state, firOne);
  }
}

// Bytes per sample of a container that is filtered; 0 for sizes that pass unchanged.
// Runs n inputs through a state: the block form for our own states, one call a sample for a
// bound library's, the FFT convolution for a long state. An empty state gives y = x.
void RunFIR(TIPPSFIRState64f* state, TFFTConvolver* engine, const double* x, double* y, int n,
            TIPPSFIROne64f firOne) {
  if (engine) {
    engine->Process(x, y, static_cast<size_t>(n));
  } else if (!state) {
    std::copy(x, x + n, y);
  } else if (firOne == &ownipps::FIROne_64f) {
    ownipps::FIRBlock_64f(x, y, n, state);
  } else {
    for (int i = 0; i < n; ++i) {
      y[i] = x[i];
      firOne(x[i], &y[i], state);
    }
  }
}

// Feeds frames to every channel's state without writing anything.
template <typename Codec>
void PrimeChannels(const uint8_t* data, uint32_t frames, int channels, const std::vector<TIPPSFIRState64f*>& states,
                   TIPPSFIROne64f firOne) {
  constexpr uint32_t kChunk = 256;
  double x[kChunk], y[kChunk];
  const size_t stride = static_cast<size_t>(channels) * Codec::Bytes;
  for (int ch = 0; ch < channels && static_cast<size_t>(ch) < states.size(); ++ch) {
    const uint8_t* p = data + static_cast<size_t>(ch) * Codec::Bytes;
    for (uint32_t done = 0; done < frames; done += kChunk) {
      const uint32_t n = std::min(frames - done, kChunk);
      for (uint32_t i = 0; i < n; ++i, p += stride) x[i] = Codec::Read(p);
      RunFIR(states[ch], nullptr, x, y, static_cast<int>(n), firOne);
    }
  }
}

// The first frames of a block while a ramp runs: per frame, the output is
//   (1 - wet) d + wet ((1 - fade) old + fade new)
// with old and new the outputs of the fading and the current states (no fading states: new
// alone) and d the dry sound: the frame of `dry` (same layout as data), or the input x where
// there is none. Both states take every frame of the input. A frame whose wet gain is 0
// gets the dry sound's bytes, so it passes exactly; a result that is not a number counts as
// the input.
template <typename Codec>
void MixChannels(uint8_t* data, const uint8_t* dry, uint32_t frames, int channels,
                 const std::vector<TIPPSFIRState64f*>& states, const TLongStates* longs,
                 const std::vector<TIPPSFIRState64f*>* fading, const TLongStates* fadingLongs, const double* wet,
                 const double* fade, TIPPSFIROne64f firOne) {
  constexpr uint32_t kChunk = 256;
  double x[kChunk], yNew[kChunk], yOld[kChunk];
  const size_t stride = static_cast<size_t>(channels) * Codec::Bytes;
  for (int ch = 0; ch < channels; ++ch) {
    const uint8_t* d = dry ? dry + static_cast<size_t>(ch) * Codec::Bytes : nullptr;
    TIPPSFIRState64f* state = static_cast<size_t>(ch) < states.size() ? states[ch] : nullptr;
    TIPPSFIRState64f* old = fading && static_cast<size_t>(ch) < fading->size() ? (*fading)[ch] : nullptr;
    TFFTConvolver* engine = LongAt(longs, ch);
    TFFTConvolver* oldEngine = fading ? LongAt(fadingLongs, ch) : nullptr;
    uint8_t* p = data + static_cast<size_t>(ch) * Codec::Bytes;
    for (uint32_t done = 0; done < frames; done += kChunk) {
      const uint32_t n = std::min(frames - done, kChunk);
      uint8_t* q = p;
      for (uint32_t i = 0; i < n; ++i, q += stride) x[i] = Codec::Read(q);
      RunFIR(state, engine, x, yNew, static_cast<int>(n), firOne);
      if (fading) RunFIR(old, oldEngine, x, yOld, static_cast<int>(n), firOne);
      for (uint32_t i = 0; i < n; ++i, p += stride) {
        const double w = wet[done + i];
        const uint8_t* di = d ? d + static_cast<size_t>(done + i) * stride : nullptr;
        if (w == 0) {
          if (di) std::memcpy(p, di, Codec::Bytes);
          continue;
        }
        double y = yNew[i] != yNew[i] ? x[i] : yNew[i];
        if (fading) {
          const double g = fade[done + i];
          const double o = yOld[i] != yOld[i] ? x[i] : yOld[i];
          y = (1 - g) * o + g * y;
        }
        Codec::Write(p, (1 - w) * (di ? Codec::Read(di) : x[i]) + w * y);
      }
    }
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

// samples samples of `to` become (1 - g) from + g to.
template <typename Codec>
void MixSamplesInto(uint8_t* to, const uint8_t* from, int samples, double g) {
  for (int k = 0; k < samples; ++k, to += Codec::Bytes, from += Codec::Bytes)
    Codec::Write(to, (1 - g) * Codec::Read(from) + g * Codec::Read(to));
}

// A ramp lasts 5 ms of the stream (220 frames at 44.1 kHz), at least one frame.
uint32_t RampLengthFor(uint32_t rate) { return std::max<uint32_t>(1, rate / 200); }

// One channel of interleaved samples as doubles, oldest first.
template <typename Codec>
void ReadChannel(const uint8_t* p, size_t stride, uint32_t frames, double* out) {
  for (uint32_t i = 0; i < frames; ++i, p += stride) out[i] = Codec::Read(p);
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
  if (!hold) return;
  SettingsChanged();
  NextSerial();
  if (StatesReady) RedesignPending = true;
}

uint32_t TALCommonFIRFilter::LongRedesignInterval() const {
  // 25 ms of the stream: a drag is followed 40 times a second at most.
  return std::max<uint32_t>(1, StreamFormat.Format.nSamplesPerSec / 40);
}

void TALCommonFIRFilter::EnabledChanged() { EnabledNow.store(Enabled()); }

void TALCommonFIRFilter::SetAnalysisTaps(std::shared_ptr<TAudioTap> before, std::shared_ptr<TAudioTap> after) {
  std::shared_ptr<TAudioTap> oldBefore, oldAfter;  // released after the lock
  auto hold = Lock().WriteLock();
  if (!hold) return;
  oldBefore = std::exchange(TapBefore, std::move(before));
  oldAfter = std::exchange(TapAfter, std::move(after));
  const int rate = static_cast<int>(StreamFormat.Format.nSamplesPerSec);
  if (TapBefore && rate > 0) TapBefore->SetSampleRate(rate);
  if (TapAfter && rate > 0) TapAfter->SetSampleRate(rate);
}

void TALCommonFIRFilter::WriteTap(TAudioTap* tap, const TALAudioBuffer& block) {
  const int channels = StreamFormat.Format.nChannels;
  const int bytes = ContainerBytes(StreamFormat.Format.wBitsPerSample);
  const uint32_t frames = block.SampleCount();
  if (channels <= 0 || bytes == 0 || block.BlockAlign() != channels * bytes || frames == 0) return;
  tap->SetSampleRate(static_cast<int>(StreamFormat.Format.nSamplesPerSec));
  tap->WriteInterleaved(block.Data(), frames, channels, bytes);
}

void TALCommonFIRFilter::PrepareSnapshot() {
  auto snapshot = std::make_shared<TFilterSnapshot>();
  snapshot->Taps = Taps;
  snapshot->SampleRate = static_cast<int>(StreamFormat.Format.nSamplesPerSec);
  DescribeDesign(*snapshot);
  snapshot->Serial = NextSerial();
  SnapshotToOffer = std::move(snapshot);
  OfferSnapshot();
}

void TALCommonFIRFilter::OfferSnapshot() {
  if (!SnapshotToOffer) return;
  std::unique_lock<std::mutex> lock(SnapshotMutex, std::try_to_lock);
  if (!lock) return;  // a reader is copying: offered again at the next block
  SnapshotOffered = std::move(SnapshotToOffer);
  SnapshotToOffer.reset();
  SnapshotLive.store(true);
}

bool TALCommonFIRFilter::PublishedSnapshot(TFilterSnapshot& snapshot) const {
  std::lock_guard<std::mutex> lock(SnapshotMutex);
  if (!SnapshotLive.load() || !SnapshotOffered) return false;
  snapshot = *SnapshotOffered;
  snapshot.Enabled = EnabledNow.load();
  return true;
}

bool TALCommonFIRFilter::IsRamping() const {
  return Fading || DryFading || WetWait > 0 || (WetStep > 0 && WetStep < RampLength);
}

void TALCommonFIRFilter::DesignTaps(TSLAReal&) {}

void TALCommonFIRFilter::StartWave(const TOWOperationPtr& operation) {
  auto hold = Lock().WriteLock();
  if (!hold) return;
  // A new stream without a stop before it (a file whose format changes partway through):
  // what the design still holds of the last one is heard before the new one starts.
  if (StatesReady) EndOfStream();
  TALCommonFilter::StartWave(operation);
  RedesignPending = false;
  Rebuild();
}

void TALCommonFIRFilter::CreateStates(std::vector<TIPPSFIRState64f*>& states) {
  const TIPPSPrimitives& ipps = IPPS();
  states.assign(StreamFormat.Format.nChannels, nullptr);
  for (auto& state : states) ipps.FIRInitAlloc_64f(&state, Taps.data(), static_cast<int>(Taps.size()), nullptr);
}

void TALCommonFIRFilter::CreateLongStates(std::vector<std::unique_ptr<TFFTConvolver>>& states) {
  states.clear();
  for (int ch = 0; ch < StreamFormat.Format.nChannels; ++ch) states.push_back(std::make_unique<TFFTConvolver>(Taps));
}

void TALCommonFIRFilter::FreeStates(std::vector<TIPPSFIRState64f*>& states) {
  for (auto& state : states) {
    if (state) IPPS().FIRFree_64f(state);
    state = nullptr;
  }
}

void TALCommonFIRFilter::Reset() {
  TALCommonFilter::Reset();
  if (StatesReady) {
    StatesReady = false;
    FreeStates(ChannelStates);
  }
  StatesCurrent = false;
  ChannelLong.clear();
  LongStates = false;
  FreeStates(FadingStates);
  FadingStates.clear();
  FadingLong.clear();
  FadingIsLong = false;
  Fading = false;
  FadeWait = 0;
  WetWait = 0;
  DryDelay = 0;
  DryFading = false;
  DryFrom.clear();
  // Nothing is filtered now: readers get the design for no stream.
  SnapshotLive.store(false);
  SnapshotToOffer.reset();
  NextSerial();
}

void TALCommonFIRFilter::Rebuild() {
  Reset();
  Taps.resize(static_cast<size_t>(FNumTaps));
  DesignTaps(Taps);
  LongStates = DesignedLong();
  if (LongStates)
    CreateLongStates(ChannelLong);
  else
    CreateStates(ChannelStates);
  FramesSinceLongDesign = UINT64_MAX / 2;
  StatesReady = true;
  // The states start from silence and History holds silence: both stand for the quiet
  // before the stream, so they agree.
  StatesCurrent = true;
  StreamFresh = true;
  RampLength = RampLengthFor(StreamFormat.Format.nSamplesPerSec);
  RampShape.resize(RampLength + 1);
  for (uint32_t i = 0; i <= RampLength; ++i) RampShape[i] = 0.5 - 0.5 * std::cos(kPi * i / RampLength);
  RampShape.front() = 0.0;
  RampShape.back() = 1.0;
  WetStep = Enabled() ? RampLength : 0;

  // History takes the stream's own container, so blocks copy into it frame for frame; a
  // format the audio blocks cannot hold gets one from the valid bits, or no History.
  const uint32_t frames = static_cast<uint32_t>(Taps.size() - 1);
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
  HistoryKnown = frames;
  DryDelay = DesignDelay();
  PrepareSnapshot();
}

void TALCommonFIRFilter::Redesign() {
  RedesignPending = false;
  // While the filtered sound is heard, the old states stay and the output fades from them to
  // the new ones; while the input passes as it came, the new states are primed when
  // filtering resumes.
  const bool fade = StatesCurrent && WetStep > 0;
  FreeStates(FadingStates);
  FadingLong.clear();
  if (fade) {
    FadingStates.swap(ChannelStates);
    FadingLong.swap(ChannelLong);
    FadingIsLong = LongStates;
  } else {
    FreeStates(ChannelStates);
    ChannelLong.clear();
  }
  Taps.resize(static_cast<size_t>(FNumTaps));
  DesignTaps(Taps);
  LongStates = DesignedLong();
  if (LongStates) {
    CreateLongStates(ChannelLong);
    FramesSinceLongDesign = 0;
  } else {
    CreateStates(ChannelStates);
  }
  // The dry sound follows the new design's delay. Where it is heard (the mode switched while
  // disabled), the change fades like a redesign; where the filtered sound is heard, the fade
  // between the designs moves the delay (the deep mode's on and off are such a faded change
  // of delay, as every change between designs of different lengths is).
  const uint32_t newDelay = DesignDelay();
  if (newDelay != DryDelay && WetStep == 0) StartDryFade(newDelay, static_cast<uint32_t>(Taps.size() - 1));
  DryDelay = newDelay;
  ResizeHistory(static_cast<uint32_t>(Taps.size() - 1));
  PrepareSnapshot();
  if (fade) {
    PrimeStates();
    Fading = true;
    FadeStep = 0;
    FadeWait = HistoryShortfall();
  } else {
    FadingStates.clear();
    FadingLong.clear();
    StatesCurrent = false;
  }
}

uint32_t TALCommonFIRFilter::DesignDelay() const {
  return LongStates && !Taps.empty() ? static_cast<uint32_t>((Taps.size() - 1) / 2) : 0;
}

void TALCommonFIRFilter::StartDryFade(uint32_t newDelay, uint32_t newHistoryFrames) {
  DryFading = true;
  DryFromDelay = DryDelay;
  DryFadeStep = 0;
  DryFromUsed = 0;
  DryFrom.clear();
  const uint32_t b = History ? History->SampleCount() : 0;
  // The new delay's sound is known input once it reaches back no further than the input that
  // History keeps (after it is resized); until then the old delay's sound goes on.
  const uint32_t known = std::min({HistoryKnown, b, newHistoryFrames});
  DryFadeWait = newDelay > known ? newDelay - known : 0;
  // The old sound is the input itself (or more than History holds: none, the new at once).
  if (DryFromDelay == 0 || DryFromDelay > b) return;
  // The old delay's sound for the wait and the ramp, while History still holds it (all of
  // it when the delay is longer than the ramp, as a long design's is).
  const size_t align = History->BlockAlign();
  const uint32_t frames = std::min(DryFromDelay, DryFadeWait + RampLength);
  DryFrom.resize(static_cast<size_t>(frames) * align);
  for (uint32_t j = 0; j < frames; ++j) {
    const uint32_t at = (static_cast<uint32_t>(HistoryFill) % b + b - DryFromDelay + j) % b;
    std::memcpy(DryFrom.data() + j * align, History->Data() + at * align, align);
  }
}

void TALCommonFIRFilter::CopyDelayed(const TALAudioBuffer& block, uint32_t first, uint32_t count, uint32_t delay,
                                     uint8_t* out) const {
  const size_t align = block.BlockAlign();
  const uint32_t b = History && History->BlockAlign() == align ? History->SampleCount() : 0;
  if (delay > b) delay = 0;  // no History that long: the input as it came
  uint32_t n = first;
  const uint32_t end = first + count;
  while (n < end && n < delay) {
    // Frame n - delay of the stream before this block: History's newest frames.
    const uint32_t at = (static_cast<uint32_t>(HistoryFill) % b + b - delay + n) % b;
    const uint32_t run = std::min({end - n, delay - n, b - at});
    std::memcpy(out, History->Data() + static_cast<size_t>(at) * align, static_cast<size_t>(run) * align);
    out += static_cast<size_t>(run) * align;
    n += run;
  }
  if (n < end) std::memcpy(out, block.Data() + static_cast<size_t>(n - delay) * align, static_cast<size_t>(end - n) * align);
}

bool TALCommonFIRFilter::PrepareDry(const TALAudioBuffer& block, uint32_t frames, bool heard) {
  if (DryDelay == 0 && !DryFading) return false;
  if (!heard) {
    // Only the filtered sound is heard: a change of the dry sound's delay is moot.
    DryFading = false;
    DryFrom.clear();
    return false;
  }
  const size_t align = block.BlockAlign();
  DryBytes.resize(static_cast<size_t>(frames) * align);
  CopyDelayed(block, 0, frames, DryDelay, DryBytes.data());
  const int channels = StreamFormat.Format.nChannels;
  const int bytes = ContainerBytes(StreamFormat.Format.wBitsPerSample);
  const uint32_t held = static_cast<uint32_t>(DryFrom.size() / align);
  for (uint32_t i = 0; i < frames && DryFading; ++i) {
    double g = 0;
    if (DryFadeWait > 0)
      --DryFadeWait;
    else
      g = RampShape[++DryFadeStep];
    // The old delay's sound: the input itself, or what History held of it (past that, which
    // only a delay shorter than the ramp would reach, the new sound).
    const uint8_t* old = DryFromDelay == 0 ? block.Data() + static_cast<size_t>(i) * align
                         : DryFromUsed < held  ? DryFrom.data() + static_cast<size_t>(DryFromUsed++) * align
                                               : nullptr;
    uint8_t* to = DryBytes.data() + static_cast<size_t>(i) * align;
    if (old && g == 0) {
      std::memcpy(to, old, align);
    } else if (old && g < 1) {
      switch (bytes) {
        case 1: MixSamplesInto<TCodec8>(to, old, channels, g); break;
        case 2: MixSamplesInto<TCodec16>(to, old, channels, g); break;
        case 3: MixSamplesInto<TCodec24>(to, old, channels, g); break;
        case 4: MixSamplesInto<TCodec32>(to, old, channels, g); break;
      }
    }
    if (DryFadeStep >= RampLength) {
      DryFading = false;
      DryFrom.clear();
    }
  }
  return true;
}

void TALCommonFIRFilter::ResizeHistory(uint32_t frames) {
  if (!History || History->SampleCount() == frames) return;
  const uint32_t b = History->SampleCount();
  auto resized = TALAudioBuffer::Create(History->Format(), frames);
  resized->Silence();
  // The newest frames stay, oldest first, at the end; the ring then starts at 0.
  const uint32_t keep = std::min(b, frames);
  const uint32_t oldest = b > 0 ? static_cast<uint32_t>(HistoryFill) % b : 0;
  for (uint32_t i = 0; i < keep; ++i)
    History->CopyTo(*resized, frames - keep + i, (oldest + (b - keep) + i) % b, 1);
  History = resized;
  HistoryFill = 0;
  HistoryKnown = std::min(HistoryKnown, keep);
}

uint32_t TALCommonFIRFilter::HistoryShortfall() const {
  if (!History) return 0;
  return History->SampleCount() - std::min(HistoryKnown, History->SampleCount());
}

void TALCommonFIRFilter::RecordHistory(const TALAudioBuffer& block) {
  if (!History || block.BlockAlign() != History->BlockAlign()) return;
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
  HistoryKnown = static_cast<uint32_t>(std::min<int64_t>(b, HistoryKnown + s));
}

void TALCommonFIRFilter::PrimeStates() {
  StatesCurrent = true;
  const int channels = StreamFormat.Format.nChannels;
  const int bytes = ContainerBytes(StreamFormat.Format.wBitsPerSample);
  if (!History || channels == 0 || bytes == 0 || History->BlockAlign() != channels * bytes) return;
  const uint32_t b = History->SampleCount();
  if (b == 0) return;
  const uint32_t oldest = static_cast<uint32_t>(HistoryFill) % b;
  const uint8_t* data = History->Data();
  const size_t align = History->BlockAlign();
  const TIPPSFIROne64f firOne = IPPS().FIROne_64f;
  // Oldest first: the ring from HistoryFill to its end, then from its start.
  const std::pair<uint32_t, uint32_t> parts[2] = {{oldest, b - oldest}, {0, oldest}};
  if (LongStates) {
    // Each FFT convolution starts afresh from the whole History of its channel.
    std::vector<double> recent(b);
    const size_t stride = align;
    for (int ch = 0; ch < channels && static_cast<size_t>(ch) < ChannelLong.size(); ++ch) {
      size_t at = 0;
      for (const auto& [from, count] : parts) {
        const uint8_t* p = data + from * align + static_cast<size_t>(ch) * bytes;
        switch (bytes) {
          case 1: ReadChannel<TCodec8>(p, stride, count, recent.data() + at); break;
          case 2: ReadChannel<TCodec16>(p, stride, count, recent.data() + at); break;
          case 3: ReadChannel<TCodec24>(p, stride, count, recent.data() + at); break;
          case 4: ReadChannel<TCodec32>(p, stride, count, recent.data() + at); break;
        }
        at += count;
      }
      ChannelLong[ch]->Prime(recent.data(), recent.size());
    }
    return;
  }
  for (const auto& [from, count] : parts) {
    const uint8_t* p = data + from * align;
    switch (bytes) {
      case 1: PrimeChannels<TCodec8>(p, count, channels, ChannelStates, firOne); break;
      case 2: PrimeChannels<TCodec16>(p, count, channels, ChannelStates, firOne); break;
      case 3: PrimeChannels<TCodec24>(p, count, channels, ChannelStates, firOne); break;
      case 4: PrimeChannels<TCodec32>(p, count, channels, ChannelStates, firOne); break;
    }
  }
}

void TALCommonFIRFilter::ProcessData(const TALAudioBufferPtr& inBuffer, TALAudioBufferPtr& outBuffer, bool&) {
  if (!inBuffer) return;
  ProcessBlock(*inBuffer, true);
  outBuffer = inBuffer;
}

void TALCommonFIRFilter::BypassData(const TALAudioBufferPtr& inBuffer, TALAudioBufferPtr& outBuffer, bool&) {
  if (!inBuffer) return;
  ProcessBlock(*inBuffer, false);
  // Unless a ramp or a delayed dry sound wrote into it, inBuffer still shares the incoming
  // samples.
  outBuffer = inBuffer;
}

uint32_t TALCommonFIRFilter::PlanRamp(uint32_t frames, bool enabled) {
  WetGains.clear();
  FadeGains.clear();
  const uint32_t full = RampLength;
  for (uint32_t i = 0; i < frames; ++i) {
    // Nothing moves once the output is the plain input (a fade is then moot), or once it is
    // the filtered sound of the current design.
    if (!enabled ? WetStep == 0 : WetWait == 0 && WetStep == full && (!Fading || (FadeWait == 0 && FadeStep == full)))
      break;
    if (!enabled)
      --WetStep;
    else if (WetWait > 0)
      --WetWait;
    else if (WetStep < full)
      ++WetStep;
    if (Fading) {
      if (FadeWait > 0)
        --FadeWait;
      else if (FadeStep < full)
        ++FadeStep;
    }
    WetGains.push_back(RampShape[WetStep]);
    FadeGains.push_back(Fading ? RampShape[FadeStep] : 1.0);
  }
  return static_cast<uint32_t>(WetGains.size());
}

void TALCommonFIRFilter::ProcessBlock(TALAudioBuffer& block, bool enabled) {
  const int channels = StreamFormat.Format.nChannels;
  const int bytes = ContainerBytes(StreamFormat.Format.wBitsPerSample);
  const uint32_t frames = block.SampleCount();
  // Nothing to filter before the first stream or for other container sizes; a block whose
  // layout is not the stream's is passed unchanged rather than read past its end.
  const bool filterable = channels > 0 && bytes > 0 && block.BlockAlign() == channels * bytes && frames > 0;
  OfferSnapshot();
  if (TapBefore) WriteTap(TapBefore.get(), block);
  FilterBlock(block, enabled, filterable, frames);
  if (TapAfter) WriteTap(TapAfter.get(), block);
}

void TALCommonFIRFilter::FilterBlock(TALAudioBuffer& block, bool enabled, bool filterable, uint32_t frames) {
  if (!StatesReady && RedesignPending && filterable) {
    // Stopped with a change still pending: the filter comes back with the new design,
    // fading in from the present input.
    StatesReady = true;
    StreamFresh = false;
    WetStep = 0;
    Redesign();
  }
  if (!StatesReady) {
    // Stopped: the samples go through the conversion with y = x.
    RecordHistory(block);
    if (enabled && filterable) FilterSamples(block, 0);
    return;
  }
  if (!filterable) return;
  if (StreamFresh) {
    // Nothing of the stream was heard yet: the first block starts as it is set.
    StreamFresh = false;
    WetStep = enabled ? RampLength : 0;
  }
  // A long design waits its turn (they cost milliseconds each); a short one is taken at once.
  FramesSinceLongDesign += frames;
  if (RedesignPending && !IsRamping() && (!WantsLongDesign() || FramesSinceLongDesign >= LongRedesignInterval()))
    Redesign();
  if (enabled && WetStep == 0 && !StatesCurrent) {
    // Filtering resumes: the states continue from the present input, once they have taken
    // as much of it as they need.
    PrimeStates();
    WetWait = HistoryShortfall();
  }
  // The dry sound is heard unless the whole block is the filtered sound.
  const bool dry = PrepareDry(block, frames, !enabled || WetWait > 0 || WetStep < RampLength);
  RecordHistory(block);

  const uint32_t moving = PlanRamp(frames, enabled);
  if (moving > 0) MixSamples(block, moving, dry ? DryBytes.data() : nullptr);
  if (Fading && (WetStep == 0 || (FadeWait == 0 && FadeStep == RampLength))) {
    FreeStates(FadingStates);
    FadingStates.clear();
    FadingLong.clear();
    FadingIsLong = false;
    Fading = false;
  }
  if (WetStep == RampLength && WetWait == 0) {
    if (moving < frames) FilterSamples(block, moving);
  } else if (WetStep == 0 && !enabled) {
    // The rest of the block is the dry sound (untouched input where it has no delay); the
    // states stand still.
    if (dry && moving < frames) {
      const size_t align = block.BlockAlign();
      std::memcpy(block.WritableData() + moving * align, DryBytes.data() + moving * align, (frames - moving) * align);
    }
    WetWait = 0;
    StatesCurrent = false;
  }
}

void TALCommonFIRFilter::FilterSamples(TALAudioBuffer& block, uint32_t first) {
  const int channels = StreamFormat.Format.nChannels;
  const int bytes = ContainerBytes(StreamFormat.Format.wBitsPerSample);
  const uint32_t frames = block.SampleCount() - first;
  uint8_t* data = block.WritableData() + static_cast<size_t>(first) * block.BlockAlign();
  const TIPPSFIROne64f firOne = IPPS().FIROne_64f;
  const TLongStates* longs = LongStates ? &ChannelLong : nullptr;
  switch (bytes) {
    case 1: FilterChannels<TCodec8>(data, frames, channels, ChannelStates, longs, firOne); break;
    case 2: FilterChannels<TCodec16>(data, frames, channels, ChannelStates, longs, firOne); break;
    case 3: FilterChannels<TCodec24>(data, frames, channels, ChannelStates, longs, firOne); break;
    case 4: FilterChannels<TCodec32>(data, frames, channels, ChannelStates, longs, firOne); break;
  }
}

void TALCommonFIRFilter::MixSamples(TALAudioBuffer& block, uint32_t frames, const uint8_t* dry) {
  const int channels = StreamFormat.Format.nChannels;
  const int bytes = ContainerBytes(StreamFormat.Format.wBitsPerSample);
  uint8_t* data = block.WritableData();
  const TIPPSFIROne64f firOne = IPPS().FIROne_64f;
  const auto* fading = Fading ? &FadingStates : nullptr;
  const double* wet = WetGains.data();
  const double* fade = FadeGains.data();
  const TLongStates* longs = LongStates ? &ChannelLong : nullptr;
  const TLongStates* fadingLongs = Fading && FadingIsLong ? &FadingLong : nullptr;
  const auto& states = ChannelStates;
  switch (bytes) {
    case 1: MixChannels<TCodec8>(data, dry, frames, channels, states, longs, fading, fadingLongs, wet, fade, firOne); break;
    case 2: MixChannels<TCodec16>(data, dry, frames, channels, states, longs, fading, fadingLongs, wet, fade, firOne); break;
    case 3: MixChannels<TCodec24>(data, dry, frames, channels, states, longs, fading, fadingLongs, wet, fade, firOne); break;
    case 4: MixChannels<TCodec32>(data, dry, frames, channels, states, longs, fading, fadingLongs, wet, fade, firOne); break;
  }
}

void TALCommonFIRFilter::EndOfStream() {
  // A long design delays the sound by half its length, filtered or dry: that much of the
  // stream's end is still inside the states and History. It is played out as a block of the
  // filter's output for silence.
  if (!StatesReady || !OutputPin()->IsConnected()) return;
  if (DryFading && DryFadeWait > 0 && DryFromDelay == 0) {
    // The dry sound was to take a longer delay, but only the input itself has been heard so
    // far, to its last frame: nothing is left to play, and nothing of it is played twice.
    DryFading = false;
    DryDelay = 0;
  }
  const uint32_t filtered = LongStates && WetStep > 0 ? static_cast<uint32_t>((Taps.size() - 1) / 2) : 0;
  const uint32_t delay = std::max({filtered, DryDelay, DryFading ? DryFromDelay : 0u});
  const int bytes = ContainerBytes(StreamFormat.Format.wBitsPerSample);
  if (delay == 0 || bytes == 0 || StreamFormat.Format.nSamplesPerSec == 0) return;
  TALAudioBufferPtr tail;
  try {
    tail = TALAudioBuffer::Create(StreamFormat, delay);
  } catch (const ESLException&) {
    return;
  }
  tail->Silence();
  TMLTimeStamp& stamp = tail->TimeStamp();
  stamp.Valid = true;
  stamp.StartTime = StreamTime;
  StreamTime += static_cast<int64_t>(delay) * 10000000 / StreamFormat.Format.nSamplesPerSec;
  stamp.EndTime = StreamTime;
  ProcessBlock(*tail, Enabled());
  OutputPin()->SendBuffer(tail);
}
