#include "player/ALDSAudioPlayer.h"

#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "framework/FilePath.h"
#include "framework/SLExceptions.h"

namespace {
const char* const SCantSetClockSource = "Can't obtain set custom clock source.";
// How many captured samples may wait in the queue for one wake of the delivery thread.
constexpr int MaxBatchedSamples = TMLDSBufferQueue::KeptEntries;
}  // namespace

// =============================================================================================
// Construction and destruction

TALDSAudioPlayer::TALDSAudioPlayer(TObject* owner) : TLPComponent(owner) {
  FGraph = std::make_unique<TDSGraph>(this, [this](long code, intptr_t p1, intptr_t p2) { HandleGraphEvent(code, p1, p2); });
  FAudioQueue = std::make_unique<TMLDSBufferQueue>();
  FTextQueue = std::make_unique<TMLDSBufferQueue>();
  FOutputPin = std::make_unique<TALOWAudioSourcePin>(this, "OutputPin", [this](const TOWOperationPtr& op) { return HandleOperation(op); });
  FTextOutputPin = std::make_unique<TSLOWStringSourcePin>(this, "TextOutputPin", [this](const TOWOperationPtr& op) { return HandleOperation(op); });
  FEnablePin = std::make_unique<TOWBoolStatePin>(this, "EnablePin", [this](bool v) { SetEnabled(v); });
  FFileNamePin = std::make_unique<TOWStringSinkPin>(this, "FileNamePin", [this](const std::string& v) { SetFileName(v); });
  FProgressPin = std::make_unique<TOWInt64TimeRangedStatePin>(this, "ProgressPin", [this](int64_t v) { Seek(v); });
  FPausePin = std::make_unique<TOWBoolStatePin>(this, "PausePin", [this](bool v) { SetPaused(v); });
  FClockPin = std::make_unique<TOWClockSinkPin>(this, "ClockPin", [this](const TOWOperationPtr& op) {
    if (OperationIs<TOWClockOperation>(op)) {
      ExternalClockTick();
      return false;
    }
    return HandleClockPinOperation(op);
  });
  FGraph->SetMessageHook([this](const TSLMessage& m) { HandleMessage(m); });
  FNotifyThread = std::make_unique<TSLNotifyThread>(ThreadName(""), [this] { DeliverAll(); });
  FManualClock = std::make_unique<TVLDSManualTimer>();
  // A sample left waiting for the next one is sent on before the decoder sleeps.
  FManualClock->SetOnWaitBlocks([this] { WakeDeferred(); });
  FPacedClock = std::make_unique<TDSPacedClock>();
  FPacedClock->SetOnWaitBlocks([this] { WakeDeferred(); });
  FDeliveryEvent = std::make_unique<TSLEvent>(false, false);
  RegisterPinDependency(FOutputPin.get(), FClockPin.get());
  RegisterPinDependency(FTextOutputPin.get(), FClockPin.get());
  FEnablePin->SetValue(FEnabled);

  // Stored form.
  DefineProperty("Enabled", [this](const TStoredValue& v) { SetEnabled(v.AsBoolean()); });
  DefineProperty("Paused", [this](const TStoredValue& v) { SetPaused(v.AsBoolean()); });
  DefineProperty("ClockSource", [this](const TStoredValue& v) {
    if (v.Kind == TStoredValue::TKind::Integer) {
      SetClockSource(v.AsInteger() ? TSLClockSource::csExternal : TSLClockSource::csInternal);
      return;
    }
    const std::string s = v.AsString();
    if (s == "csInternal")
      SetClockSource(TSLClockSource::csInternal);
    else if (s == "csExternal")
      SetClockSource(TSLClockSource::csExternal);
    else
      throw ESLException("invalid ClockSource " + s);
  });
  DefineProperty("Loop", [this](const TStoredValue& v) { SetLoop(v.AsBoolean()); });
  DefineProperty("FileName", [this](const TStoredValue& v) { SetFileName(v.AsString()); });
  DefineProperty("RestartOnNewFile", [this](const TStoredValue& v) { SetRestartOnNewFile(v.AsBoolean()); });
  DefineProperty("PumpPriority", [this](const TStoredValue& v) { SetPumpPriority(static_cast<int32_t>(v.AsInteger())); });
  DefineIgnored("BuffersAhead");
  DefineChild("Graph", FGraph.get());
  DefineChild("OutputPin", FOutputPin.get());
  DefineChild("TextOutputPin", FTextOutputPin.get());
  DefineChild("EnablePin", FEnablePin.get());
  DefineChild("FileNamePin", FFileNamePin.get());
  DefineChild("ProgressPin", FProgressPin.get());
  DefineChild("PausePin", FPausePin.get());
  DefineChild("ClockPin", FClockPin.get());
  DefineEvent("OnStop", [this](const TNotifyEvent& h) { SetOnStop(h); });
  DefineEvent("OnProgress", [this](const TNotifyEvent& h) {
    SetOnProgress(h ? TALProgressEvent([h](TObject* s, int64_t, int64_t, int64_t) { h(s); }) : TALProgressEvent());
  });
  DefineEvent("OnCaptionText", [this](const TNotifyEvent& h) {
    SetOnCaptionText(h ? TSLTextCaptionEvent([h](TObject* s, const std::string&) { h(s); }) : TSLTextCaptionEvent());
  });
}

