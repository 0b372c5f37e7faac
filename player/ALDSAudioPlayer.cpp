#include "player/ALDSAudioPlayer.h"

#include <gst/audio/audio.h>

#include <QMetaObject>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "framework/FilePath.h"
#include "framework/SLExceptions.h"

namespace {

// Integer PCM only reaches the audio capture point.
const char* const PcmCaps = "audio/x-raw, format=(string){ S16LE, S24LE, S32LE, U8 }, layout=(string)interleaved";

// How long a build waits at most for the decoder to show its pads (a safety bound only: the
// wait normally ends at the audio pad, an error or the decoder's last pad).
constexpr auto MaxPadWait = std::chrono::seconds(20);

int64_t To100ns(GstClockTime t) { return GST_CLOCK_TIME_IS_VALID(t) ? static_cast<int64_t>(t / 100) : 0; }

bool IsAudioCaps(GstCaps* caps) {
  if (!caps || gst_caps_is_empty(caps) || gst_caps_is_any(caps)) return false;
  const char* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  return g_str_has_prefix(name, "audio/x-raw");
}
bool IsTextCaps(GstCaps* caps) {
  if (!caps || gst_caps_is_empty(caps) || gst_caps_is_any(caps)) return false;
  const char* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  return g_str_has_prefix(name, "text/");
}

GstCaps* PadCaps(GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  return caps;
}

// The integer format the capture point takes for a decoder's format: integer formats keep
// their width (little-endian, 8-bit unsigned), anything else becomes 32-bit.
const char* PcmFormatFor(GstCaps* caps) {
  GstAudioInfo info;
  if (!caps || !gst_audio_info_from_caps(&info, caps)) return "S16LE";
  if (!GST_AUDIO_INFO_IS_INTEGER(&info)) return "S32LE";
  switch (GST_AUDIO_INFO_WIDTH(&info)) {
    case 8: return "U8";
    case 16: return "S16LE";
    case 24: return "S24LE";
    default: return "S32LE";
  }
}

GstPadProbeReturn HoldPad(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }

// Holds a decoder pad's data until the first run. Only data is held: the format still
// travels to the capture point, so it can be read before anything is decoded for real.
gulong HoldData(GstPad* pad) {
  return gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      HoldPad, nullptr, nullptr);
}

// Whether the file can be opened for reading: S_OK; E_ACCESSDENIED when this process may not
// read it (or reach it); HRESULT_FILE_NOT_FOUND for anything else, a folder included.
HRESULT ProbeFile(const std::string& name) {
  const std::filesystem::path path = PathFromUtf8(name);
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec) return ec == std::errc::permission_denied ? E_ACCESSDENIED : HRESULT_FILE_NOT_FOUND;
  if (!std::filesystem::is_regular_file(status)) return HRESULT_FILE_NOT_FOUND;
  std::FILE* file = OpenForReading(path);
  if (!file) return errno == EACCES || errno == EPERM ? E_ACCESSDENIED : HRESULT_FILE_NOT_FOUND;
  std::fclose(file);
  return S_OK;
}

// A new element held by us (its floating reference sunk first, so the holder owns one).
TGstElementRef MakeElement(const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (element) gst_object_ref_sink(element);
  return TGstElementRef::Adopt(element);
}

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
  if (!DesignMode()) {
    FNotifyThread = std::make_unique<TSLNotifyThread>(ThreadName(""), [this] { DeliverQueued(false); });
    FManualClock = std::make_unique<TVLDSManualTimer>();
  }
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
    FNotifyThread = std::make_unique<TSLNotifyThread>(ThreadName(""), [this] { DeliverQueued(false); });
  }
}

TALDSAudioPlayer::~TALDSAudioPlayer() {
  {
    TLPLockHolder stop = Lock().StopLock();
    Halt(false, false, true);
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
    FDeliveryEvent.reset();
    FGraph.reset();
  }
}

void TALDSAudioPlayer::ComponentReady() {
  if (FEnabled) StartPlayback(false);
}

