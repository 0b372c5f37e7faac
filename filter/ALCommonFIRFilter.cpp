#include "filter/ALCommonFIRFilter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dsp/LPIPPSLoader.h"
#include "filter/ChannelMix.h"
#include "filter/SampleCodecs.h"
#include "framework/SLExceptions.h"

namespace {

const char* const kWindowNames[] = {"wtRect", "wtBartlett", "wtBlackman", "wtHamming", "wtHanning", "wtKaiser"};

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
  const TSampleLayout layout = Layout();
  const uint32_t frames = block.SampleCount();
  if (layout.Channels <= 0 || layout.Bytes == 0 || block.BlockAlign() != layout.Channels * layout.Bytes || frames == 0)
    return;
  tap->SetSampleRate(static_cast<int>(StreamFormat.Format.nSamplesPerSec));
  tap->WriteInterleaved(block.Data(), frames, layout.Channels, layout.Bytes);
}

TSampleLayout TALCommonFIRFilter::Layout() const {
  return {StreamFormat.Format.nChannels, samplecodec::ContainerBytes(StreamFormat.Format.wBitsPerSample)};
}

void TALCommonFIRFilter::PrepareSnapshot() {
  auto snapshot = std::make_shared<TFilterSnapshot>();
  snapshot->Taps = Taps;
  snapshot->SampleRate = static_cast<int>(StreamFormat.Format.nSamplesPerSec);
  DescribeDesign(*snapshot);
  snapshot->Serial = NextSerial();
  Snapshots.Publish(std::move(snapshot));
}

bool TALCommonFIRFilter::PublishedSnapshot(TFilterSnapshot& snapshot) const {
  if (!Snapshots.Read(snapshot)) return false;
  snapshot.Enabled = EnabledNow.load();
  return true;
}

void TALCommonFIRFilter::DesignTaps(TSLAReal&) {}

TFilterEngineKind TALCommonFIRFilter::DesignedEngine() const {
  if (!DesignedLong()) return TFilterEngineKind::Direct;
  // Single precision keeps sound of up to 16 bits within a step of the exact convolution;
  // deeper containers need double precision for that.
  return samplecodec::ContainerBytes(StreamFormat.Format.wBitsPerSample) <= 2 ? TFilterEngineKind::FFTSingle
                                                                              : TFilterEngineKind::FFT;
}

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

void TALCommonFIRFilter::Reset() {
  TALCommonFilter::Reset();
  StatesReady = false;
  StatesCurrent = false;
  ChannelStates.clear();
  LongDesign = false;
  EngineKind = TFilterEngineKind::Direct;
  FadingStates.clear();
  Plan.Stop();
  Dry.Clear();
  // Nothing is filtered now: readers get the design for no stream.
  Snapshots.Withdraw();
  NextSerial();
}

void TALCommonFIRFilter::TakeDesign() {
  Taps.resize(static_cast<size_t>(FNumTaps));
  DesignTaps(Taps);
  LongDesign = DesignedLong();
  EngineKind = DesignedEngine();
  ChannelStates.clear();
  for (int ch = 0; ch < StreamFormat.Format.nChannels; ++ch) ChannelStates.push_back(MakeFilterEngine(EngineKind, Taps));
}

void TALCommonFIRFilter::Rebuild() {
  Reset();
  TakeDesign();
  FramesSinceLongDesign = UINT64_MAX / 2;
  StatesReady = true;
  // The engines start from silence and History holds silence: both stand for the quiet
  // before the stream, so they agree.
  StatesCurrent = true;
  StreamFresh = true;
  Plan.Start(StreamFormat.Format.nSamplesPerSec, Enabled());
  const uint32_t frames = static_cast<uint32_t>(Taps.size() - 1);
  History.Create(StreamFormat, frames);
  Dry.ChangeDelay(DesignDelay(), frames, false, History, Plan);
  PrepareSnapshot();
}

void TALCommonFIRFilter::Redesign() {
  RedesignPending = false;
  // While the filtered sound is heard, the old engines stay and the output fades from them
  // to the new ones; while the input passes as it came, the new engines are primed when
  // filtering resumes.
  const bool fade = StatesCurrent && !Plan.IsDry();
  FadingStates.clear();
  if (fade) FadingStates.swap(ChannelStates);
  TakeDesign();
  if (LongDesign) FramesSinceLongDesign = 0;
  // The dry sound follows the new design's delay. Where it is heard (the mode switched while
  // disabled), the change fades like a redesign; where the filtered sound is heard, the fade
  // between the designs moves the delay (the deep mode's on and off are such a faded change
  // of delay, as every change between designs of different lengths is).
  const uint32_t frames = static_cast<uint32_t>(Taps.size() - 1);
  Dry.ChangeDelay(DesignDelay(), frames, Plan.IsDry(), History, Plan);
  History.Resize(frames);
  PrepareSnapshot();
  if (fade) {
    PrimeStates();
    Plan.BeginFade(History.Shortfall());
  } else {
    StatesCurrent = false;
  }
}