void TALDSAudioPlayer::SetStoredName(const std::string& name) {
  TLPComponent::SetStoredName(name);
  // The delivery thread carries the component's name; it is idle until something plays.
  if (FNotifyThread && !FGraphExists) {
    FNotifyThread.reset();
    // If the flag stayed true, WakeDelivery would take a wake to be pending and would not signal
    // the new thread.
    FDeliveryWoken = false;  // a wake the old thread did not take up
    FNotifyThread = std::make_unique<TSLNotifyThread>(ThreadName(""), [this] { DeliverAll(); });
  }
}

TALDSAudioPlayer::~TALDSAudioPlayer() {
  {
    TLPLockHolder stop = Lock().StopLock();
    Halt(THaltNotice::None, THaltGraph::TearDown);
    FTextOutputPin->Notify(MakeOperation<TOWStopOperation>());
    FOutputPin->Notify(MakeOperation<TOWStopOperation>());
    // The delivery thread ends before the queues and pins it uses go away.
    if (FNotifyThread) FNotifyThread->Shutdown();
    FTextQueue.reset();
    FAudioQueue.reset();
    FEnablePin.reset();
    FOutputPin.reset();
    FTextOutputPin.reset();
    FFileNamePin.reset();
    FProgressPin.reset();
    FPausePin.reset();
    FClockPin.reset();
    FNotifyThread.reset();
    FManualClock.reset();
    FPacedClock.reset();
    FDeliveryEvent.reset();
    FGraph.reset();
  }
}

// While the component loads, SetEnabled merely records the value; playback that was stored as
// enabled begins here, once the file name and the other properties are in place.
void TALDSAudioPlayer::ComponentReady() {
  if (FEnabled) StartPlayback(false);
}

GstElement* TALDSAudioPlayer::Pipeline() const {
  return FGraph && FGraph->GraphBuilder() ? FGraph->GraphBuilder()->Element() : nullptr;
}

// =============================================================================================
// Properties and commands

void TALDSAudioPlayer::SetEnabled(bool value) {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return;
  if (value == FEnabled) {
    if (!value) StopPlayOut();
    return;
  }
  FEnabled = value;
  if (!Loading() && FEnabled) {
    StartPlayback(false);
    if (!FOpened) FEnabled = false;
  }
  if (!FEnabled)
    Halt(FRestartOnNewFile ? THaltNotice::EndStop : THaltNotice::None,
         FFileName != FLastFileName ? THaltGraph::TearDown : THaltGraph::Keep);
  FEnablePin->SetValue(FEnabled);
}

void TALDSAudioPlayer::SetFileName(const std::string& value) {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return;
  if (value == FFileName) return;
  FFileName = value;
  if (FEnabled) {
    if (FRestartOnNewFile) {
      SetEnabled(false);
      SetEnabled(true);
    } else if (!Loading()) {
      Halt(THaltNotice::None, THaltGraph::TearDown);
      StartPlayback(true);
      // Halt cleared Enabled; the player is still meant to play when the new file opened,
      // so that the file after it is taken up the same way.
      FEnabled = FOpened.load();
    }
  } else if (FGraphExists) {
    Halt(THaltNotice::None, THaltGraph::TearDown);
  }
}

void TALDSAudioPlayer::SetPaused(bool value) {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return;
  if (value == FPaused) return;
  if (Playing()) {
    if (value)
      Pause();
    else
      Resume();
  } else {
    // With nothing playing only the wish is recorded; RunDecoding looks at it and prerolls instead
    // of running.
    FPaused = value;
    FPausePin->SetValue(FPaused);
  }
}

void TALDSAudioPlayer::SetClockSource(TSLClockSource value) {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return;
  if (value == FClockSource) return;
  FClockSource = value;
  if (!FDecoding || !FDecoding->HasMediaFilter()) return;
  AllowBatching(false);
  if (FGraph->MediaControl()) FGraph->MediaControl()->Stop();
  if (FClockSource == TSLClockSource::csExternal) {
    const int64_t base = FDecoding->ClockTime();
    if (!FManualClock) {
      FGraph->ReportError(SCantSetClockSource, E_POINTER);
      return;
    }
    FManualClock->SetBaseTime(base);
    FManualClock->SetPipeline(Pipeline());
    FDecoding->UseClock(FManualClock->Clock());
  } else if (FPacedClock && !UseManualClock()) {
    FDecoding->UseClock(FPacedClock->Clock());
  } else {
    FDecoding->UseOwnClock();
  }
  if (FEnabled && FGraph->MediaControl()) {
    FGraph->MediaControl()->Run();
    AllowBatching(!FPaused);
  }
}

void TALDSAudioPlayer::SetLoop(bool value) { FLoop = value; }
void TALDSAudioPlayer::SetRestartOnNewFile(bool value) { FRestartOnNewFile = value; }
void TALDSAudioPlayer::SetPumpPriority(int32_t value) { FPumpPriority = value; }