GstElement* TALDSAudioPlayer::Pipeline() const {
  return FGraph && FGraph->GraphBuilder ? FGraph->GraphBuilder->Element() : nullptr;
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
  if (!DesignMode() && !Loading() && FEnabled) {
    StartPlayback(false);
    if (!FOpened) FEnabled = false;
  }
  if (!FEnabled) Halt(FRestartOnNewFile, true, FFileName != FLastFileName);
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
    } else if (!DesignMode() && !Loading()) {
      Halt(false, false, true);
      StartPlayback(true);
      // Halt cleared Enabled; the player is still meant to play when the new file opened,
      // so that the file after it is taken up the same way.
      FEnabled = FOpened.load();
    }
  } else if (FGraphExists) {
    Halt(false, false, true);
  }
}

void TALDSAudioPlayer::SetPaused(bool value) {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return;
  if (value == FPaused) return;
  if (FPlaying) {
    if (value)
      Pause();
    else
      Resume();
  } else {
    FPaused = value;
    FPausePin->SetValue(FPaused);
  }
}

void TALDSAudioPlayer::SetClockSource(TSLClockSource value) {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return;
  if (value == FClockSource) return;
  FClockSource = value;
  if (!FMediaFilter) return;
  GstPipeline* pipeline = GST_PIPELINE(FMediaFilter.Get());
  if (FGraph->MediaControl) FGraph->MediaControl->Stop();
  if (FClockSource == TSLClockSource::csExternal) {
    int64_t base = 0;
    if (GstClock* current = gst_pipeline_get_clock(pipeline)) {
      base = To100ns(gst_clock_get_time(current));
      gst_object_unref(current);
    }
    if (!FManualClock) {
      FGraph->ReportError("Can't obtain set custom clock source.", E_POINTER);
      return;
    }
    FManualClock->SetBaseTime(base);
    FManualClock->SetPipeline(GST_ELEMENT(pipeline));
    gst_pipeline_use_clock(pipeline, FManualClock->Clock());
  } else {
    gst_pipeline_auto_clock(pipeline);
  }
  if (FEnabled && FGraph->MediaControl) FGraph->MediaControl->Run();
}

void TALDSAudioPlayer::SetLoop(bool value) { FLoop = value; }
void TALDSAudioPlayer::SetRestartOnNewFile(bool value) { FRestartOnNewFile = value; }
void TALDSAudioPlayer::SetPumpPriority(int32_t value) { FPumpPriority = value; }

void TALDSAudioPlayer::Pause() {
  if (FPaused) return;
  if (DesignMode()) {
    FPaused = true;
    FPausePin->SetValue(true);
    return;
  }
  if (FEnabled) FOutputPin->Notify(MakeOperation<TOWSLPauseOperation>());
  if (FPlaying) FPaused = FGraph->MediaControl && SUCCEEDED(FGraph->MediaControl->Pause());
  FPausePin->SetValue(FPaused);
}

void TALDSAudioPlayer::Resume() {
  if (!FPaused) return;
  FPaused = false;
  FPausePin->SetValue(false);
  if (DesignMode() || !FEnabled) return;
  FOutputPin->Notify(MakeOperation<TOWSLResumeOperation>());
  if (FOpened && FGraph->MediaControl) FGraph->MediaControl->Run();
}

// =============================================================================================
// Start and stop

void TALDSAudioPlayer::StartPlayback(bool KeepChain) {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return;
  if (FFileName.empty()) return;
  RequestPump();
  OpenAndStart(KeepChain);
}

