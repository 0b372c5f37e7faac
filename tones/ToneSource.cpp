/*
 * Turns what TToneSynth renders into a timed stream of audio blocks: callers change state, one
 * worker thread sends. The setters, Start and Stop alter the synth and a few flags under the
 * component lock, and Start and Stop also wake the thread. Each pass of Execute calls SendDue,
 * which renders and sends while blocks are due and returns how long to sleep. Stop only begins the
 * fade; SendDue calls EndStream once it has counted enough silent frames. The thread must be
 * joined before the pin and the synth are destroyed.
 */
#include "tones/ToneSource.h"

#include <algorithm>

#include "framework/LPStreamable.h"

// ---------------------------------------------------------------------------------------------
// Thread

TToneThread::TToneThread(TToneSource* owner) : TLPThread(owner->ThreadName(".TToneThread")), Owner(owner) { Start(); }

TToneThread::~TToneThread() {
  // The flag is set before the wake, so the woken thread finds it and leaves. The wait belongs in
  // this destructor because Execute uses Owner and WakeEvent, which are gone afterwards.
  Terminate();
  WakeEvent.Set();
  WaitFor();
}

void TToneThread::Execute() {
  while (!Terminated()) {
    uint32_t wait = INFINITE_WAIT;
    try {
      wait = Owner->SendDue();
    } catch (...) {
      // A failing block costs that block; the stream goes on with the next one.
      wait = TToneSource::BlockMs;
    }
    if (Terminated()) break;
    WakeEvent.WaitFor(wait);
  }
}

// ---------------------------------------------------------------------------------------------
// Construction and destruction

TToneSource::TToneSource(TObject* owner) : TLPComponent(owner) {
  FSynth = std::make_unique<TToneSynth>(FSampleRate);
  // Nothing comes back upstream that a tone answers: it paces itself.
  FOutputPin = std::make_unique<TALOWAudioSourcePin>(this, "OutputPin", [](const TOWOperationPtr&) { return false; });

  DefineProperty("Frequency", [this](const TStoredValue& v) { SetFrequency(v.AsDouble()); });
  DefineProperty("Level", [this](const TStoredValue& v) { SetLevel(v.AsDouble()); });
  DefineProperty("SampleRate", [this](const TStoredValue& v) { SetSampleRate(static_cast<uint32_t>(v.AsInteger())); });
  DefineChild("OutputPin", FOutputPin.get());
}

void TToneSource::BeforeDestruction() {
  if (FBeforeDestructionDone) return;
  FBeforeDestructionDone = true;
  {
    auto h = Lock().StopLock();
    FPlaying = false;
    if (FThread) {
      FThread->Terminate();
      FThread->Wake();
    }
  }
  // Joined after the lock's scope has closed: SendDue takes that lock, so waiting for the thread
  // while holding it could deadlock.
  FThread.reset();
  // The sink hears a stop, as from any source that goes away.
  FOutputPin->Disconnect();
  FStreaming = false;
  TLPComponent::BeforeDestruction();
}

TToneSource::~TToneSource() {
  BeforeDestruction();
  auto h = Lock().StopLock();
  FOutputPin.reset();
  FSynth.reset();
}

// ---------------------------------------------------------------------------------------------
// Properties

double TToneSource::Frequency() const {
  auto h = Lock().WriteLock();
  return FSynth->Frequency();
}

void TToneSource::SetFrequency(double hz) {
  auto h = Lock().WriteLock();
  if (h) FSynth->SetFrequency(hz);
}

double TToneSource::Level() const {
  auto h = Lock().WriteLock();
  return FSynth->Level();
}

void TToneSource::SetLevel(double db) {
  auto h = Lock().WriteLock();
  if (h) FSynth->SetLevel(db);
}

TToneSound TToneSource::Sound() const {
  auto h = Lock().WriteLock();
  return FSynth->Sound();
}

void TToneSource::SetSound(TToneSound sound) {
  auto h = Lock().WriteLock();
  if (h) FSynth->SetSound(sound);
}

TToneEar TToneSource::Ear() const {
  auto h = Lock().WriteLock();
  return FSynth->Ear();
}

void TToneSource::SetEar(TToneEar ear) {
  auto h = Lock().WriteLock();
  if (h) FSynth->SetEar(ear);
}

bool TToneSource::Muted() const {
  auto h = Lock().WriteLock();
  return FMuted;
}

void TToneSource::SetMuted(bool muted) {
  auto h = Lock().WriteLock();
  if (!h || muted == FMuted) return;
  FMuted = muted;
  // While stopped, only the flag is kept, and Start reads it. A muted source that is playing goes
  // on sending blocks, and SendDue does not count them towards the tail.
  if (FPlaying) FSynth->SetAudible(!muted);
}

uint32_t TToneSource::SampleRate() const {
  auto h = Lock().WriteLock();
  return FSampleRate;
}