void TALDSAudioPlayer::Pause() {
  if (FPaused) return;
  AllowBatching(false);
  if (FEnabled) FOutputPin->Notify(MakeOperation<TOWSLPauseOperation>());
  if (Playing()) FPaused = FGraph->MediaControl() && SUCCEEDED(FGraph->MediaControl()->Pause());
  FPausePin->SetValue(FPaused);
}

void TALDSAudioPlayer::Resume() {
  if (!FPaused) return;
  FPaused = false;
  FPausePin->SetValue(false);
  if (!FEnabled) return;
  FOutputPin->Notify(MakeOperation<TOWSLResumeOperation>());
  if (FOpened && FGraph->MediaControl()) {
    FGraph->MediaControl()->Run();
    AllowBatching(true);
  }
}

// =============================================================================================
// Start and stop

void TALDSAudioPlayer::StartPlayback(bool KeepChain) {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return;
  if (FFileName.empty()) return;
  // The pump question must be settled before the graph is built: the answer sets FSelfPumped, on
  // which UseManualClock and so the choice of the graph's clock depend.
  RequestPump();
  OpenAndStart(KeepChain);
}

void TALDSAudioPlayer::OpenAndStart(bool KeepChain) {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return;
  if (FPhase == TPlayPhase::Playing) return;
  FForceTick = true;
  if (FGraphExists && FDecoding && FDecoding->CanSeek()) {
    Rewind(false);
    FOpened = true;
  } else {
    if (FGraphExists) TeardownGraph();
    bool built = false;
    try {
      built = BuildGraph();
    } catch (...) {
      ReleaseGraphObjects();
      throw;
    }
    if (built)
      FGraphExists = true;
    else
      ReleaseGraphObjects();
  }
  if (!FOpened) return;

  TWaveFormatExtensible format = FAudioFormat;
  if (FDecoding && FDecoding->HasAudioGrabber()) {
    TWaveFormatExtensible connected{};
    if (ReadConnectedFormat(connected)) format = connected;
  }
  if (!KeepChain) {
    FAudioFormat = format;
    SendStartWave();
  } else if (!SameStream(format, FAudioFormat)) {
    // After a file played to its end its last blocks are still to be heard: the new format
    // follows them in the same stream (the output plays them out, then takes the new one),
    // as a format change inside a file does.
    if (!FFollowing) FOutputPin->Notify(MakeOperation<TOWStopOperation>());
    FAudioFormat = format;
    SendStartWave();
  }
  FLastFileName = FFileName;
  // Positions are kept in frames (the pipeline is asked in time and converted).
  FPhase = TPlayPhase::Starting;
  try {
    RunDecoding();
  } catch (...) {
    FPhase = TPlayPhase::Stopped;
    throw;
  }
  FPhase = TPlayPhase::Playing;
  if (FClockSource == TSLClockSource::csInternal) {
    FOutputPin->Notify(MakeOperation<TOWStartPumpOperation>());
    FTextOutputPin->Notify(MakeOperation<TOWStartPumpOperation>());
  }
}

void TALDSAudioPlayer::SendStartWave() {
  // A new wave ends the play-out of the previous one, so a later StopPlayOut must not send an end
  // stop on its behalf.
  FEndOfStreamSent = false;
  FOutputPin->Notify(MakeOperation<TOWStartWaveOperation>(FAudioFormat, static_cast<double>(FAudioFormat.Format.nSamplesPerSec), FPaused));
  FTextOutputPin->Notify(MakeOperation<TOWStartOperation>());
}

void TALDSAudioPlayer::RunDecoding() {
  AllowBatching(false);
  if (FDecoding) FDecoding->ReleaseHeldPads();
  // A player that starts paused only prerolls: the graph runs when it is resumed. Running it
  // and pausing it at once is not enough, since the renderer may still be finishing its own
  // change to running after the pause has returned, and would then go on playing.
  if (FPaused && FGraph->MediaControl()) {
    const HRESULT hr = FGraph->MediaControl()->Pause();
    if (FAILED(hr)) {
      FGraph->MediaControl()->Stop();
      FGraph->ReportError("Can't start DirectShow graph.", hr);
      return;
    }
  } else if (!FGraph->RunGraph()) {
    return;
  }
  // Ticks are ignored until this is set. The event is set along with it to let go a ClockTick that
  // is still waiting from before, for example across a loop's rewind.
  FRunning = true;
  FDeliveryEvent->Set();
  AllowBatching(!FPaused);
}