void TALDSAudioPlayer::OpenAndStart(bool KeepChain) {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return;
  if (FPlaying) return;
  FForceTick = true;
  if (FGraphExists && FMediaSeeking) {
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

  WAVEFORMATEXTENSIBLE format = FAudioFormat;
  if (FAudioGrabber) {
    WAVEFORMATEXTENSIBLE connected{};
    if (ReadConnectedFormat(connected)) format = connected;
  }
  if (!KeepChain) {
    FAudioFormat = format;
    SendStartWave();
  } else if (!SameStream(format, FAudioFormat)) {
    FOutputPin->Notify(MakeOperation<TOWStopOperation>());
    FAudioFormat = format;
    SendStartWave();
  }
  FLastFileName = FFileName;
  // Positions are kept in frames (the pipeline is asked in time and converted).
  FStarting = true;
  try {
    RunDecoding();
  } catch (...) {
    FStarting = false;
    throw;
  }
  FPlaying = true;
  FStarting = false;
  if (FClockSource == TSLClockSource::csInternal) {
    FOutputPin->Notify(MakeOperation<TOWStartPumpOperation>());
    FTextOutputPin->Notify(MakeOperation<TOWStartPumpOperation>());
  }
}

void TALDSAudioPlayer::SendStartWave() {
  FEndOfStreamSent = false;
  FOutputPin->Notify(MakeOperation<TOWStartWaveOperation>(FAudioFormat, static_cast<double>(FAudioFormat.Format.nSamplesPerSec), FPaused));
  FTextOutputPin->Notify(MakeOperation<TOWStartOperation>());
}

void TALDSAudioPlayer::RunDecoding() {
  ReleaseHeldPads();
  // A player that starts paused only prerolls: the graph runs when it is resumed. Running it
  // and pausing it at once is not enough, since the renderer may still be finishing its own
  // change to running after the pause has returned, and would then go on playing.
  if (FPaused && FGraph->MediaControl) {
    const HRESULT hr = FGraph->MediaControl->Pause();
    if (FAILED(hr)) {
      FGraph->MediaControl->Stop();
      FGraph->ReportError("Can't start DirectShow graph.", hr);
      return;
    }
  } else if (!FGraph->RunGraph()) {
    return;
  }
  FRunning = true;
  FDeliveryEvent->Set();
}

void TALDSAudioPlayer::Halt(bool NotifyPins, bool EndStop, bool Teardown, bool AtEnd) {
  TLPLockHolder stop = Lock().StopLock();
  if (FOpened) {
    FGraph->StopGraph(false);
    FForceTick = true;
    if (FOnStop) FOnStop(this);
    if (NotifyPins) {
      auto send = [this](auto makeOperation) {
        FOutputPin->Notify(makeOperation());
        FTextOutputPin->Notify(makeOperation());
      };
      if (AtEnd) {
        DeliverRemaining();
        send([] { return MakeOperation<TOWEndOfStreamOperation>(); });
      } else if (EndStop) {
        send([] { return MakeOperation<TOWEndStopOperation>(); });
      } else {
        send([] { return MakeOperation<TOWStopOperation>(); });
      }
      FEndOfStreamSent = AtEnd;
    }
  }
  FGraph->StopGraph(false);
  DeliverRemaining();
  if (Teardown) TeardownGraph();
  FAudioQueue->Clear();
  FTextQueue->Clear();
  FOpened = false;
  FPlaying = false;
  FRunning = false;
  FEnabled = false;
}

// Sends down what the capture points queued before the graph stopped.
void TALDSAudioPlayer::DeliverRemaining() {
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
  if (!FEndOfStreamSent.exchange(false)) return;
  FOutputPin->Notify(MakeOperation<TOWEndStopOperation>());
  FTextOutputPin->Notify(MakeOperation<TOWEndStopOperation>());
}

bool TALDSAudioPlayer::HandleOperation(const TOWOperationPtr& op) {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return false;
  if (OperationIs<TOWStartSampleRateOperation>(op)) {
    OpenAndStart(false);
  } else if (OperationIs<TOWStopOperation>(op)) {
    Halt(true, false, false);
  } else if (auto* pump = OperationAs<TOWMasterPumpOperation>(op)) {
    MasterPumpTick(pump->Pumper, pump->Id());
  }
  return false;
}

bool TALDSAudioPlayer::HandleClockPinOperation(const TOWOperationPtr&) {
  FClockPin->Notify(MakeOperation<TOWClockNeededOperation>(FEnabled && !FPaused));
  return false;
}

void TALDSAudioPlayer::HandleGraphEvent(long code, intptr_t, intptr_t) {
  switch (code) {
    case EC_COMPLETE:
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
      Halt(FRestartOnNewFile, true, false, true);
      break;
    case StopRequestMessage:
      Stop();
      break;
    default:
      break;
  }
}

void TALDSAudioPlayer::PostToEventWindow(uint32_t msg) {
  if (FGraph && FGraph->EventWindow()) FGraph->EventWindow()->PostMessage(msg, 0, 0);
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

  FAudioGrabberCallback = std::make_unique<TDSSampleGrabberCB>(this, &TALDSAudioPlayer::AudioSampleArrived);
  FTextGrabberCallback = std::make_unique<TDSSampleGrabberCB>(this, &TALDSAudioPlayer::TextSampleArrived);

  if (!FGraph->CreateGraph()) return false;
  FGraph->AddAdditionalFilters();
  if (!FGraph->ObtainMediaControl()) return false;
  TDSGraphBuilder& graph = *FGraph->GraphBuilder;
  GstElement* pipeline = graph.Element();

  FMediaFilter = TGstElementRef::Share(pipeline);
  if (!FMediaFilter) {
    FGraph->ReportError("Can't obtain IMediaFilter.", E_NOINTERFACE);
    return false;
  }
  if (UseManualClock()) {
    if (!FManualClock) {
      FGraph->ReportError("Can't obtain set custom clock source.", E_POINTER);
      return false;
    }
    FManualClock->Reset();
    FManualClock->SetPipeline(pipeline);
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), FManualClock->Clock());
  }
  FMediaSeeking = TGstElementRef::Share(pipeline);
  FGraph->AttachEvents();

  // The file source. A file that cannot be read fails here, as opening it would.
  {
    HRESULT hr = ProbeFile(FFileName);
    TGstElementRef source = SUCCEEDED(hr) ? MakeElement("filesrc") : TGstElementRef();
    if (source) {
      g_object_set(source.Get(), "location", FFileName.c_str(), nullptr);
      hr = graph.AddFilter(source.Get(), "File Source Filter");
    } else if (SUCCEEDED(hr)) {
      hr = E_FAIL;
    }
    if (FAILED(hr)) {
      char text[4096];
      std::snprintf(text, sizeof text, "Can't open file : %s .", FFileName.c_str());
      FGraph->ReportError(text, hr);
      return false;
    }
    FSourceFilter = source;
  }
  FDecoder = MakeElement("decodebin");
  if (!FDecoder || FAILED(graph.AddFilter(FDecoder.Get(), "Decoder")) ||
      !gst_element_link(FSourceFilter.Get(), FDecoder.Get())) {
    FGraph->ReportError("Can't connect audio sample grabber input pin.", 0);
    return false;
  }
  {
    std::lock_guard<std::mutex> g(FPadMutex);
    FAudioPadLinked = false;
    FNoMorePads = false;
    FHoldDecoding = true;
  }
  g_signal_connect(FDecoder.Get(), "pad-added", G_CALLBACK(&TALDSAudioPlayer::PadAdded), this);
  g_signal_connect(FDecoder.Get(), "no-more-pads", G_CALLBACK(&TALDSAudioPlayer::NoMorePads), this);

  // The audio capture point, behind a converter that offers integer PCM only.
  TGstElementRef grabber = MakeElement("identity");
  if (!grabber) return false;
  HRESULT hr = graph.AddFilter(grabber.Get(), "Audio Grabber");
  if (FAILED(hr)) {
    FGraph->ReportError("Can't set audio sample grabber.", hr);
    return false;
  }
  FAudioGrabber = grabber;
  g_object_set(grabber.Get(), "silent", TRUE, nullptr);
  {
    TGstPadRef sink = TGstPadRef::Adopt(gst_element_get_static_pad(grabber.Get(), "sink"));
    if (!sink) {
      FGraph->ReportError("Can't obtain audio sample grabber input pin.", 0);
      return false;
    }
    FAudioGrabberCallback->AttachTo(sink.Get());
  }
  {
    TGstElementRef convert = MakeElement("audioconvert");
    TGstElementRef filter = MakeElement("capsfilter");
    GstCaps* caps = gst_caps_from_string(PcmCaps);
    bool ok = convert && filter && caps;
    if (ok) {
      g_object_set(filter.Get(), "caps", caps, nullptr);
      ok = SUCCEEDED(graph.AddFilter(convert.Get(), "Audio Converter")) &&
           SUCCEEDED(graph.AddFilter(filter.Get(), "Audio Format")) &&
           gst_element_link_many(convert.Get(), filter.Get(), grabber.Get(), nullptr);
    }
    if (caps) gst_caps_unref(caps);
    if (!ok) {
      FGraph->ReportError("Can't set audio sample grabber format.", E_FAIL);
      return false;
    }
    FAudioInput = convert;
    FAudioCaps = filter;
  }
  TGstPadRef grabberOut = TGstPadRef::Adopt(gst_element_get_static_pad(grabber.Get(), "src"));
  if (!grabberOut) {
    FGraph->ReportError("Can't obtain audio sample grabber output pin.", 0);
    return false;
  }
  TGstElementRef renderer = MakeElement("fakesink");
  if (!renderer) {
    FGraph->ReportError("Can't obtain null audio render.", E_FAIL);
    return false;
  }
  g_object_set(renderer.Get(), "sync", TRUE, "async", TRUE, nullptr);
  hr = graph.AddFilter(renderer.Get(), "NULL Audio Renderer");
  if (FAILED(hr)) {
    FGraph->ReportError("Can't obtain null audio render.", hr);
    return false;
  }
  FAudioNullRenderer = renderer;
  TGstPadRef rendererIn = TGstPadRef::Adopt(gst_element_get_static_pad(renderer.Get(), "sink"));
  if (!rendererIn) {
    FGraph->ReportError("Can't obtain null audio render input pin.", 0);
    return false;
  }
  hr = graph.ConnectDirect(grabberOut.Get(), rendererIn.Get());
  if (FAILED(hr)) {
    FGraph->ReportError("Can't render audio sample grabber output pin.", hr);
    return false;
  }

  // Let the decoder find the streams: its pads appear while the pipeline prerolls. The
  // audio pad is linked as it appears and held until the first run.
  graph.ClearLastError();
  GstStateChangeReturn change = gst_element_set_state(pipeline, GST_STATE_PAUSED);
  bool linked = false;
  {
    std::unique_lock<std::mutex> g(FPadMutex);
    const auto deadline = std::chrono::steady_clock::now() + MaxPadWait;
    while (change != GST_STATE_CHANGE_FAILURE) {
      if (FAudioPadLinked || FNoMorePads) break;
      if (graph.LastError() != S_OK) break;
      if (std::chrono::steady_clock::now() >= deadline) break;
      FPadCond.wait_for(g, std::chrono::milliseconds(2));
    }
    linked = FAudioPadLinked;
  }
  // The decoder sends its format ahead of its first (held) data; wait for it to arrive.
  if (linked) {
    TGstPadRef in = TGstPadRef::Adopt(gst_element_get_static_pad(grabber.Get(), "sink"));
    const auto deadline = std::chrono::steady_clock::now() + MaxPadWait;
    while (!gst_pad_has_current_caps(in.Get()) && graph.LastError() == S_OK &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    linked = gst_pad_has_current_caps(in.Get());
  }
  if (!linked) {
    FGraph->ReportError("Can't connect audio sample grabber input pin.", 0);
    return false;
  }

  FGraph->GraphStarted();
  FGraph->NotifyGraphChanged();
  FOpened = true;
  ++FGraphBuildCount;
  FGraph->DoGraphBuilt();
  return true;
}

