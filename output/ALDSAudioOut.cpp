#include "output/ALDSAudioOut.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <thread>

#include "framework/SLExceptions.h"

// Failure texts of the output graph.
const char* const SCantSetAudioSource = "Can't set audio source filter.";
const char* const SCantRenderAudioOutput = "Can't render audio output.";
const char* const SCantCreateAudioRender = "Can't create audio render filter.";
const char* const SCantAddAudioRender = "Can't add audio render filter.";
const char* const SCantStartRender = "Can't start render.";
const char* const SCantObtainReferenceClock = "Can't obtain the reggerence clock.";
const char* const SAudioDeviceLost = "The audio device was lost.";

namespace {
using Clock = std::chrono::steady_clock;
// The source's sample buffer: the duration of 1024 frames, rounded down (1000 ms when that is 0).
uint32_t SourceBufferMs(const TWaveFormatExtensible& format) {
  const uint32_t rate = format.Format.nSamplesPerSec;
  const uint32_t ms = rate ? 1024000u / rate : 0;
  return ms ? ms : 1000;
}
int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }
// How much longer than the queued audio a play-out may take: the renderer's own buffer and
// the sound server's latency, with room to spare.
constexpr int64_t PlayOutMarginNs = 2'000'000'000;
// How long the stream stays open after the renderer reports the end: it reports it once the
// device has taken the last frame, and the device plays what it holds for its own latency
// (a sound server's period; PipeWire reports the end of a short first stream some 10 ms early).
constexpr int64_t DeviceDrainNs = 100'000'000;
// The silence that ends the old format's stream at a change of format: PipeWire reports the
// end up to a graph cycle early (its default cycle is 1024 frames, 23 ms at 44.1 kHz), and the
// stream closed then loses what it still held; this way that is silence, not the last
// milliseconds of the music (a step where its fade ends). Waiting after the end instead keeps
// the stream idle meanwhile, and PipeWire then sometimes takes hundreds of milliseconds to
// start the next one.
constexpr int FormatChangeTailMs = 25;