void TALDSAudioPlayer::Halt(THaltNotice Notice, THaltGraph Graph) {
  // The stop lock can take the component over from a delivery in progress, which notices this
  // after its current entry and leaves the rest to this thread.
  TLPLockHolder stop = Lock().StopLock();
  AllowBatching(false);
  // The graph stops before the queues are drained, so that the drain has an end and the final
  // clearing loses no late sample.
  FGraph->StopGraph(false);
  // Handlers and outputs are told only when something was open, so a second Halt in a row stays
  // silent.
  if (FOpened) {
    FForceTick = true;
    if (FOnStop) FOnStop(this);
    if (Notice != THaltNotice::None) {
      auto send = [this](auto makeOperation) {
        FOutputPin->Notify(makeOperation());
        FTextOutputPin->Notify(makeOperation());
      };
      switch (Notice) {
        case THaltNotice::EndOfStream:
          // The queued samples go first, so that the end of the stream arrives behind the last of
          // them.
          DeliverRemaining();
          send([] { return MakeOperation<TOWEndOfStreamOperation>(); });
          break;
        case THaltNotice::EndStop:
          send([] { return MakeOperation<TOWEndStopOperation>(); });
          break;
        default:
          send([] { return MakeOperation<TOWStopOperation>(); });
          break;
      }
      FEndOfStreamSent = Notice == THaltNotice::EndOfStream;
    }
  }
  DeliverRemaining();
  if (Graph == THaltGraph::TearDown) TeardownGraph();
  FAudioQueue->Clear();
  FTextQueue->Clear();
  FOpened = false;
  FPhase = TPlayPhase::Stopped;
  FRunning = false;
  // Cleared on each halt, including the one inside a change of files; a caller that means to go on
  // playing sets it again, as SetFileName does.
  FEnabled = false;
}

// Sends down what the capture points queued before the graph stopped.
void TALDSAudioPlayer::DeliverRemaining() {
  // DeliverQueued handles at most 11 rounds per call, so 25 queued audio samples take three calls
  // (11, 11 and 3). The stream lock keeps the audio callback from adding to the queue meanwhile,
  // and it must be left on an exception too.
  FStreamLock.Enter();
  try {
    while (FAudioQueue->HasEntries() || FTextQueue->HasEntries()) DeliverQueued(true);
  } catch (...) {
    FStreamLock.Leave();
    throw;
  }
  FStreamLock.Leave();
}

void TALDSAudioPlayer::StopPlayOut() {
  // The exchange sends the end stop at most once for each end of stream, however often the player
  // is disabled afterwards.
  if (!FEndOfStreamSent.exchange(false)) return;
  FOutputPin->Notify(MakeOperation<TOWEndStopOperation>());
  FTextOutputPin->Notify(MakeOperation<TOWEndStopOperation>());
}

bool TALDSAudioPlayer::FollowOn() {
  if (!FOnNextFile || !FOpened) return false;
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return false;
  std::vector<ESLException> failures;
  bool asked = false;
  while (true) {
    const std::string next = FOnNextFile(this);
    if (next.empty()) break;
    asked = true;
    // What the capture points queued goes down first; the graph goes with the file.
    Halt(THaltNotice::None, THaltGraph::TearDown);
    FFileName = next;
    FEnabled = true;
    FFollowing = true;
    try {
      StartPlayback(true);
    } catch (const ESLException& e) {
      failures.push_back(e);
    } catch (const std::exception& e) {
      failures.emplace_back(e.what());
    }
    FFollowing = false;
    if (Playing()) break;
    // Skipped: what a failed start left behind goes, and the next answer is asked for.
    ReleaseGraphObjects();
    FOpened = false;
    FEnabled = false;
  }
  if (!asked) return false;
  if (!Playing()) {
    // Nothing followed: the last file's stream ends behind its last block and plays out.
    FEnabled = false;
    if (FRestartOnNewFile) {
      FOutputPin->Notify(MakeOperation<TOWEndOfStreamOperation>());
      FTextOutputPin->Notify(MakeOperation<TOWEndOfStreamOperation>());
      FEndOfStreamSent = true;
    }
  }
  FEnablePin->SetValue(FEnabled);
  if (!failures.empty()) {
    if (!FOnNextFileFailed) throw failures.front();
    for (const ESLException& e : failures) FOnNextFileFailed(this, e);
  }
  return true;
}

bool TALDSAudioPlayer::HandleOperation(const TOWOperationPtr& op) {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return false;
  if (OperationIs<TOWStartSampleRateOperation>(op)) {
    OpenAndStart(false);
  } else if (OperationIs<TOWStopOperation>(op)) {
    // The graph stays for a restart, which then needs just a rewind when the file can seek.
    Halt(THaltNotice::Stop, THaltGraph::Keep);
  } else if (auto* pump = OperationAs<TOWMasterPumpOperation>(op)) {
    MasterPumpTick(pump->Pumper, pump->Id());
  }
  return false;
}

bool TALDSAudioPlayer::HandleClockPinOperation(const TOWOperationPtr&) {
  // An enabled but paused player answers false: it needs no ticks until it is resumed.
  FClockPin->Notify(MakeOperation<TOWClockNeededOperation>(FEnabled && !FPaused));
  return false;
}

void TALDSAudioPlayer::HandleGraphEvent(long code, intptr_t, intptr_t) {
  switch (code) {
    case EC_COMPLETE:
      // Ticks stop counting at the end of the file. When looping, Rewind(true) seeks to 0 and runs
      // again, so neither OnStop nor an end of stream is sent between two rounds; otherwise the
      // halt is posted and done from HandleMessage.
      FRunning = false;
      if (!FLoop && FGraph->EventWindow()) PostToEventWindow(EndOfStreamMessage);
      UpdatePosition();
      if (FLoop) Rewind(true);
      break;
    case EC_ERRORABORT:
    case EC_DEVICE_LOST:
      PostToEventWindow(StopRequestMessage);
      break;
    case EC_STEP_COMPLETE:
      UpdatePosition();
      break;
    default:
      break;
  }
}