void TALDSAudioPlayer::PadAdded(GstElement*, GstPad* pad, gpointer data) {
  auto* self = static_cast<TALDSAudioPlayer*>(data);
  GstCaps* caps = PadCaps(pad);
  const bool audio = IsAudioCaps(caps);
  const bool text = IsTextCaps(caps);
  const char* pcm = audio ? PcmFormatFor(caps) : nullptr;
  if (caps) gst_caps_unref(caps);
  if (text) {
    self->ConnectTextPad(pad);
    return;
  }
  if (!audio) return;
  std::lock_guard<std::mutex> g(self->FPadMutex);
  if (!self->FAudioInput) return;
  TGstPadRef target = TGstPadRef::Adopt(gst_element_get_static_pad(self->FAudioInput.Get(), "sink"));
  if (!target || gst_pad_is_linked(target.Get())) return;
  if (self->FAudioCaps) {
    GstCaps* fixed = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, pcm, "layout", G_TYPE_STRING,
                                         "interleaved", nullptr);
    g_object_set(self->FAudioCaps.Get(), "caps", fixed, nullptr);
    gst_caps_unref(fixed);
  }
  if (gst_pad_link(pad, target.Get()) != GST_PAD_LINK_OK) return;
  if (self->FHoldDecoding) {
    self->FHeldPads.emplace_back(static_cast<GstPad*>(gst_object_ref(pad)), HoldData(pad));
  }
  self->FAudioPadLinked = true;
  self->FPadCond.notify_all();
}