void TToneSource::SetSampleRate(uint32_t rate) {
  auto h = Lock().WriteLock();
  // The lower bound matches the synth's own minimum rate; a smaller value here would differ from
  // FSynth->Rate() at every Start and rebuild the synth each time.
  if (h) FSampleRate = std::clamp<uint32_t>(rate, 8000, 384000);
}

// ---------------------------------------------------------------------------------------------
// Commands

void TToneSource::Start() {
  std::lock_guard<std::mutex> send(FSendLock);
  auto h = Lock().WriteLock();
  if (!h) return;
  if (!FStreaming) {
    if (FSynth->Rate() != FSampleRate) {
      // A new rate: the same sound, made at that rate.
      auto synth = std::make_unique<TToneSynth>(FSampleRate);
      synth->SetFrequency(FSynth->Frequency());
      synth->SetLevel(FSynth->Level());
      synth->SetSound(FSynth->Sound());
      synth->SetEar(FSynth->Ear());
      FSynth = std::move(synth);
    }
    FFormat = MakePcmFormat(FSampleRate, 32, 2, 3);
    FStreamTime = 0;
    FFramesSent = 0;
    // FStreaming and FPlaying are set only after both operations went through. If the sink throws,
    // the source still counts as not streaming, and the next Start announces the stream afresh.
    FOutputPin->Notify(MakeOperation<TOWStartWaveOperation>(FFormat, static_cast<double>(FSampleRate), false));
    FOutputPin->Notify(MakeOperation<TOWStartPumpOperation>());
    FStreaming = true;
    FDue = TClock::now();
  }
  FPlaying = true;
  FSilentFrames = 0;
  if (!FMuted) FSynth->SetAudible(true);
  // The thread is made at the first start, when the component has its name.
  if (!FThread && !DesignMode()) FThread = std::make_unique<TToneThread>(this);
  // A thread left over from an earlier stream may be in an endless wait. A new one blocks in
  // SendDue until this method releases the send lock.
  if (FThread) FThread->Wake();
}

void TToneSource::Stop() {
  auto h = Lock().WriteLock();
  if (!h || !FPlaying) return;
  FPlaying = false;
  FSilentFrames = 0;
  FSynth->SetAudible(false);
  if (FThread) FThread->Wake();
}

// ---------------------------------------------------------------------------------------------
// The tone thread

TALAudioBufferPtr TToneSource::RenderBlock() {
  const uint32_t frames = FSampleRate * BlockMs / 1000;
  auto block = TALAudioBuffer::Create(FFormat, frames);
  FSynth->Render(reinterpret_cast<int32_t*>(block->WritableData()), frames);
  TMLTimeStamp& t = block->TimeStamp();
  t.Valid = true;
  t.StartTime = FStreamTime;
  // Widened first, as 480 frames * 10000000 exceeds 32 bits; at 48000 Hz the result is 100000
  // units, or 10 ms.
  FStreamTime += static_cast<int64_t>(frames) * 10000000 / FSampleRate;
  t.EndTime = FStreamTime;
  return block;
}

uint32_t TToneSource::SendDue() {
  std::lock_guard<std::mutex> send(FSendLock);
  auto h = Lock().WriteLock();
  if (!h) return BlockMs;
  if (!FStreaming) return INFINITE_WAIT;
  const auto block = std::chrono::milliseconds(BlockMs);
  auto now = TClock::now();
  // After a long stall the sound goes on from now, rather than in a burst.
  if (now - FDue > std::chrono::seconds(1)) FDue = now;
  const uint64_t tailFrames = uint64_t(FSampleRate) * TailMs / 1000;
  while (FStreaming && FDue <= now) {
    // Taken before rendering, so the block in which the fade finishes is not counted as silence.
    const bool silentBefore = !FPlaying && FSynth->Silent();
    TALAudioBufferPtr b = RenderBlock();
    // Advanced from the due time, not from now, so lateness does not add up: 35 ms late sends four
    // blocks and leaves the next due in 5 ms. Moving it before the send means a block that throws
    // is not retried.
    FDue += block;
    FFramesSent += b->SampleCount();
    if (silentBefore) FSilentFrames += b->SampleCount();
    FOutputPin->SendBuffer(b);
    // A stop took the lock over meanwhile: it ends this round.
    if (!Lock().HeldByCurrentThread()) return BlockMs;
    // At 48000 Hz the tail is 36000 frames, or 75 silent blocks.
    if (!FPlaying && FSilentFrames >= tailFrames) EndStream();
    now = TClock::now();
  }
  if (!FStreaming) return INFINITE_WAIT;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(FDue - TClock::now()).count();
  return static_cast<uint32_t>(std::max<int64_t>(left, 1));
}

void TToneSource::EndStream() {
  // Cleared before the sink is told, so a throw there cannot make the thread end the stream twice.
  FStreaming = false;
  FOutputPin->Notify(MakeOperation<TOWEndOfStreamOperation>());
}