void TALDSAudioPlayer::HandleMessage(const TSLMessage& message) {
  switch (message.Msg) {
    case ProgressMessage:
      FireProgress();
      break;
    case EndOfStreamMessage:
      if (!FollowOn()) Halt(FRestartOnNewFile ? THaltNotice::EndOfStream : THaltNotice::None, THaltGraph::Keep);
      break;
    case StopRequestMessage:
      Stop();
      break;
    default:
      break;
  }
}

void TALDSAudioPlayer::PostToEventWindow(uint32_t msg) {
  if (FGraph) FGraph->PostToOwner(msg);
}

// =============================================================================================
// The decoding graph

bool TALDSAudioPlayer::UseManualClock() { return FClockSource == TSLClockSource::csExternal || !FSelfPumped; }

bool TALDSAudioPlayer::BuildGraph() {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return true;
  if (FOpened) return true;
  {
    std::lock_guard<std::mutex> g(FPositionLock);
    FReportedPosition = -1;
  }
  if (FFileName.empty()) return true;
  // A failed step is reported in its own words; a report that OnError handles fails the build.
  auto Fail = [this](const std::string& text, HRESULT code, const std::string& cause = {}) {
    FGraph->ReportError(text, code, cause);
    return false;
  };

  if (!FGraph->CreateGraph()) return false;
  FGraph->AddAdditionalFilters();
  if (!FGraph->ObtainMediaControl()) return false;
  FDecoding = std::make_unique<TDSDecodingGraph>(
      *FGraph->GraphBuilder(),
      [this](int64_t start, int64_t end, const uint8_t* data, uint32_t size) { AudioSampleArrived(start, end, data, size); },
      [this](int64_t start, int64_t end, const uint8_t* data, uint32_t size) { TextSampleArrived(start, end, data, size); });
  TDSDecodingGraph& decoding = *FDecoding;
  // After an event (a new segment, a flush, the end) the next sample is sent on at once:
  // the renderer may hold it for a preroll rather than in a clock wait.
  // An event also ends the paced clock's lateness: what was measured before a seek, a new
  // format or the end does not hold after it.
  decoding.SetAudioEventHandler([this] {
    FBatchBreak = true;
    TightenPacing();
    WakeDeferred();
  });
  decoding.SetAudioFormatHandler([this](const TWaveFormatExtensible& format) { AudioFormatArrived(format); });

  if (!decoding.ObtainMediaFilter()) return Fail(SCantObtainMediaFilter, E_NOINTERFACE);
  if (UseManualClock()) {
    if (!FManualClock) return Fail(SCantSetClockSource, E_POINTER);
    FManualClock->Reset();
    FManualClock->SetPipeline(Pipeline());
    decoding.UseClock(FManualClock->Clock());
  } else if (FPacedClock) {
    FPacedClock->Tighten();
    decoding.UseClock(FPacedClock->Clock());
  }
  decoding.ObtainSeeking();
  FGraph->AttachEvents();

  if (HRESULT hr = decoding.AddFileSource(FFileName); FAILED(hr)) {
    char text[4096];
    std::snprintf(text, sizeof text, "Can't open file : %s .", FFileName.c_str());
    return Fail(text, hr, hr == E_ACCESSDENIED ? SCausePermission : hr == HRESULT_NOT_REGULAR_FILE ? SCauseNotRegularFile : "");
  }
  if (!decoding.AddDecoder()) return Fail("Can't connect audio sample grabber input pin.", 0);
  if (!decoding.MakeAudioGrabber()) return false;
  if (HRESULT hr = decoding.AddAudioGrabber(); FAILED(hr)) return Fail("Can't set audio sample grabber.", hr);
  if (!decoding.CaptureAudio()) return Fail("Can't obtain audio sample grabber input pin.", 0);
  if (!decoding.AddPcmConverter()) return Fail("Can't set audio sample grabber format.", E_FAIL);
  if (!decoding.HasGrabberOutput()) return Fail("Can't obtain audio sample grabber output pin.", 0);
  if (HRESULT hr = decoding.AddNullRenderer(); FAILED(hr)) return Fail("Can't obtain null audio render.", hr);
  if (!decoding.HasRendererInput()) return Fail("Can't obtain null audio render input pin.", 0);
  if (HRESULT hr = decoding.ConnectRenderer(); FAILED(hr)) return Fail("Can't render audio sample grabber output pin.", hr);
  if (!decoding.PrerollToFormat()) {
    // The file opened, and no audio came out of it.
    std::error_code ec;
    const bool empty = std::filesystem::file_size(PathFromUtf8(FFileName), ec) == 0 && !ec;
    return Fail("Can't connect audio sample grabber input pin.", 0, empty ? SCauseEmptyFile : SCauseNotAudio);
  }

  FGraph->GraphStarted();
  FGraph->NotifyGraphChanged();
  FOpened = true;
  ++FGraphBuildCount;
  FGraph->DoGraphBuilt();
  return true;
}