void TALDSAudioPlayer::NoMorePads(GstElement*, gpointer data) {
  auto* self = static_cast<TALDSAudioPlayer*>(data);
  std::lock_guard<std::mutex> g(self->FPadMutex);
  self->FNoMorePads = true;
  self->FPadCond.notify_all();
}

// A text stream gets its own capture point and null renderer, made when the stream appears.
void TALDSAudioPlayer::ConnectTextPad(GstPad* pad) {
  std::lock_guard<std::mutex> g(FPadMutex);
  if (!FGraph->GraphBuilder) return;
  TDSGraphBuilder& graph = *FGraph->GraphBuilder;
  if (!FTextGrabber) {
    TGstElementRef grabber = MakeElement("identity");
    TGstElementRef renderer = MakeElement("fakesink");
    if (!grabber || !renderer) return;
    g_object_set(grabber.Get(), "silent", TRUE, nullptr);
    g_object_set(renderer.Get(), "sync", TRUE, "async", FALSE, nullptr);
    if (FAILED(graph.AddFilter(grabber.Get(), "Text Grabber"))) return;
    if (FAILED(graph.AddFilter(renderer.Get(), "NULL Text Renderer"))) {
      graph.RemoveFilter(grabber.Get());
      return;
    }
    if (!gst_element_link(grabber.Get(), renderer.Get())) {
      graph.RemoveFilter(grabber.Get());
      graph.RemoveFilter(renderer.Get());
      return;
    }
    TGstPadRef sink = TGstPadRef::Adopt(gst_element_get_static_pad(grabber.Get(), "sink"));
    FTextGrabberCallback->AttachTo(sink.Get());
    gst_element_sync_state_with_parent(renderer.Get());
    gst_element_sync_state_with_parent(grabber.Get());
    FTextGrabber = grabber;
    FTextNullRenderer = renderer;
  }
  TGstPadRef target = TGstPadRef::Adopt(gst_element_get_static_pad(FTextGrabber.Get(), "sink"));
  if (!target || gst_pad_is_linked(target.Get()) || gst_pad_link(pad, target.Get()) != GST_PAD_LINK_OK) return;
  if (FHoldDecoding) FHeldPads.emplace_back(static_cast<GstPad*>(gst_object_ref(pad)), HoldData(pad));
}