uint32_t TALCommonFIRFilter::DesignDelay() const {
  return LongDesign && !Taps.empty() ? static_cast<uint32_t>((Taps.size() - 1) / 2) : 0;
}

void TALCommonFIRFilter::PrimeStates() {
  StatesCurrent = true;
  const TSampleLayout layout = Layout();
  const TALAudioBufferPtr& ring = History.Buffer();
  if (!ring || layout.Channels == 0 || layout.Bytes == 0 || ring->BlockAlign() != layout.Channels * layout.Bytes ||
      History.Frames() == 0)
    return;
  for (size_t ch = 0; ch < ChannelStates.size() && ch < static_cast<size_t>(layout.Channels); ++ch) {
    if (!ChannelStates[ch]) continue;
    History.ReadChannel(static_cast<int>(ch), layout.Bytes, PrimeScratch);
    ChannelStates[ch]->Prime(PrimeScratch.data(), PrimeScratch.size());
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

void TALCommonFIRFilter::ProcessBlock(TALAudioBuffer& block, bool enabled) {
  const TSampleLayout layout = Layout();
  const uint32_t frames = block.SampleCount();
  // Nothing to filter before the first stream or for other container sizes; a block whose
  // layout is not the stream's is passed unchanged rather than read past its end.
  const bool filterable =
      layout.Channels > 0 && layout.Bytes > 0 && block.BlockAlign() == layout.Channels * layout.Bytes && frames > 0;
  Snapshots.Offer();
  if (TapBefore) WriteTap(TapBefore.get(), block);
  FilterBlock(block, enabled, filterable, frames);
  if (TapAfter) WriteTap(TapAfter.get(), block);
}

void TALCommonFIRFilter::FilterBlock(TALAudioBuffer& block, bool enabled, bool filterable, uint32_t frames) {
  const TSampleLayout layout = Layout();
  if (!StatesReady && RedesignPending && filterable) {
    // Stopped with a change still pending: the filter comes back with the new design,
    // fading in from the present input.
    StatesReady = true;
    StreamFresh = false;
    Plan.SetWet(false);
    Redesign();
  }
  if (!StatesReady) {
    // Stopped: the samples go through the conversion with y = x.
    History.Record(block);
    if (enabled && filterable) FilterFrames(block.WritableData(), frames, layout, ChannelStates);
    return;
  }
  if (!filterable) return;
  if (StreamFresh) {
    // Nothing of the stream was heard yet: the first block starts as it is set.
    StreamFresh = false;
    Plan.SetWet(enabled);
  }
  // A long design waits its turn (they cost milliseconds each); a short one is taken at once.
  FramesSinceLongDesign += frames;
  if (RedesignPending && !Plan.IsRamping() && (!WantsLongDesign() || FramesSinceLongDesign >= LongRedesignInterval()))
    Redesign();
  if (enabled && Plan.IsDry() && !StatesCurrent) {
    // Filtering resumes: the engines continue from the present input, once they have taken
    // as much of it as they need.
    PrimeStates();
    Plan.WaitBeforeWet(History.Shortfall());
  }
  // The dry sound is heard unless the whole block is the filtered sound.
  const bool dry = Dry.Prepare(block, frames, Plan.DryHeard(enabled), History, Plan, layout.Channels, layout.Bytes);
  History.Record(block);

  const uint32_t moving = Plan.PlanBlock(frames, enabled);
  if (moving > 0) {
    TMixSources sources;
    sources.Current = &ChannelStates;
    sources.Previous = Plan.IsFading() ? &FadingStates : nullptr;
    sources.Dry = dry ? Dry.Bytes() : nullptr;
    sources.Wet = Plan.WetGains().data();
    sources.Fade = Plan.FadeGains().data();
    MixFrames(block.WritableData(), moving, layout, sources);
  }
  if (Plan.FadeOver()) {
    FadingStates.clear();
    Plan.EndFade();
  }
  const size_t align = block.BlockAlign();
  if (Plan.IsWet()) {
    if (moving < frames) FilterFrames(block.WritableData() + moving * align, frames - moving, layout, ChannelStates);
  } else if (Plan.IsDry() && !enabled) {
    // The rest of the block is the dry sound (untouched input where it has no delay); the
    // engines stand still.
    if (dry && moving < frames)
      std::memcpy(block.WritableData() + moving * align, Dry.Bytes() + moving * align, (frames - moving) * align);
    Plan.CancelWetWait();
    StatesCurrent = false;
  }
}

void TALCommonFIRFilter::EndOfStream() {
  // A long design delays the sound by half its length, filtered or dry: that much of the
  // stream's end is still inside the engines and History. It is played out as a block of
  // the filter's output for silence.
  if (!StatesReady || !OutputPin()->IsConnected()) return;
  Dry.SettleAtEnd(Plan);
  const uint32_t filtered = LongDesign && !Plan.IsDry() ? static_cast<uint32_t>((Taps.size() - 1) / 2) : 0;
  const uint32_t delay = std::max({filtered, Dry.Delay(), Plan.IsDryFading() ? Dry.FromDelay() : 0u});
  const int bytes = samplecodec::ContainerBytes(StreamFormat.Format.wBitsPerSample);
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