bool TALDSAudioPlayer::ReadConnectedFormat(TWaveFormatExtensible& format) {
  return FDecoding && FDecoding->ReadConnectedFormat(format);
}

void TALDSAudioPlayer::ReleaseGraphObjects() {
  TLPLockHolder hold = Lock().WriteLock();  // goes on even when empty
  AllowBatching(false);
  // The pipeline stops before the stream lock is taken: a streaming thread may be waiting
  // for that lock, and stopping waits for the streaming threads.
  FGraph->StopGraph(false);
  FStreamLock.Enter();
  FGraphExists = false;
  if (FDecoding) FDecoding->Disconnect();
  // An exception from the release is swallowed so that the remaining clean-up still runs and the
  // stream lock is left.
  try {
    FGraph->ReleaseGraph();
  } catch (...) {
  }
  FDecoding.reset();
  FGraph->DetachEvents();
  if (FManualClock) {
    // The manual clock outlives the graph, so its waits and its pipeline pointer must not stay
    // behind for the next build.
    FManualClock->ClearAdvises();
    FManualClock->SetPipeline(nullptr);
  }
  FStreamLock.Leave();
}

void TALDSAudioPlayer::TeardownGraph() {
  FGraph->GraphStopped();
  ReleaseGraphObjects();
}

void TALDSAudioPlayer::AudioSampleArrived(int64_t start, int64_t end, const uint8_t* data, uint32_t size) {
  if (FPhase == TPlayPhase::Stopped) return;
  {
    std::lock_guard<TSLCriticalSection> guard(FStreamLock);
    FAudioQueue->Push(start, end, data, size);
  }
  // When a banked tick lets the decoder go straight on to the next sample, this one waits
  // for it in the queue (a few at most): the delivery thread then wakes once for several.
  // Whatever waits is sent on before the decoder's next clock wait blocks, at an event, and
  // when the graph stops running.
  // Likewise while the paced clock lets the decoder's waits be late: its next wait either
  // passes at once or blocks after waking the delivery.
  const bool afterEvent = FBatchBreak.exchange(false);
  const TBatching batching = FBatching.load();
  const bool mayWait = batching == TBatching::BankedTicks   ? FManualClock->PendingTicks() > 0
                       : batching == TBatching::LateWaits ? FPacedClock->Lateness() > 0
                                                          : false;
  if (!afterEvent && mayWait && FAudioQueue->Count() < MaxBatchedSamples) {
    FWakeDeferred.store(true);
    if (FBatching.load() != TBatching::Off) return;  // else AllowBatching(false) may have looked before the store
  }
  FWakeDeferred.store(false);
  WakeDelivery();
}

void TALDSAudioPlayer::AudioFormatArrived(const TWaveFormatExtensible& format) {
  // Before the start sequence the format is read from the graph instead.
  if (FPhase == TPlayPhase::Stopped) return;
  {
    std::lock_guard<TSLCriticalSection> guard(FStreamLock);
    FAudioQueue->Push(0, 0, &format, sizeof format, TMLDSEntryKind::Format);
  }
  WakeDelivery();
}

TWaveFormatExtensible TALDSAudioPlayer::AudioFormat() const {
  std::lock_guard<std::mutex> g(FPositionLock);
  return FAudioFormat;
}

void TALDSAudioPlayer::AnnounceFormat(const TWaveFormatExtensible& format) {
  if (SameStream(format, FAudioFormat)) return;
  {
    // The progress report reads the rate under this lock.
    std::lock_guard<std::mutex> g(FPositionLock);
    FAudioFormat = format;
  }
  // A new stream in the chain, where the old one's last block went before it: the filter
  // designs for the new rate, the output plays on in the new format. The text stream goes on.
  FOutputPin->Notify(MakeOperation<TOWStartWaveOperation>(FAudioFormat, static_cast<double>(FAudioFormat.Format.nSamplesPerSec), FPaused));
  // The chain's queue is asked afresh once the output has taken the new format up.
  TightenPacing();
}

void TALDSAudioPlayer::TextSampleArrived(int64_t start, int64_t end, const uint8_t* data, uint32_t size) {
  if (FPhase == TPlayPhase::Stopped) return;
  // Text is not batched: a caption asks for a wake at once, which also carries along audio that is
  // waiting.
  FTextQueue->Push(start, end, data, size);
  WakeDelivery();
}

void TALDSAudioPlayer::WakeDelivery() {
  // Wakes are merged: of three samples arriving before the thread runs, the first sets the flag
  // and signals, and the other two find it set. DeliverAll clears it before looking at the queues,
  // so a later sample signals again.
  if (FNotifyThread && !FDeliveryWoken.exchange(true, std::memory_order_acq_rel)) FNotifyThread->Signal();
}

void TALDSAudioPlayer::WakeDeferred() {
  if (FWakeDeferred.exchange(false)) WakeDelivery();
}