void TALDSAudioPlayer::ReleaseHeldPads() {
  std::vector<std::pair<GstPad*, gulong>> held;
  {
    std::lock_guard<std::mutex> g(FPadMutex);
    FHoldDecoding = false;
    held.swap(FHeldPads);
  }
  for (auto& [pad, id] : held) {
    gst_pad_remove_probe(pad, id);
    gst_object_unref(pad);
  }
}

bool TALDSAudioPlayer::ReadConnectedFormat(WAVEFORMATEXTENSIBLE& format) {
  if (!FAudioGrabber) return false;
  TGstPadRef pad = TGstPadRef::Adopt(gst_element_get_static_pad(FAudioGrabber.Get(), "sink"));
  if (!pad) return false;
  GstCaps* caps = gst_pad_get_current_caps(pad.Get());
  if (!caps) {
    // The first run has not negotiated yet: the decoder's pad already knows its format,
    // and the converter in front of the grabber settles it as the allowed caps say.
    // When the decoder has no pad linked yet nothing is known, and the format stays as it was.
    caps = gst_pad_get_allowed_caps(pad.Get());
    if (caps && !gst_caps_is_fixed(caps)) {
      gst_caps_unref(caps);
      return false;
    }
  }
  if (!caps) return false;
  GstAudioInfo info;
  const bool ok = gst_audio_info_from_caps(&info, caps);
  gst_caps_unref(caps);
  if (!ok || !GST_AUDIO_INFO_IS_INTEGER(&info)) return false;
  WAVEFORMATEXTENSIBLE r{};
  r.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  r.Format.nChannels = static_cast<uint16_t>(GST_AUDIO_INFO_CHANNELS(&info));
  r.Format.nSamplesPerSec = static_cast<uint32_t>(GST_AUDIO_INFO_RATE(&info));
  r.Format.nBlockAlign = static_cast<uint16_t>(GST_AUDIO_INFO_BPF(&info));
  r.Format.nAvgBytesPerSec = r.Format.nSamplesPerSec * r.Format.nBlockAlign;
  r.Format.wBitsPerSample = static_cast<uint16_t>(GST_AUDIO_INFO_WIDTH(&info));
  r.Format.cbSize = 22;
  r.wValidBitsPerSample = static_cast<uint16_t>(GST_AUDIO_INFO_DEPTH(&info));
  r.dwChannelMask = DefaultChannelMask(r.Format.nChannels);
  r.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  format = r;
  return true;
}