// Scales `frames` frames of interleaved integer PCM by a raised-cosine ramp `length` frames
// long, from its frame `first` on: rising from 0 to 1, or falling from 1 to 0.
void RampFrames(uint8_t* data, size_t frames, const TWaveFormatExtensible& format, int64_t first, int64_t length,
                bool rising) {
  const uint32_t channels = format.Format.nChannels;
  const uint32_t bytes = channels ? format.Format.nBlockAlign / channels : 0;
  if (bytes == 0 || bytes > 4 || length <= 0) return;
  for (size_t f = 0; f < frames; ++f) {
    const double at = std::min(1.0, static_cast<double>(first + static_cast<int64_t>(f)) / static_cast<double>(length));
    const double up = 0.5 - 0.5 * std::cos(3.14159265358979323846 * at);
    const double gain = rising ? up : 1.0 - up;
    for (uint32_t c = 0; c < channels; ++c, data += bytes) {
      int64_t v = 0;
      if (bytes == 1) {
        v = static_cast<int64_t>(data[0]) - 128;
      } else {
        uint32_t u = 0;
        for (uint32_t b = 0; b < bytes; ++b) u |= static_cast<uint32_t>(data[b]) << (8 * b);
        const uint32_t shift = 32 - 8 * bytes;
        v = static_cast<int32_t>(u << shift) >> shift;  // sign-extended
      }
      const int64_t scaled = std::llround(static_cast<double>(v) * gain);
      if (bytes == 1) {
        data[0] = static_cast<uint8_t>(scaled + 128);
      } else {
        const uint32_t u = static_cast<uint32_t>(scaled);
        for (uint32_t b = 0; b < bytes; ++b) data[b] = static_cast<uint8_t>(u >> (8 * b));
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Threads

TALPlayerThread::TALPlayerThread(TALDSAudioOut* owner)
    : TLPThread(owner->ThreadName(".TALPlayerThread")), Owner(owner) {
  Start();
}

TALPlayerThread::~TALPlayerThread() {
  Terminate();
  WorkEvent.Set();
  RunGate.Set();
  ExitEvent.WaitFor();
  WaitFor();
}

void TALPlayerThread::Execute() {
  while (!Terminated()) {
    RunGate.WaitFor();
    if (Terminated()) break;
    WorkEvent.WaitFor();
    if (Terminated()) break;
    try {
      Owner->DrainBufferQueue();
    } catch (...) {
      // A failing block costs that block; the thread goes on.
    }
  }
  ExitEvent.Set();
}

TSLClockThread::TSLClockThread(std::string name, std::function<void()> onClock, std::function<uint32_t()> idleWaitMs,
                               std::function<void()> onIdle)
    : TLPThread(std::move(name)),
      OnClock(std::move(onClock)),
      IdleWaitMs(std::move(idleWaitMs)),
      OnIdle(std::move(onIdle)) {
  Start();
}

TSLClockThread::~TSLClockThread() {
  Terminate();
  ClockSemaphore->Release(1);
  ExitEvent.WaitFor();
  WaitFor();
}

void TSLClockThread::Execute() {
  while (!Terminated()) {
    const uint32_t wait = IdleWaitMs ? IdleWaitMs() : INFINITE_WAIT;
    size_t which = 0;
    const TSLWaitResult r = WaitForAnyObject({ClockSemaphore.get(), &RethinkEvent}, wait, &which);
    if (Terminated()) break;
    try {
      if (r == TSLWaitResult::wrTimeout) {
        if (OnIdle) OnIdle();
      } else if (which == 0 && OnClock) {
        OnClock();
      }
    } catch (...) {
      // A failing tick is lost; the next one comes with the next period.
    }
  }
  ExitEvent.Set();
}

// ---------------------------------------------------------------------------------------------
// Construction and destruction

TALDSAudioOut::TALDSAudioOut(TObject* owner) : TALBasicAudioOut(owner) {
  FPlayerThread = std::make_unique<TALPlayerThread>(this);
  FQueueSection = std::make_unique<TSLCriticalSection>();
  FOperationQueue = std::make_unique<TSLOperationList>(SharedLock());
  FMainThreadNotify = std::make_unique<TSLMainThreadNotify>([this] { StopAndClose(); });
  FQueueMeter = std::make_shared<TOWQueueMeter>([this] { return TakeQueueLowWater(); });
  FGraph = std::make_unique<TDSGraph>(this, [this](long code, intptr_t p1, intptr_t p2) { GraphEvent(code, p1, p2); });
  FEnabled = true;
  FPrefillInterval = 300;
  FPlayOutNotify = std::make_unique<TSLMainThreadNotify>([this] { EndOverduePlayOut(); });
  FClockThread = std::make_unique<TSLClockThread>(
      ThreadName(".TSLClockThread"), [this] { ClockTick(); }, [this] { return PlayOutWaitMs(); },
      [this] { PlayOutOverdue(); });
  FAudioOutputDevice = std::make_unique<TDSAudioOutputDevice>(this, [this] { DeviceChanged(); });
  FMasterPump = false;
  ReleaseInterfaces();

  DefineProperty("PrefillInterval",
                 [this](const TStoredValue& v) { SetPrefillInterval(static_cast<uint32_t>(v.AsInteger())); });
  DefineChild("AudioOutputDevice", FAudioOutputDevice.get());
  DefineChild("Graph", FGraph.get());
}

void TALDSAudioOut::BeforeDestruction() {
  if (FBeforeDestructionDone) return;
  FBeforeDestructionDone = true;
  auto h = Lock().StopLock();
  TALBasicAudioOut::BeforeDestruction();
  InputPin().Disconnect();
  StopRendering();
  CloseGraph();
  ReleaseInterfaces();
}

TALDSAudioOut::~TALDSAudioOut() {
  FQueueMeter->Detach();
  BeforeDestruction();
  auto h = Lock().StopLock();
  FPlayerThread.reset();
  FClockThread.reset();
  FOperationQueue.reset();
  FAudioOutputDevice.reset();
  FMainThreadNotify.reset();
  FPlayOutNotify.reset();
  FGraph.reset();
  FQueueSection.reset();
  FBufferQueue.Clear();
  h.Release();
  FreeBasicParts();
}

// ---------------------------------------------------------------------------------------------
// Properties

uint32_t TALDSAudioOut::PrefillInterval() const {
  auto h = Lock().WriteLock();
  return FPrefillInterval;
}

void TALDSAudioOut::SetPrefillInterval(uint32_t value) {
  auto h = Lock().WriteLock();
  if (h) FPrefillInterval = value;
}

TDSAudioSourceFilterPtr TALDSAudioOut::SourceFilter() const {
  auto h = Lock().WriteLock();
  return FSourceFilter;
}

void TALDSAudioOut::EnabledChanged() {
  auto h = Lock().WriteLock();
  if (!h) return;
  if (FEnabled) {
    FDisabled = false;
    ResumeRendering();
  } else {
    FDisabled = true;
    PauseRendering();
  }
}

// ---------------------------------------------------------------------------------------------
// Operations on the input pin

bool TALDSAudioOut::InputOperation(const TOWOperationPtr& op) {
  if (HoldOperation(op)) return false;
  auto h = Lock().WriteLock();
  if (!h) return false;
  // The source may watch the queue (answered at once; the election below goes on as before).
  if (auto* request = OperationAs<TOWPumpRequestOperation>(op)) request->QueueMeters.push_back(FQueueMeter);
  if (OperationIs<TOWSLPauseOperation>(op)) {
    // A stream that plays blocks as they come fades out on the delivery thread; before the
    // renderer runs, or where a clock paces the blocks, the renderer pauses at once.
    if (FRendering && !FPaused && !FReferenceClock && FSourceFilter && FPlayerThread) {
      FPauseWanted = true;
      FPlayerThread->Wake();
    } else {
      PauseRendering();
    }
  } else if (auto* start = OperationAs<TOWStartWaveOperation>(op); start && FollowsInStream(start->Format)) {
    // In line with the blocks before it, as the end of a stream is.
    FOperationQueue->Add(op, false);
    if (!FRendering || !FPrefilled) ProcessNextOperation();
    if (!FAdvising) ProcessNextOperation();
  } else if (start) {
    FPrefilled = false;
    FPrefilledMs = 0;
    // The source offers the format of the last stream it played, which a stream that
    // changed format partway through may have left behind the one announced last.
    const bool sourceDiffers = FSourceFilter && !SameStream(start->Format, FSourceFilter->Pin().Format());
    if (!SameStream(start->Format, FStreamFormat) || sourceDiffers) ReleaseOutputGraph();
    FStreamFormat = start->Format;
    StartStream();
  } else if (OperationIs<TOWEndOfStreamOperation>(op)) {
    // In line with the blocks before it: a paced stream may still hold some back.
    FOperationQueue->Add(op, false);
    if (!FRendering || !FPrefilled) ProcessNextOperation();
    if (!FAdvising) ProcessNextOperation();
  } else if (OperationIs<TOWStopOperation>(op)) {
    if (FReferenceClock)
      FStopPending = true;  // the clock thread stops the output once the queue has drained
    else
      StopRendering();
  } else if (OperationIs<TOWFlushStreamOperation>(op)) {
    {
      std::lock_guard<TSLCriticalSection> g(*FQueueSection);
      FOperationQueue->Clear();
      ClearBufferQueue();
    }
    if (FSourceFilter && FSourceFilter->Flush() == S_OK) {
      // The flush restarts the renderer's running time: the timeline starts again at 0.
      FStreamTime = 0;
    }
  } else {
    FOperationQueue->Add(op, false);
    if (!FRendering || !FPrefilled) ProcessNextOperation();
    if (!FAdvising) ProcessNextOperation();
  }
  return false;
}

void TALDSAudioOut::ProcessNextOperation() {
  auto h = Lock().WriteLock();
  if (!h) return;
  if (TOWOperationPtr op = FOperationQueue->Extract()) ProcessOperation(op);
}

void TALDSAudioOut::ProcessOperation(const TOWOperationPtr& op) {
  auto h = Lock().WriteLock();
  if (!h) return;
  if (OperationIs<TOWStartPumpOperation>(op)) {
    if (FMasterPump) {
      if (FPrefillInterval > 0) {
        FInitialPump = true;
        InputPin().Notify(MakeOperation<TOWMasterPumpOperation>(this));
        FInitialPump = false;
      } else {
        InputPin().Notify(MakeOperation<TOWMasterPumpOperation>(this));
        StartRendering();
      }
      FStopPending = false;
    }
  } else if (OperationIs<TOWSLResumeOperation>(op)) {
    // A pause still fading out is called off: the music fades back in where it went.
    FPauseWanted = false;
    if (FPaused) ResumeRendering();
    // A play-out's bound counts from now: the pause held its end back.
    if (FPlayingOut) FPlayOutDeadline = NowNs() + FQueuedTime * 100 + PlayOutMarginNs;
    if (FPlayerThread) FPlayerThread->Wake();
    if (!FAdvising) PumpAndTick();
  } else if (auto* request = OperationAs<TOWPumpRequestOperation>(op)) {
    ElectMaster(*request);
  } else if (auto* supplied = OperationAs<TOWSuppliedBufferOperation>(op)) {
    if (supplied->Buffer) QueueBuffer(supplied->Buffer);
  } else if (OperationIs<TOWEndOfStreamOperation>(op)) {
    PlayOutStream(op);
  } else if (OperationIs<TOWStartWaveOperation>(op)) {
    QueueFormatChange(op);
  }
}

bool TALDSAudioOut::FollowsInStream(const TWaveFormatExtensible& format) const {
  // A stop on its way, or a stream playing out its end, makes it a stream of its own.
  return FStreamActive && !FStopPending && !FPlayingOut && FSourceFilter && !SameStream(format, FStreamFormat) &&
         format.Format.nSamplesPerSec > 0 && format.Format.nBlockAlign > 0;
}

void TALDSAudioOut::QueueFormatChange(const TOWOperationPtr& start) {
  auto h = Lock().WriteLock();
  if (!h) return;
  auto* wave = OperationAs<TOWStartWaveOperation>(start);
  if (!wave || !FStreamActive) return;
  // The blocks queued from now on are in the new format (their prefill counts at its rate).
  FStreamFormat = wave->Format;
  {
    std::lock_guard<TSLCriticalSection> g(*FQueueSection);
    FBufferQueue.Add(start, false);
    ++FFormatChangesQueued;
  }
  if (FPlayerThread) FPlayerThread->Wake();
}

bool TALDSAudioOut::ChangeSourceFormat(const TWaveFormatExtensible& format) {
  // What was staged in the old format goes first.
  if (!DeliverStaged(true)) return false;
  if (!FSourceFilter) return true;
  // A renderer lets go of what it holds when its format changes: it plays all of it first,
  // as at the end of a stream, and the stream goes on behind a flush (its running time from 0).
  if (FStreamTime > 0) {
    ++FFormatEnds;
    if (!DeliverSilence(FormatChangeTailMs, FStreamTime)) return false;
    if (!FStreamActive || !FSourceFilter) return true;
    if (!DeliverEnd()) return false;
    if (FSourceFilter->Flush() == S_OK) FStreamTime = 0;
  }
  FSourceFilter->SetFormat(format, false, static_cast<int32_t>(SourceBufferMs(format)));
  return true;
}

void TALDSAudioOut::ElectMaster(TOWPumpRequestOperation& request) {
  if (!MasterPumping().Enabled()) return;
  const int32_t priority = MasterPumping().Priority();
  if (request.ClaimState == TOWPumpRequestOperation::ClaimClaimed && request.ClaimPriority >= priority) return;
  request.Master = this;
  request.ClaimPriority = priority;
  request.ClaimState = TOWPumpRequestOperation::ClaimClaimed;
  FMasterPump = true;
}

// Any thread, without the lock (the meter's reader): only atomic state.
int64_t TALDSAudioOut::TakeQueueLowWater() {
  // A pause that fades out, or a new stream held behind a play-out, is no steady stream either.
  const bool steady = FStreamActive && FRendering && FPrefilled && !FPaused && !FPauseWanted && !FStartHeld &&
                      !FDisabled && !FPlayingOut && !FStopPending && !FMasterPump && !FAdvising &&
                      FFormatChangesQueued == 0;
  const int64_t low = FQueuedLowWater.exchange(FQueuedTime.load());
  return steady ? std::max<int64_t>(low, 0) : 0;
}

// Delivery thread, as the renderer has taken a piece: what waits behind it is the queue and
// the rest of the staged audio.
void TALDSAudioOut::NoteQueueLevel(int64_t staged) {
  const int64_t queued = FQueuedTime.load() + staged;
  int64_t low = FQueuedLowWater.load();
  while (queued < low && !FQueuedLowWater.compare_exchange_weak(low, queued)) {
  }
}

void TALDSAudioOut::PumpAndTick() {
  if (FMasterPump) InputPin().Notify(MakeOperation<TOWMasterPumpOperation>(this));
  ClockOutputPin().Notify(MakeOperation<TOWClockOperation>());
}

// ---------------------------------------------------------------------------------------------
// Queue, delivery and clock

void TALDSAudioOut::QueueBuffer(const TALAudioBufferPtr& buffer) {
  auto h = Lock().WriteLock();
  if (!h) return;
  if (FDisabled || !FSourceFilter || !FStreamActive || buffer->SampleCount() == 0) return;
  {
    std::lock_guard<TSLCriticalSection> g(*FQueueSection);
    std::shared_ptr<TOWSuppliedBufferOperation> entry;
    if (!FSpareEntries.empty()) {
      entry = std::move(FSpareEntries.back());
      FSpareEntries.pop_back();
      entry->Buffer = buffer;
    } else {
      entry = MakeOperation<TOWSuppliedBufferOperation>(buffer);
    }
    FBufferQueue.Add(entry, false);
    FQueuedTime += BlockDuration(*buffer);
  }
  if (!FPrefilled) {
    const uint32_t rate = FStreamFormat.Format.nSamplesPerSec;
    if (rate) FPrefilledMs += static_cast<uint32_t>(buffer->SampleCount() * 1000u) / rate;
    if (FPrefilledMs > FPrefillInterval) EndPrefill();
  }
  if (FPlayerThread) FPlayerThread->Wake();
}

void TALDSAudioOut::EndPrefill() {
  if (FPaused)
    ResumeRendering();
  else if (FGraphOpen)
    StartRendering();
  FPrefilled = true;
}

int64_t TALDSAudioOut::BlockDuration(const TALAudioBuffer& buffer) const {
  const TMLTimeStamp& ts = buffer.TimeStamp();
  if (ts.Valid) return ts.EndTime - ts.StartTime;
  // A block of the last stream may still wait behind a change of format: its own rate counts.
  const uint32_t rate = buffer.SampleRate() ? buffer.SampleRate() : FStreamFormat.Format.nSamplesPerSec;
  return rate ? static_cast<int64_t>(buffer.SampleCount()) * 10000000 / static_cast<int64_t>(rate) : 0;
}

// Under QueueSection.
void TALDSAudioOut::ClearBufferQueue() {
  FBufferQueue.Clear();
  FQueuedTime = 0;
  FQueuedLowWater = 0;
  FFormatChangesQueued = 0;
  // The staged audio went with the queue; the delivery thread lets go of it.
  FDropStaged = true;
}

void TALDSAudioOut::PlayOutStream(const TOWOperationPtr& end) {
  auto h = Lock().WriteLock();
  if (!h) return;
  if (!FStreamActive || FPlayingOut) return;
  if (!FRendering && FBufferQueue.Count() == 0) {
    StopRendering();  // nothing to hear
    return;
  }
  FPlayOutDeadline = NowNs() + FQueuedTime * 100 + PlayOutMarginNs;
  ++FPlayOutSerial;
  FPlayingOut = true;
  {
    // Marks the end of the stream behind the last block.
    std::lock_guard<TSLCriticalSection> g(*FQueueSection);
    FBufferQueue.Add(end, false);
  }
  // A stream shorter than the prefill starts playing at its end.
  if (!FPrefilled) EndPrefill();
  if (!FRendering && !FPaused) {
    StopRendering();  // the renderer could not start: nothing will be heard
    return;
  }
  if (FPlayerThread) FPlayerThread->Wake();
  FClockThread->Rethink();
}

void TALDSAudioOut::EndPlayOut() {
  // As a stop ends a stream: closing the graph too where a clock paced it.
  FKeepHeld = true;
  if (FReferenceClock)
    StopAndClose();
  else
    StopRendering();
  FKeepHeld = false;
  ReleaseHeld();
}

bool TALDSAudioOut::HoldOperation(const TOWOperationPtr& op) {
  // A stop (it drops what is held too) and a pause act at once, as ever.
  if (OperationIs<TOWStopOperation>(op) && !OperationIs<TOWEndOfStreamOperation>(op)) return false;
  if (OperationIs<TOWSLPauseOperation>(op)) return false;
  const bool start = OperationIs<TOWStartWaveOperation>(op);
  if (!start && !FStartHeld) return false;
  std::lock_guard<TSLCriticalSection> g(*FQueueSection);
  if (start && FPlayingOut) FStartHeld = true;
  if (!FStartHeld) return false;
  FHeld.push_back(op);
  return true;
}

void TALDSAudioOut::ReleaseHeld() {
  if (!FStartHeld) return;
  // Held with the lock, so that what arrives meanwhile goes in behind what was held.
  auto h = Lock().WriteLock();
  if (!h) return;
  std::vector<TOWOperationPtr> held;
  {
    std::lock_guard<TSLCriticalSection> g(*FQueueSection);
    held.swap(FHeld);
    FStartHeld = false;
  }
  for (const TOWOperationPtr& op : held) InputOperation(op);
}

uint32_t TALDSAudioOut::PlayOutWaitMs() const {
  if (!FPlayingOut) return INFINITE_WAIT;
  const int64_t left = FPlayOutDeadline - NowNs();
  return left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(left / 1000000 + 1, 60000));
}

// On the clock thread, when the device has had the time to play the end that the renderer
// reported, or when the renderer has not reported it in time: the play-out ends on the main
// thread. A paused output waits on.
void TALDSAudioOut::PlayOutOverdue() {
  if (!FPlayingOut || NowNs() < FPlayOutDeadline) return;
  FPlayOutDeadline = NowNs() + (FPaused ? PlayOutMarginNs : PlayOutMarginNs / 2);
  if (FPaused) return;
  FOverdueSerial = FPlayOutSerial.load();
  FPlayOutNotify->Post(false);
}

void TALDSAudioOut::EndOverduePlayOut() {
  if (FPlayingOut && FOverdueSerial == FPlayOutSerial) EndPlayOut();
}

template <typename F>
bool TALDSAudioOut::DeliverUnlocked(F&& fn) {
  FDelivering = true;
  bool kept = false;
  try {
    kept = Lock().TemporaryUnlock(std::forward<F>(fn));
  } catch (...) {
    FDelivering = false;
    throw;
  }
  FDelivering = false;
  return kept;
}

void TALDSAudioOut::DrainBufferQueue() {
  auto h = Lock().WriteLock();
  if (!h) return;
  if (!FRendering) {
    PumpAndTick();
    return;
  }
  for (;;) {
    // A pause keeps what is queued: the blocks are handed over once the rendering resumes.
    if (FPaused) return;
    if (FPauseWanted && !FReferenceClock) {
      if (!PauseGently()) return;
      continue;
    }
    TOWOperationPtr op;
    bool blockBehind = false;  // another block is queued behind this one
    {
      std::lock_guard<TSLCriticalSection> g(*FQueueSection);
      op = FBufferQueue.Extract();
      blockBehind = OperationIs<TOWSuppliedBufferOperation>(FBufferQueue.First());
    }
    if (!op) break;
    if (OperationIs<TOWEndOfStreamOperation>(op)) {
      if (!DeliverStaged(true) || !DeliverEnd()) return;
      continue;
    }
    if (auto* start = OperationAs<TOWStartWaveOperation>(op)) {
      const bool changed = ChangeSourceFormat(start->Format);
      if (FFormatChangesQueued > 0) --FFormatChangesQueued;
      if (!changed) return;
      continue;
    }
    auto* supplied = OperationAs<TOWSuppliedBufferOperation>(op);
    if (!supplied || !supplied->Buffer) continue;
    FQueuedTime -= BlockDuration(*supplied->Buffer);
    if (FReferenceClock || FInitialPump) {
      // A clock follows the blocks one by one: each is handed over as it is.
      if (!DeliverStaged(true) || !DeliverBuffer(supplied->Buffer)) return;
      RecycleEntry(op);
      continue;
    }
    // Several blocks waiting go to the source in whole sample buffers; a short rest waits
    // only for the block already queued behind it. The staging copied the block's bytes.
    const bool staged = StageBuffer(supplied->Buffer);
    RecycleEntry(op);
    if (staged && !DeliverStaged(!blockBehind)) return;
  }
  DeliverStaged(true);
}

int64_t TALDSAudioOut::FadeFrames() const {
  return static_cast<int64_t>(FStreamFormat.Format.nSamplesPerSec) * FadeMs / 1000;
}

bool TALDSAudioOut::PauseGently() {
  const uint32_t align = FStreamFormat.Format.nBlockAlign;
  const int64_t fade = FadeFrames();
  if (FDropStaged.exchange(false)) DropStaged();
  if (!FSourceFilter || align == 0 || fade <= 0) {
    PauseRendering();
    FPauseWanted = false;
    return true;
  }
  // The fade takes the next frames of the music: what is staged, then queued blocks.
  const size_t fadeBytes = static_cast<size_t>(fade) * align;
  while (FStaged.size() - FStagedDone < fadeBytes) {
    TOWOperationPtr op;
    {
      std::lock_guard<TSLCriticalSection> g(*FQueueSection);
      if (!OperationIs<TOWSuppliedBufferOperation>(FBufferQueue.First())) break;
      op = FBufferQueue.Extract();
    }
    auto* supplied = OperationAs<TOWSuppliedBufferOperation>(op);
    if (!supplied || !supplied->Buffer) continue;
    FQueuedTime -= BlockDuration(*supplied->Buffer);
    StageBuffer(supplied->Buffer);
    RecycleEntry(op);
  }
  const size_t rest = FStaged.size() - FStagedDone;
  const size_t faded = std::min(rest - rest % align, fadeBytes);
  RampFrames(FStaged.data() + FStagedDone, faded / align, FStreamFormat, 0, fade, false);
  if (!DeliverStaged(true, faded)) return false;
  // The renderer plays all it holds to the end of the fade, then the device's stream pauses;
  // the end reported for it is not the stream's end.
  ++FPauseEnds;
  if (!DeliverEnd()) return false;
  if (!FStreamActive || !FSourceFilter) return true;
  // The device still plays what it took last (its own latency).
  if (!Lock().TemporaryUnlock([] { std::this_thread::sleep_for(std::chrono::milliseconds(DeviceDrainNs / 1000000 / 2)); }))
    return false;
  if (!FStreamActive || !FSourceFilter) return true;
  if (FSourceFilter->Flush() == S_OK) {
    // The renderer's running time starts again at 0, and so does the timeline of what waits,
    // behind a short silence: a renderer that resumes takes a moment to get going, and what
    // it skips then is that silence rather than music.
    const int64_t base = StagedTime(0) - LeadInMs * 10000;
    FLeadIn = true;
    for (TStagedBlock& b : FStagedBlocks) {
      b.Start -= base;
      b.Stop -= base;
    }
    FStreamTime = FStreamTime - base;
  }
  FFadeInLeft = fade;
  if (FPauseWanted) {
    PauseRendering();
    FPauseWanted = false;
  }
  return true;
}

void TALDSAudioOut::RecycleEntry(TOWOperationPtr& op) {
  constexpr size_t KeptEntries = 8;
  // Only an entry that nothing else holds: its block is let go here.
  if (op.use_count() != 1) return;
  auto entry = std::static_pointer_cast<TOWSuppliedBufferOperation>(std::move(op));
  entry->Buffer.reset();
  std::lock_guard<TSLCriticalSection> g(*FQueueSection);
  if (FSpareEntries.size() < KeptEntries) FSpareEntries.push_back(std::move(entry));
}

void TALDSAudioOut::DropStaged() {
  FStaged.clear();
  FStagedBlocks.clear();
  FStagedDone = 0;
}

bool TALDSAudioOut::StageBuffer(const TALAudioBufferPtr& buffer) {
  if (FDropStaged.exchange(false)) DropStaged();
  if (!FStreamActive || FPaused || !FSourceFilter) return false;
  const int64_t duration = BlockDuration(*buffer);
  const int64_t start = FStreamTime;
  FStreamTime = start + duration;
  const size_t bytes = buffer->ByteSize();
  if (bytes == 0) return false;
  const int64_t begin = static_cast<int64_t>(FStaged.size() - FStagedDone);
  FStaged.insert(FStaged.end(), buffer->Data(), buffer->Data() + bytes);
  FStagedBlocks.push_back({begin, begin + static_cast<int64_t>(bytes), start, start + duration});
  return true;
}

// The renderer's time at a staged byte (counted from the first byte not yet handed over):
// within its block, in proportion to the bytes, so that a block's pieces share its span as
// one delivery of the block would share it, and a block boundary falls on the block's end.
int64_t TALDSAudioOut::StagedTime(int64_t byte) const {
  for (const TStagedBlock& b : FStagedBlocks)
    if (byte <= b.EndByte) return b.Start + (b.Stop - b.Start) * (byte - b.BeginByte) / (b.EndByte - b.BeginByte);
  return FStagedBlocks.empty() ? FStreamTime.load() : FStagedBlocks.back().Stop;
}

bool TALDSAudioOut::DeliverStaged(bool all, size_t limit) {
  if (FDropStaged.exchange(false)) DropStaged();
  if (!FSourceFilter) DropStaged();
  if (FResetFade.exchange(false)) {
    FFadeInLeft = 0;
    FLeadIn = false;
  }
  const uint32_t align = std::max<uint32_t>(1, FStreamFormat.Format.nBlockAlign);
  if (FLeadIn && !FPaused && FStreamActive && FSourceFilter) {
    FLeadIn = false;
    if (!DeliverSilence(LeadInMs, 0)) return false;
  }
  while (FStagedDone < FStaged.size() && limit > 0) {
    // A pause keeps the rest for the resume; a stop or a flush drops it.
    if (FPaused || !FStreamActive) break;
    const size_t left = std::min(FStaged.size() - FStagedDone, limit);
    const size_t sample = FSourceFilter->SampleBytes();
    const size_t piece = std::min(left, sample);
    if (piece < sample && !all) break;
    const int64_t start = StagedTime(0), stop = StagedTime(static_cast<int64_t>(piece));
    TDSAudioSourceFilterPtr source = FSourceFilter;  // stays alive while the lock is given up
    uint8_t* data = FStaged.data() + FStagedDone;
    if (FFadeInLeft > 0) {
      // The music comes back after a pause: it fades in over its first frames.
      const int64_t fade = FadeFrames();
      const int64_t frames = std::min<int64_t>(FFadeInLeft, static_cast<int64_t>(piece / align));
      RampFrames(data, static_cast<size_t>(frames), FStreamFormat, fade - FFadeInLeft, fade, true);
      FFadeInLeft -= frames;
    }
    if (limit != SIZE_MAX) limit -= piece;
    if (!DeliverUnlocked([&] { source->DeliverData(data, static_cast<uint32_t>(piece), true, stop, start); }))
      return false;
    if (FDropStaged.exchange(false)) {
      DropStaged();
      return true;
    }
    // The blocks now start that much nearer the front; those handed over entirely go.
    FStagedDone += piece;
    const int64_t shift = static_cast<int64_t>(piece);
    size_t gone = 0;
    for (TStagedBlock& b : FStagedBlocks) {
      b.BeginByte -= shift;
      b.EndByte -= shift;
      if (b.EndByte <= 0) ++gone;
    }
    FStagedBlocks.erase(FStagedBlocks.begin(), FStagedBlocks.begin() + static_cast<std::ptrdiff_t>(gone));
    NoteQueueLevel(FStagedBlocks.empty() ? 0 : FStagedBlocks.back().Stop - StagedTime(0));
  }
  if (FStagedDone == FStaged.size()) {
    DropStaged();
  } else if (FStagedDone > 0) {
    // Keep the short rest at the front; the room stays for the next blocks.
    FStaged.erase(FStaged.begin(), FStaged.begin() + static_cast<std::ptrdiff_t>(FStagedDone));
    FStagedDone = 0;
  }
  return true;
}

bool TALDSAudioOut::DeliverSilence(int ms, int64_t start) {
  if (!FSourceFilter) return true;
  // The source's own format: at a change, the stream's is already the next one.
  const TWaveFormatEx& format = FSourceFilter->Pin().Format().Format;
  const uint32_t align = std::max<uint32_t>(1, format.nBlockAlign);
  const size_t frames = static_cast<size_t>(format.nSamplesPerSec) * static_cast<size_t>(ms) / 1000;
  if (frames == 0) return true;
  const bool unsigned8 = format.nChannels && align / format.nChannels == 1;
  std::vector<uint8_t> silence(frames * align, unsigned8 ? 0x80 : 0);
  const int64_t stop = start + int64_t(ms) * 10000;
  TDSAudioSourceFilterPtr source = FSourceFilter;
  return DeliverUnlocked(
      [&] { source->DeliverData(silence.data(), static_cast<uint32_t>(silence.size()), true, stop, start); });
}

bool TALDSAudioOut::DeliverEnd() {
  if (!FSourceFilter) return true;
  // Everything before it is with the renderer, which takes the end once it has played all
  // of it and then reports it: the lock is free meanwhile, and a stop releases the wait as
  // it releases a delivery.
  TDSAudioSourceFilterPtr source = FSourceFilter;
  return DeliverUnlocked([&] { source->EndOfStream(); });
}

bool TALDSAudioOut::DeliverBuffer(const TALAudioBufferPtr& buffer) {
  auto h = Lock().WriteLock();
  if (!h) return false;
  if (!FStreamActive || FPaused) return true;
  const int64_t duration = BlockDuration(*buffer);
  const int64_t start = FStreamTime;
  FStreamTime = start + duration;

  if (!FInitialPump && FReferenceClock) {
    if (duration < static_cast<int64_t>(FAdvisePeriod) - 10 || duration > static_cast<int64_t>(FAdvisePeriod) + 10 ||
        !FAdvising || FReferenceClock->Stale()) {
      if (FAdvising) FReferenceClock->Unadvise(FAdviseCookie);
      int64_t now = 0;
      FReferenceClock->GetTime(now);
      FAdvisePeriod = static_cast<int32_t>(duration);
      FAdvising = true;
      if (FReferenceClock->AdvisePeriodic(now + duration, duration, FClockThread->ClockSemaphore, FAdviseCookie) ==
          S_OK)
        ++FAdviseCount;
    }
  }

  const size_t bytes = buffer->ByteSize();
  if (bytes == 0 || !FSourceFilter) return true;
  TDSAudioSourceFilterPtr source = FSourceFilter;  // stays alive while the lock is given up
  const int64_t stop = FStreamTime;
  return DeliverUnlocked(
      [&] { source->DeliverData(buffer->Data(), static_cast<uint32_t>(bytes), true, stop, start); });
}

void TALDSAudioOut::ClockTick() {
  if (!FGraphOpen) return;
  auto h = Lock().WriteLock();
  if (!h) return;
  PumpAndTick();
  if (FStopPending && FBufferQueue.Count() == 0) FMainThreadNotify->Post(false);
  ProcessNextOperation();
}

void TALDSAudioOut::Unadvise() {
  if (FAdvising && FReferenceClock) FReferenceClock->Unadvise(FAdviseCookie);
}

// ---------------------------------------------------------------------------------------------
// Stream control

void TALDSAudioOut::StartStream() {
  auto h = Lock().WriteLock();
  if (!h) return;
  if (FStreamActive) {
    StopRendering();
    ReleaseOutputGraph();
    FGraphOpen = false;
  }
  FFormatEnds = 0;
  PrepareStream();
  // Without a sound device nothing would be heard: the stream fails to start instead. A kept
  // graph is asked again, since its device may have gone with the last stream.
  if (FGraphOpen && FRenderer && !DSRendererHasDevice(FRenderer.Get())) {
    FGraph->ReportError(SCantRenderAudioOutput, VFW_E_NO_AUDIO_HARDWARE, SCauseNoSoundDevice);
    return;
  }
  FStreamActive = true;
  FRendering = false;
  FPaused = false;
  // A stop that was waiting for the last stream's queue to drain does not apply to this one.
  FStopPending = false;
}

void TALDSAudioOut::PrepareStream() {
  FAdvisePeriod = -1;
  OpenGraph();
  FRendering = false;
  FPaused = false;
}

void TALDSAudioOut::OpenGraph() {
  // A graph closed after a drained stop (built no more, though still open) is built again.
  if (FGraphOpen && FGraphBuilt) return;
  FDeviceMoniker = FAudioOutputDevice->ChooseDevice();
  BuildRenderer();
  BuildGraph();
  FGraphBuilt = true;
  // BuildSource obtained the media control of the graph it built.
  FGraphOpen = FGraph->GraphBuilder() && FGraph->MediaControl();
  // State changes complete as the renderer gets data: never wait for them here, since the
  // data comes from this component's own delivery thread once the renderer runs.
  if (FGraphOpen && FGraph->MediaControl()) FGraph->MediaControl()->SetStateTimeoutMs(0);
}

bool TALDSAudioOut::BuildRenderer() {
  ReleaseInterfaces();
  try {
    if (!FGraph->CreateGraph()) return false;
    if (!FGraph->CreateCaptureBuilder()) return false;
    FGraph->AddAdditionalFilters();
    if (FDeviceMoniker) {
      GstElement* element = nullptr;
      HRESULT hr = FDeviceMoniker->BindToObject(&element, "Audio Render");
      if (!element) {
        FGraph->ReportError(SCantCreateAudioRender, hr, SCauseNoSoundDevice);
        return false;
      }
      FRenderer = TGstElementRef::Adopt(element);
      hr = FGraph->GraphBuilder()->AddFilter(FRenderer.Get(), "Audio Render");
      if (FAILED(hr)) {
        FGraph->ReportError(SCantAddAudioRender, hr, SCauseNoSoundDevice);
        return false;
      }
    }
    return true;
  } catch (...) {
    ReleaseInterfaces();
    return false;
  }
}

void TALDSAudioOut::BuildGraph() {
  FGraph->GraphStarted();
  BuildSource();
  FGraph->NotifyGraphChanged();
  FGraph->DoGraphBuilt();
}

void TALDSAudioOut::BuildSource() {
  if (!FGraph->GraphBuilder()) return;
  if (!FGraph->ObtainMediaControl()) return;
  FSourceFilter = std::make_shared<TDSAudioSourceFilter>(CLSID_DSAudioSourceFilter);
  if (FStreamFormat.Format.nSamplesPerSec == 0) FStreamFormat = MakePcmFormat(11025, 16, 2, 3);
  FSourceFilter->SetFormat(FStreamFormat, false, static_cast<int32_t>(SourceBufferMs(FStreamFormat)));

  HRESULT hr = FGraph->GraphBuilder()->AddFilter(FSourceFilter->Element(), "AudioSource");
  if (FAILED(hr)) {
    FGraph->ReportError(SCantSetAudioSource, hr);
    return;
  }
  // Without a chosen device the system's preferred output renders.
  GstElement* sink = FRenderer.Get();
  if (!sink) {
    GstElement* fallback = DSCreateElement("autoaudiosink", "Audio Render");
    if (fallback) {
      FRenderer = TGstElementRef::Adopt(fallback);
      if (FAILED(FGraph->GraphBuilder()->AddFilter(FRenderer.Get(), "Audio Render"))) FRenderer.Reset();
    }
    sink = FRenderer.Get();
  }
  hr = sink ? FGraph->CaptureBuilder()->RenderStream(FSourceFilter->Element(), sink) : VFW_E_NO_AUDIO_HARDWARE;
  if (FAILED(hr)) {
    FGraph->ReportError(SCantRenderAudioOutput, hr, SCauseNoSoundDevice);
    return;
  }
  FGraph->AttachEvents();
  FMediaFilter = FGraph->GraphBuilder();
  if (!FMediaFilter) FGraph->ReportError(SCantObtainMediaFilter, E_NOINTERFACE);
}

void TALDSAudioOut::StartRendering() {
  auto h = Lock().WriteLock();
  if (!h) return;
  FStreamTime = 0;
  FAdvisePeriod = -1;
  std::shared_ptr<TDSMediaControl> control = FGraph->MediaControl();
  if (!control) {
    FGraph->ReportError(SCantStartRender, 0);
    return;
  }
  HRESULT hr = S_OK;
  if (!Lock().TemporaryUnlock([&] { hr = control->Run(); })) return;
  if (FAILED(hr)) {
    Lock().TemporaryUnlock([&] { control->Stop(); });
    // The renderer could not open its device.
    FGraph->ReportError(SCantStartRender, hr, SCauseNoSoundDevice);
    return;
  }
  FRendering = true;
  if (!FMasterPump && !ClockOutputPin().IsConnected()) {
    FEnabled = true;
    return;
  }
  FReferenceClock.reset();
  if (FMediaFilter && FMediaFilter->Pipeline()) {
    FReferenceClock = std::make_unique<TDSReferenceClock>(FMediaFilter->Pipeline());
    FEnabled = true;
  } else {
    FGraph->ReportError(SCantObtainReferenceClock, E_NOINTERFACE);
  }
}

void TALDSAudioOut::PauseRendering() {
  auto h = Lock().WriteLock();
  if (!h) return;
  if (FGraph->MediaControl()) {
    FAdvisePeriod = -1;
    FPaused = true;
    FGraph->MediaControl()->Pause();
  }
}

void TALDSAudioOut::ResumeRendering() {
  auto h = Lock().WriteLock();
  if (!h) return;
  std::shared_ptr<TDSMediaControl> control = FGraph->MediaControl();
  if (FPaused && control) {
    FAdvisePeriod = -1;
    FPaused = false;
    Lock().TemporaryUnlock([&] { control->Run(); });
    // The blocks kept in the queue while paused go on to the renderer.
    if (FPlayerThread) FPlayerThread->Wake();
  }
}

void TALDSAudioOut::StopRendering() {
  if (!FStreamActive) return;
  auto h = Lock().StopLock();
  ResumeRendering();
  // A delivery blocked in a full buffer returns only once the source is flushed or stopped
  // (a renderer that lost its device never takes the buffer).
  TDSAudioSourceFilterPtr source = FSourceFilter;
  if (source) source->Interrupt();
  while (FDelivering) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    // Queued audio is dropped: also the blocks that a clocked stream still held back as
    // operations, which would otherwise open the next stream.
    std::lock_guard<TSLCriticalSection> g(*FQueueSection);
    FOperationQueue->Clear();
    ClearBufferQueue();
    // A stream that waited for this one's play-out is dropped too, unless the play-out
    // has ended and hands it on (EndPlayOut).
    if (!FKeepHeld) {
      FHeld.clear();
      FStartHeld = false;
    }
  }
  if (FPlayerThread) FPlayerThread->CloseGate();
  if (std::shared_ptr<TDSMediaControl> control = FGraph->MediaControl()) {
    Lock().TemporaryUnlock([&] { control->Stop(); });
    Unadvise();
  }
  // The advise and the clock belong to this rendering: a later stream that needs no clock must
  // neither wait for ticks that never come (a stop would then never end) nor hold its blocks
  // back as if an advise were pacing them.
  FAdvising = false;
  FReferenceClock.reset();
  if (source) source->ClearInterrupt();
  if (FPlayerThread) FPlayerThread->OpenGate();
  FAdvisePeriod = -1;
  FMasterPump = false;
  FStreamActive = false;
  FRendering = false;
  FPaused = false;
  FPlayingOut = false;
  FPauseWanted = false;
  FPauseEnds = 0;
  FResetFade = true;
}

void TALDSAudioOut::StopAndClose() {
  StopRendering();
  CloseGraph();
}

void TALDSAudioOut::CloseGraph() {
  if (!FGraphBuilt) return;
  auto h = Lock().StopLock();
  if (FEnabled) StopRendering();
  FGraph->GraphStopped();
  FGraph->DetachEvents();
  FAdvising = false;
  FSourceFilter.reset();
  FGraphBuilt = false;
}

void TALDSAudioOut::ReleaseInterfaces() {
  auto h = Lock().StopLock();
  Unadvise();
  FAdvising = false;
  FReferenceClock.reset();
  FMediaFilter.reset();
  // A pipeline is never dropped while it runs.
  if (FGraph->MediaControl()) FGraph->MediaControl()->Stop();
  FGraph->ReleaseGraph();
  FRenderer.Reset();
  FSourceFilter.reset();
  FGraph->DetachEvents();
}

void TALDSAudioOut::ReleaseOutputGraph() {
  auto h = Lock().StopLock();
  if (FGraphOpen) CloseGraph();
  ReleaseInterfaces();
  FAudioOutputDevice->ClearChosenDevice();
  FGraphOpen = false;
}

void TALDSAudioOut::GraphEvent(long code, intptr_t, intptr_t param2) {
  if (code == EC_COMPLETE) {
    // The end of a pause's fade, or of the last format's part reported late: the stream goes on.
    if (FPauseEnds > 0) {
      --FPauseEnds;
      return;
    }
    if (FFormatEnds > 0) {
      --FFormatEnds;
      return;
    }
    // The renderer has handed the device the end of the stream: the play-out ends once the
    // device has played it too (on the clock thread's watch, as an overdue play-out does).
    if (FPlayingOut) {
      FPlayOutDeadline = NowNs() + DeviceDrainNs;
      FClockThread->Rethink();
    }
  } else if (code == EC_ERRORABORT || code == EC_DEVICE_LOST) {
    const bool playing = FStreamActive;
    StopRendering();
    // The listener hears the sound stop: tell them why, once for the stream that was lost.
    if (code == EC_DEVICE_LOST && playing) FGraph->ReportError(SAudioDeviceLost, static_cast<HRESULT>(param2));
  }
}

void TALDSAudioOut::DeviceChanged() {
  StopRendering();
  ReleaseOutputGraph();
}

// ---------------------------------------------------------------------------------------------

void RegisterOutputClasses() {
  TLPStreamRoot::RegisterClass("TALDSAudioOut", [](TLPStreamRoot&, const std::string& name) {
    auto c = std::make_unique<TALDSAudioOut>(nullptr);
    c->SetName(name);
    return std::unique_ptr<TLPStreamable>(std::move(c));
  });
}