void TALDSAudioPlayer::AllowBatching(bool allow) {
  TBatching batching = TBatching::Off;
  if (allow && UseManualClock())
    batching = FManualClock ? TBatching::BankedTicks : TBatching::Off;
  else if (allow)
    batching = FPacedClock ? TBatching::LateWaits : TBatching::Off;
  FBatching.store(batching);
  if (!allow) {
    TightenPacing();
    WakeDeferred();
  }
}

void TALDSAudioPlayer::TightenPacing() {
  if (FPacedClock) FPacedClock->Tighten();
}

void TALDSAudioPlayer::DeliverAll() {
  // Taking the wake first: a sample queued from here on wakes the thread once more.
  FDeliveryWoken.exchange(false, std::memory_order_acq_rel);
  FDeliveryWakes.fetch_add(1, std::memory_order_relaxed);
  const uint64_t delivered = FBlocksDelivered.load();
  while (DeliverQueued(false)) {
  }
  if (FBlocksDelivered.load() != delivered) PaceFromQueueLevel();
}

void TALDSAudioPlayer::PaceFromQueueLevel() {
  if (FBatching.load() != TBatching::LateWaits) return;
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return;
  // An answer that comes back after a seek, a pause or a new format (a new epoch) is refused,
  // and the answers from before such a change count no more.
  const uint32_t epoch = FPacedClock->Epoch();
  const int64_t lateness = FPacedClock->Lateness();
  if (epoch != FPacingEpoch) {
    FPacing.Reset();
    FPacingEpoch = epoch;
  }
  // The least of every queue downstream; none to watch is no room.
  int64_t low = -1;
  for (const TOWQueueMeterPtr& meter : FQueueMeters) {
    const int64_t level = meter->TakeLowWater();
    low = low < 0 ? level : std::min(low, level);
  }
  FPacedClock->SetLateness(epoch, FPacing.Next(low, lateness, FBlockDuration.load()));
}

// =============================================================================================
// Pumping, delivery and positions

void TALDSAudioPlayer::RequestPump() {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return;
  auto request = MakeOperation<TOWPumpRequestOperation>();
  request->Master = this;
  request->ClaimState = TOWPumpRequestOperation::ClaimOffered;
  request->ClaimPriority = FPumpPriority;
  request->Speed = 1.0f;
  FOutputPin->Notify(request);
  FQueueMeters = std::move(request->QueueMeters);
  if (request->Master == this) {
    FSelfPumped = true;
  } else {
    FSelfPumped = false;
    FPumpOwner = request->Master;
  }
}

void TALDSAudioPlayer::MasterPumpTick(TObject* Pump, uint64_t OperationId) {
  if (!FRunning) return;
  // The same pump operation can reach the player through both output pins; if id 7 comes twice,
  // only the first ticks, unless a start or halt has forced one. The tick does not wait, because
  // HandleOperation holds the lock that the delivery needs.
  if (!FSelfPumped && Pump == FPumpOwner.load() && (OperationId != FLastPumpOperationId || FForceTick)) ClockTick(false);
  FForceTick = false;
  FLastPumpOperationId = OperationId;
}

void TALDSAudioPlayer::ExternalClockTick() {
  if (FRunning && FClockSource == TSLClockSource::csExternal) ClockTick(true);
}

void TALDSAudioPlayer::ClockTick(bool Wait) {
  // The reset must precede the tick: a delivery may finish before the wait begins, and a later
  // reset would erase its signal. It also removes a signal left by an earlier delivery. The wait
  // is bounded, so a tick that yields no sample cannot hold up the clock's thread for good.
  FDeliveryEvent->Reset();
  if (FManualClock) FManualClock->Tick();
  if (Wait) FDeliveryEvent->WaitFor(1000);
}

bool TALDSAudioPlayer::GetPositions(int64_t& current, int64_t& stop) {
  return FDecoding && FDecoding->GetPositions(FAudioFormat.Format.nSamplesPerSec, current, stop);
}

bool TALDSAudioPlayer::SetPosition(int64_t frame) {
  return FDecoding && FDecoding->SetPosition(FAudioFormat.Format.nSamplesPerSec, frame);
}