void TALDSAudioPlayer::ReleaseGraphObjects() {
  TLPLockHolder hold = Lock().WriteLock();  // goes on even when empty
  // The pipeline stops before the stream lock is taken: a streaming thread may be waiting
  // for that lock, and stopping waits for the streaming threads.
  FGraph->StopGraph(false);
  FStreamLock.Enter();
  FGraph->StopGraph(false);
  FGraphExists = false;
  ReleaseHeldPads();
  if (FDecoder) g_signal_handlers_disconnect_by_data(FDecoder.Get(), this);
  FSourceFilter.Reset();
  try {
    FGraph->ReleaseGraph();
  } catch (...) {
  }
  {
    std::lock_guard<std::mutex> g(FPadMutex);
    FAudioGrabber.Reset();
    FTextGrabber.Reset();
    FAudioNullRenderer.Reset();
    FTextNullRenderer.Reset();
    FAudioInput.Reset();
    FAudioCaps.Reset();
    FDecoder.Reset();
  }
  FMediaSeeking.Reset();
  FGraph->MediaEvents.reset();
  FMediaFilter.Reset();
  if (FManualClock) {
    FManualClock->ClearAdvises();
    FManualClock->SetPipeline(nullptr);
  }
  FTextGrabberCallback.reset();
  FAudioGrabberCallback.reset();
  FStreamLock.Leave();
}

void TALDSAudioPlayer::TeardownGraph() {
  FGraph->GraphStopped();
  ReleaseGraphObjects();
}

namespace {
// Copies one captured sample with its start and end (100-ns units) into a queue.
void QueueSample(TMLDSBufferQueue& queue, GstBuffer* sample) {
  GstMapInfo map;
  if (!gst_buffer_map(sample, &map, GST_MAP_READ)) return;
  const GstClockTime pts = GST_BUFFER_PTS(sample);
  const GstClockTime dur = GST_BUFFER_DURATION(sample);
  const int64_t start = To100ns(pts);
  const int64_t end = GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(dur) ? To100ns(pts + dur) : start;
  queue.Push(start, end, map.data, static_cast<uint32_t>(map.size));
  gst_buffer_unmap(sample, &map);
}
}  // namespace

void TALDSAudioPlayer::AudioSampleArrived(TALDSAudioPlayer* player, double, GstBuffer* sample) {
  if (!player->FPlaying && !player->FStarting) return;
  {
    std::lock_guard<TSLCriticalSection> guard(player->FStreamLock);
    QueueSample(*player->FAudioQueue, sample);
  }
  if (player->FNotifyThread) player->FNotifyThread->Signal();
}

void TALDSAudioPlayer::TextSampleArrived(TALDSAudioPlayer* player, double, GstBuffer* sample) {
  if (!player->FPlaying && !player->FStarting) return;
  QueueSample(*player->FTextQueue, sample);
  if (player->FNotifyThread) player->FNotifyThread->Signal();
}

// =============================================================================================
// Pumping, delivery and positions

void TALDSAudioPlayer::RequestPump() {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold) return;
  auto request = MakeOperation<TOWPumpRequestOperation>();
  request->Master = this;
  request->ClaimState = 2;
  request->ClaimPriority = FPumpPriority;
  request->Speed = 1.0f;
  FOutputPin->Notify(request);
  if (request->Master == this) {
    FSelfPumped = true;
  } else {
    FSelfPumped = false;
    FPumpOwner = request->Master;
  }
}

void TALDSAudioPlayer::MasterPumpTick(TObject* Pump, uint64_t OperationId) {
  if (!FRunning) return;
  if (!FSelfPumped && Pump == FPumpOwner.load() && (OperationId != FLastPumpOperationId || FForceTick)) ClockTick(false);
  FForceTick = false;
  FLastPumpOperationId = OperationId;
}

void TALDSAudioPlayer::ExternalClockTick() {
  if (FRunning && FClockSource == TSLClockSource::csExternal) ClockTick(true);
}

void TALDSAudioPlayer::ClockTick(bool Wait) {
  FDeliveryEvent->Reset();
  if (FManualClock) FManualClock->Tick();
  if (Wait) FDeliveryEvent->WaitFor(1000);
}

bool TALDSAudioPlayer::GetPositions(int64_t& current, int64_t& stop) {
  if (!FMediaSeeking) return false;
  const uint32_t rate = FAudioFormat.Format.nSamplesPerSec;
  if (rate == 0) return false;
  gint64 pos = 0, dur = 0;
  if (!gst_element_query_position(FMediaSeeking.Get(), GST_FORMAT_TIME, &pos)) return false;
  if (!gst_element_query_duration(FMediaSeeking.Get(), GST_FORMAT_TIME, &dur)) dur = pos;
  current = static_cast<int64_t>(gst_util_uint64_scale(static_cast<guint64>(pos), rate, GST_SECOND));
  stop = static_cast<int64_t>(gst_util_uint64_scale(static_cast<guint64>(dur), rate, GST_SECOND));
  return true;
}

bool TALDSAudioPlayer::SetPosition(int64_t frame) {
  if (!FMediaSeeking) return false;
  const uint32_t rate = FAudioFormat.Format.nSamplesPerSec;
  if (rate == 0 || frame < 0) return false;
  const gint64 t = static_cast<gint64>(gst_util_uint64_scale(static_cast<guint64>(frame), GST_SECOND, rate));
  return gst_element_seek(FMediaSeeking.Get(), 1.0, GST_FORMAT_TIME,
                          static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET, t,
                          GST_SEEK_TYPE_NONE, -1);
}

void TALDSAudioPlayer::DeliverQueued(bool Drain) {
  TLPLockHolder hold = Lock().WriteLock();
  if (!hold && !Drain) return;
  // The positions read here serve only the progress report; nobody listening, nothing to read.
  int64_t current = 0, stop = 0;
  const bool reporting = FOnProgress || FProgressPin->IsConnected();
  if (reporting && GetPositions(current, stop)) {
    FCurrentPosition = current;
    FStopPosition = stop;
  }
  FRewinding = false;
  bool delivered = false;
  try {
    for (int i = 0; i < 11; ++i) {
      TMLDSBufferEntry* audio = FAudioQueue->Pop();
      TMLDSBufferEntry* text = FTextQueue->Pop();
      if (!audio && !text) break;
      if (audio) {
        const uint32_t align = FAudioFormat.Format.nBlockAlign;
        const uint32_t frames = align ? audio->Length / align : 0;
        TALAudioBufferPtr buffer = TALAudioBuffer::Create(FAudioFormat, frames);
        if (frames) std::memcpy(buffer->WritableData(), audio->Data(), static_cast<size_t>(frames) * align);
        FRewinding = false;
        buffer->TimeStamp().Valid = true;
        buffer->TimeStamp().StartTime = audio->StartTime;
        buffer->TimeStamp().EndTime = audio->EndTime;
        TMLDSBufferQueue::FreeEntry(audio);
        FOutputPin->SendBuffer(buffer);
        delivered = true;
      }
      if (text) {
        std::string value(reinterpret_cast<const char*>(text->Data()), text->Length);
        TMLDSBufferQueue::FreeEntry(text);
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
}

void TALDSAudioPlayer::UpdatePosition() {
  if (!FOnProgress && !FProgressPin->IsConnected()) return;
  if (!FMediaSeeking) return;
  int64_t current = FCurrentPosition, stop = FStopPosition;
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
    std::lock_guard<std::mutex> g(FPositionLock);
    position = FReportedPosition;
    stop = FReportedStop;
    rate = FAudioFormat.Format.nSamplesPerSec;
  }
  if (FOnProgress) FOnProgress(this, 0, stop, position);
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
  if (!FMediaSeeking) return;
  if (FAudioFormat.Format.nSamplesPerSec == 0 && FAudioGrabber) {
    WAVEFORMATEXTENSIBLE connected{};
    if (ReadConnectedFormat(connected)) FAudioFormat = connected;
  }
  if (SetPosition(frame)) {
    FOutputPin->Notify(MakeOperation<TOWFlushStreamOperation>());
    FAudioQueue->Clear();
    FTextQueue->Clear();
  }
}

void TALDSAudioPlayer::Rewind(bool AndRun) {
  if (FRewinding) return;
  FRewinding = true;
  if (FManualClock) FManualClock->Reset();
  if (!FMediaSeeking) return;
  SetPosition(0);
  if (AndRun) RunDecoding();
}

// =============================================================================================

void RegisterPlayerClasses() {
  TLPStreamRoot::RegisterClass("TALDSAudioPlayer", [](TLPStreamRoot&, const std::string& name) -> std::unique_ptr<TLPStreamable> {
    auto player = std::make_unique<TALDSAudioPlayer>();
    player->SetName(name);
    return player;
  });
}