bool TALDSAudioPlayer::DeliverQueued(bool Drain) {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold && !Drain) return false;
  // The positions read here serve only the progress report; nobody listening, nothing to read.
  int64_t current = 0, stop = 0;
  const bool reporting = FOnProgress || FProgressPin->IsConnected();
  if (reporting && GetPositions(current, stop)) {
    FCurrentPosition = current;
    FStopPosition = stop;
  }
  FRewinding = false;
  bool delivered = false;
  bool more = false;
  try {
    for (int i = 0;; ++i) {
      if (i == 11) {
        more = FAudioQueue->HasEntries() || FTextQueue->HasEntries();
        break;
      }
      TMLDSBufferEntry* audio = FAudioQueue->Pop();
      TMLDSBufferEntry* text = FTextQueue->Pop();
      if (!audio && !text) break;
      if (audio && audio->Kind == TMLDSEntryKind::Format) {
        TWaveFormatExtensible format{};
        std::memcpy(&format, audio->Data(), std::min<size_t>(audio->Length, sizeof format));
        FAudioQueue->Recycle(audio);
        audio = nullptr;
        AnnounceFormat(format);
      }
      if (audio) {
        const uint32_t align = FAudioFormat.Format.nBlockAlign;
        const uint32_t frames = align ? audio->Length / align : 0;
        TALAudioBufferPtr buffer = TALAudioBuffer::Create(FAudioFormat, frames, audio->Data());
        FRewinding = false;
        buffer->TimeStamp().Valid = true;
        buffer->TimeStamp().StartTime = audio->StartTime;
        buffer->TimeStamp().EndTime = audio->EndTime;
        FBlockDuration.store(audio->EndTime - audio->StartTime, std::memory_order_relaxed);
        // The entry goes back to its queue, for the next sample to reuse (not to be read after).
        FAudioQueue->Recycle(audio);
        FOutputPin->SendBuffer(buffer);
        FBlocksDelivered.fetch_add(1, std::memory_order_relaxed);
        delivered = true;
      }
      if (text) {
        std::string value(reinterpret_cast<const char*>(text->Data()), text->Length);
        FTextQueue->Recycle(text);
        FTextOutputPin->Notify(MakeOperation<TOWSuppliedStringOperation>(value));
        if (FOnCaptionText) FOnCaptionText(this, value);
      }
      // A stop that arrived during a delivery took the lock over: the stopping thread
      // drains the rest in order.
      if (!Drain && !Lock().HeldByCurrentThread()) break;
    }
  } catch (...) {
    if (delivered) FDeliveryEvent->Set();
    UpdatePosition();
    throw;
  }
  if (delivered) FDeliveryEvent->Set();
  UpdatePosition();
  return more;
}

void TALDSAudioPlayer::UpdatePosition() {
  if (!FOnProgress && !FProgressPin->IsConnected()) return;
  if (!FDecoding || !FDecoding->CanSeek()) return;
  int64_t current = FCurrentPosition, stop = FStopPosition;
  // Under the manual clock the position read at the start of the delivery is used as it stands;
  // otherwise the graph is asked afresh. A position equal to the last reported one posts nothing.
  if (!UseManualClock()) {
    if (!GetPositions(current, stop)) return;
  }
  std::lock_guard<std::mutex> g(FPositionLock);
  if (current != FReportedPosition) {
    FReportedPosition = current;
    FReportedStop = stop;
    PostToEventWindow(ProgressMessage);
  }
}

void TALDSAudioPlayer::FireProgress() {
  int64_t position, stop;
  uint32_t rate;
  {
    // The values are copied under the lock and the handlers called after it is released, because a
    // handler that calls back into the player could otherwise block on this mutex.
    std::lock_guard<std::mutex> g(FPositionLock);
    position = FReportedPosition;
    stop = FReportedStop;
    rate = FAudioFormat.Format.nSamplesPerSec;
  }
  if (FOnProgress) FOnProgress(this, 0, stop, position);
  // The length is given in days: 13230000 frames at 44100 per second are 300 s, or about 0.00347.
  // An unknown rate gives 0.
  const double days = rate ? static_cast<double>(stop) / rate / 86400.0 : 0.0;
  FProgressPin->SetValue(position, 0, stop, 0.0, days);
}

void TALDSAudioPlayer::Seek(int64_t frame) {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return;
  bool built = false;
  try {
    built = BuildGraph();
  } catch (...) {
    if (!FOpened) ReleaseGraphObjects();
    throw;
  }
  if (!built) {
    // What a failed build left behind would stand in the way of the next one.
    ReleaseGraphObjects();
    return;
  }
  if (!FDecoding || !FDecoding->CanSeek()) return;
  if (FAudioFormat.Format.nSamplesPerSec == 0 && FDecoding->HasAudioGrabber()) {
    TWaveFormatExtensible connected{};
    if (ReadConnectedFormat(connected)) FAudioFormat = connected;
  }
  if (SetPosition(frame)) {
    FOutputPin->Notify(MakeOperation<TOWFlushStreamOperation>());
    // The output starts its queue afresh: what it held before the flush is no room now.
    TightenPacing();
    FAudioQueue->Clear();
    FTextQueue->Clear();
  }
}

void TALDSAudioPlayer::Rewind(bool AndRun) {
  // Stays set until a delivery pass runs, so a looped file that ends again without one is not
  // rewound over and over.
  if (FRewinding) return;
  FRewinding = true;
  if (FManualClock) FManualClock->Reset();
  if (!FDecoding || !FDecoding->CanSeek()) return;
  SetPosition(0);
  // Going through RunDecoding keeps a paused player paused: it prerolls at the new place.
  if (AndRun) RunDecoding();
}

// =============================================================================================

void RegisterPlayerClasses() {
  // Lets a stored form create the player by its class name, so this has to run before such a form
  // is loaded.
  TLPStreamRoot::RegisterClass("TALDSAudioPlayer", [](TLPStreamRoot&, const std::string& name) -> std::unique_ptr<TLPStreamable> {
    auto player = std::make_unique<TALDSAudioPlayer>();
    player->SetName(name);
    return player;
  });
}
