#include "platform/DSDecodingGraph.h"

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "framework/FilePath.h"
#include "platform/DSFileRangeSource.h"

namespace {

// Integer PCM only reaches the audio capture point.
const char* const PcmCaps = "audio/x-raw, format=(string){ S16LE, S24LE, S32LE, U8 }, layout=(string)interleaved";

// How long a build waits at most for the decoder to show its pads (a safety bound only: the
// wait normally ends at the audio pad, an error or the decoder's last pad).
constexpr auto MaxPadWait = std::chrono::seconds(20);

int64_t To100ns(GstClockTime t) { return GST_CLOCK_TIME_IS_VALID(t) ? static_cast<int64_t>(t / 100) : 0; }

bool CapsNamed(GstCaps* caps, const char* prefix) {
  if (!caps || gst_caps_is_empty(caps) || gst_caps_is_any(caps)) return false;
  return g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), prefix);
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

// The stream format of integer PCM caps; False for anything else.
bool PcmFormatOf(GstCaps* caps, TWaveFormatExtensible& format) {
  GstAudioInfo info;
  if (!caps || !gst_audio_info_from_caps(&info, caps) || !GST_AUDIO_INFO_IS_INTEGER(&info)) return false;
  const auto channels = static_cast<uint16_t>(GST_AUDIO_INFO_CHANNELS(&info));
  format = MakePcmFormat(static_cast<uint32_t>(GST_AUDIO_INFO_RATE(&info)),
                         static_cast<uint16_t>(GST_AUDIO_INFO_DEPTH(&info)), channels, DefaultChannelMask(channels));
  return true;
}

GstPadProbeReturn GrabberEvent(GstPad*, GstPadProbeInfo* info, gpointer graph) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  GstCaps* caps = nullptr;
  if (event && GST_EVENT_TYPE(event) == GST_EVENT_CAPS) gst_event_parse_caps(event, &caps);
  static_cast<TDSDecodingGraph*>(graph)->AudioEventArrived(caps);
  return GST_PAD_PROBE_OK;
}

// Holds a decoder pad's data until the first run. Only data is held: the format still
// travels to the capture point, so it can be read before anything is decoded for real.
unsigned long HoldData(GstPad* pad) {
  return gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      HoldPad, nullptr, nullptr);
}

// Whether the file can be opened for reading: S_OK; E_ACCESSDENIED when this process may not
// read it (or reach it); HRESULT_NOT_REGULAR_FILE for a pipe, a device or a socket, which is
// never opened (a pipe would wait for a writer); HRESULT_FILE_NOT_FOUND for anything else, a
// folder included.
HRESULT ProbeFile(const std::string& name) {
  const std::filesystem::path path = PathFromUtf8(name);
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec) return ec == std::errc::permission_denied ? E_ACCESSDENIED : HRESULT_FILE_NOT_FOUND;
  if (std::filesystem::is_directory(status)) return HRESULT_FILE_NOT_FOUND;
  if (!std::filesystem::is_regular_file(status)) return HRESULT_NOT_REGULAR_FILE;
  std::FILE* file = OpenForReading(path);
  if (!file) return errno == EACCES || errno == EPERM ? E_ACCESSDENIED : HRESULT_FILE_NOT_FOUND;
  std::fclose(file);
  return S_OK;
}

TGstPadRef StaticPad(const TGstElementRef& element, const char* name) {
  return element ? TGstPadRef::Adopt(gst_element_get_static_pad(element.Get(), name)) : TGstPadRef();
}

// Hands one captured buffer to a sample handler, with its start and end in 100-ns units.
void ForwardSample(const TDSDecodingGraph::TSampleHandler& handler, GstBuffer* sample) {
  if (!handler) return;
  GstMapInfo map;
  if (!gst_buffer_map(sample, &map, GST_MAP_READ)) return;
  const GstClockTime pts = GST_BUFFER_PTS(sample);
  const GstClockTime dur = GST_BUFFER_DURATION(sample);
  const int64_t start = To100ns(pts);
  const int64_t end = GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(dur) ? To100ns(pts + dur) : start;
  handler(start, end, map.data, static_cast<uint32_t>(map.size));
  gst_buffer_unmap(sample, &map);
}

}  // namespace

TDSDecodingGraph::TDSDecodingGraph(TDSGraphBuilder& graph, TSampleHandler audio, TSampleHandler text)
    : FAudioHandler(std::move(audio)),
      FTextHandler(std::move(text)),
      FAudioGrabberCallback(this, &TDSDecodingGraph::AudioSampleArrived),
      FTextGrabberCallback(this, &TDSDecodingGraph::TextSampleArrived),
      FGraph(&graph) {}

TDSDecodingGraph::~TDSDecodingGraph() { Disconnect(); }

GstElement* TDSDecodingGraph::PipelineElement() const { return FGraph ? FGraph->Element() : nullptr; }

bool TDSDecodingGraph::ObtainMediaFilter() {
  FMediaFilter = PipelineElement() != nullptr;
  return FMediaFilter;
}

void TDSDecodingGraph::UseClock(GstClock* clock) {
  if (GstElement* pipeline = PipelineElement()) gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
}

void TDSDecodingGraph::UseOwnClock() {
  if (GstElement* pipeline = PipelineElement()) gst_pipeline_auto_clock(GST_PIPELINE(pipeline));
}

int64_t TDSDecodingGraph::ClockTime() const {
  GstElement* pipeline = PipelineElement();
  GstClock* current = pipeline ? gst_pipeline_get_clock(GST_PIPELINE(pipeline)) : nullptr;
  if (!current) return 0;
  const int64_t time = To100ns(gst_clock_get_time(current));
  gst_object_unref(current);
  return time;
}

HRESULT TDSDecodingGraph::AddFileSource(const std::string& path) {
  HRESULT hr = ProbeFile(path);
  if (FAILED(hr)) return hr;
  // A plain MP3 is read without its tags, for the MP3 decoder; anything else whole.
  FMpegAudio = FindMpegAudioRange(path, FMpegAudioRange);
  TGstElementRef source = FMpegAudio ? DSMakeFileRangeSource(path, FMpegAudioRange) : DSMakeElement("filesrc");
  if (!source) return E_FAIL;
  if (!FMpegAudio) g_object_set(source.Get(), "location", path.c_str(), nullptr);
  hr = FGraph->AddFilter(source.Get(), "File Source Filter");
  if (SUCCEEDED(hr)) FSourceFilter = source;
  return hr;
}

// The MP3 decoder: mpegaudioparse ! mpg123audiodec in a bin with the parser's input and
// the decoder's output as its pads. Where either is missing, decodebin stands in.
TGstElementRef TDSDecodingGraph::MakeMpegAudioDecoder() {
  TGstElementRef parser = DSMakeElement("mpegaudioparse");
  TGstElementRef decoder = DSMakeElement("mpg123audiodec");
  if (!parser || !decoder) return TGstElementRef();
  TGstElementRef bin = TGstElementRef::Adopt(gst_bin_new(nullptr));
  // The bin takes a reference of its own to each (they are no longer floating).
  gst_bin_add_many(GST_BIN(bin.Get()), parser.Get(), decoder.Get(), nullptr);
  TGstPadRef in = StaticPad(parser, "sink");
  TGstPadRef out = StaticPad(decoder, "src");
  if (!gst_element_link(parser.Get(), decoder.Get()) ||
      !gst_element_add_pad(bin.Get(), gst_ghost_pad_new("sink", in.Get())) ||
      !gst_element_add_pad(bin.Get(), gst_ghost_pad_new("src", out.Get())))
    return TGstElementRef();
  return bin;
}

bool TDSDecodingGraph::AddDecoder() {
  TGstElementRef decoder;
  if (FMpegAudio) decoder = MakeMpegAudioDecoder();
  const bool singleOutput = static_cast<bool>(decoder);
  if (!decoder) decoder = DSMakeElement("decodebin");
  if (!decoder || FAILED(FGraph->AddFilter(decoder.Get(), "Decoder")) ||
      !gst_element_link(FSourceFilter.Get(), decoder.Get()))
    return false;
  {
    std::lock_guard<std::mutex> g(FPadMutex);
    FDecoder = decoder;
    if (singleOutput) FDecoderOutput = StaticPad(decoder, "src");
  }
  if (singleOutput) return true;
  g_signal_connect(decoder.Get(), "pad-added", G_CALLBACK(&TDSDecodingGraph::PadAdded), this);
  g_signal_connect(decoder.Get(), "pad-removed", G_CALLBACK(&TDSDecodingGraph::PadRemoved), this);
  g_signal_connect(decoder.Get(), "no-more-pads", G_CALLBACK(&TDSDecodingGraph::NoMorePads), this);
  return true;
}

bool TDSDecodingGraph::MakeAudioGrabber() {
  FAudioGrabber = DSMakeElement("identity");
  return static_cast<bool>(FAudioGrabber);
}

HRESULT TDSDecodingGraph::AddAudioGrabber() {
  HRESULT hr = FGraph->AddFilter(FAudioGrabber.Get(), "Audio Grabber");
  if (FAILED(hr)) {
    FAudioGrabber.Reset();
    return hr;
  }
  // The samples are taken by a probe on its input: no per-buffer signal, no message.
  g_object_set(FAudioGrabber.Get(), "silent", TRUE, "signal-handoffs", FALSE, nullptr);
  return hr;
}

bool TDSDecodingGraph::CaptureAudio() {
  TGstPadRef sink = StaticPad(FAudioGrabber, "sink");
  if (!sink) return false;
  FAudioGrabberCallback.AttachTo(sink.Get());
  if (FAudioEventHandler || FAudioFormatHandler)
    gst_pad_add_probe(sink.Get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                      GrabberEvent, this, nullptr);
  return true;
}

void TDSDecodingGraph::AudioEventArrived(GstCaps* caps) {
  TWaveFormatExtensible format{};
  if (caps && FAudioFormatHandler && PcmFormatOf(caps, format)) FAudioFormatHandler(format);
  if (FAudioEventHandler) FAudioEventHandler();
}

bool TDSDecodingGraph::AddPcmConverter() {
  TGstElementRef convert = DSMakeElement("audioconvert");
  TGstElementRef filter = DSMakeElement("capsfilter");
  GstCaps* caps = gst_caps_from_string(PcmCaps);
  bool ok = convert && filter && caps;
  if (ok) {
    g_object_set(filter.Get(), "caps", caps, nullptr);
    ok = SUCCEEDED(FGraph->AddFilter(convert.Get(), "Audio Converter")) &&
         SUCCEEDED(FGraph->AddFilter(filter.Get(), "Audio Format")) &&
         gst_element_link_many(convert.Get(), filter.Get(), FAudioGrabber.Get(), nullptr);
  }
  if (caps) gst_caps_unref(caps);
  if (!ok) return false;
  std::lock_guard<std::mutex> g(FPadMutex);
  FAudioInput = convert;
  FAudioCaps = filter;
  if (FDecoderOutput) {
    // The MP3 decoder's one output is linked now; its stream counts as shown, as a pad
    // of decodebin's would, once its format is known.
    TGstPadRef target = StaticPad(convert, "sink");
    if (gst_pad_link(FDecoderOutput.Get(), target.Get()) != GST_PAD_LINK_OK) return false;
    // The stream ending before any format is a decoder that shows no stream at all.
    const auto formatKnown = [](GstPad* pad, GstPadProbeInfo* info, gpointer self) {
      GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
      GstCaps* caps = nullptr;
      if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) gst_event_parse_caps(event, &caps);
      else if (GST_EVENT_TYPE(event) != GST_EVENT_EOS) return GST_PAD_PROBE_OK;
      static_cast<TDSDecodingGraph*>(self)->DecoderFormatKnown(pad, caps ? PcmFormatFor(caps) : nullptr);
      return GST_PAD_PROBE_REMOVE;
    };
    FFormatProbe = gst_pad_add_probe(FDecoderOutput.Get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, formatKnown, this, nullptr);
  }
  return true;
}

bool TDSDecodingGraph::HasGrabberOutput() const { return static_cast<bool>(StaticPad(FAudioGrabber, "src")); }

HRESULT TDSDecodingGraph::AddNullRenderer() {
  TGstElementRef renderer = DSMakeElement("fakesink");
  if (!renderer) return E_FAIL;
  // Nobody asks the renderer for its last sample: keeping it costs a lock and a reference
  // per block.
  g_object_set(renderer.Get(), "sync", TRUE, "async", TRUE, "enable-last-sample", FALSE, nullptr);
  HRESULT hr = FGraph->AddFilter(renderer.Get(), "NULL Audio Renderer");
  if (SUCCEEDED(hr)) FAudioNullRenderer = renderer;
  return hr;
}

bool TDSDecodingGraph::HasRendererInput() const { return static_cast<bool>(StaticPad(FAudioNullRenderer, "sink")); }

HRESULT TDSDecodingGraph::ConnectRenderer() {
  TGstPadRef out = StaticPad(FAudioGrabber, "src");
  TGstPadRef in = StaticPad(FAudioNullRenderer, "sink");
  return FGraph->ConnectDirect(out.Get(), in.Get());
}

bool TDSDecodingGraph::PrerollToFormat() {
  // The decoder finds the streams while the pipeline prerolls: the audio pad is linked as
  // it appears and held until the first run.
  FGraph->ClearLastError();
  GstStateChangeReturn change = gst_element_set_state(FGraph->Element(), GST_STATE_PAUSED);
  bool linked = false;
  {
    std::unique_lock<std::mutex> g(FPadMutex);
    const auto deadline = std::chrono::steady_clock::now() + MaxPadWait;
    while (change != GST_STATE_CHANGE_FAILURE) {
      if (FAudioPadLinked || FNoMorePads) break;
      if (FGraph->LastError() != S_OK) break;
      if (std::chrono::steady_clock::now() >= deadline) break;
      FPadCond.wait_for(g, std::chrono::milliseconds(2));
    }
    linked = FAudioPadLinked;
  }
  // The decoder sends its format ahead of its first (held) data; wait for it to arrive.
  if (linked) {
    TGstPadRef in = StaticPad(FAudioGrabber, "sink");
    const auto deadline = std::chrono::steady_clock::now() + MaxPadWait;
    while (!gst_pad_has_current_caps(in.Get()) && FGraph->LastError() == S_OK &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    linked = gst_pad_has_current_caps(in.Get());
  }
  return linked;
}

void TDSDecodingGraph::PadAdded(GstElement*, GstPad* pad, void* data) {
  auto* self = static_cast<TDSDecodingGraph*>(data);
  GstCaps* caps = PadCaps(pad);
  const bool audio = CapsNamed(caps, "audio/x-raw");
  const bool text = CapsNamed(caps, "text/");
  const char* pcm = audio ? PcmFormatFor(caps) : nullptr;
  if (caps) gst_caps_unref(caps);
  if (text) {
    self->ConnectTextPad(pad);
    return;
  }
  if (!audio) return;
  std::lock_guard<std::mutex> g(self->FPadMutex);
  if (!self->FAudioInput) return;
  TGstPadRef target = StaticPad(self->FAudioInput, "sink");
  if (!target) return;
  if (gst_pad_is_linked(target.Get())) {
    if (!self->FWaitingAudioPad) self->FWaitingAudioPad = TGstPadRef::Share(pad);
    return;
  }
  self->FixAudioFormat(pcm);
  if (gst_pad_link(pad, target.Get()) != GST_PAD_LINK_OK) return;
  self->AcceptAudioPad(pad);
}

// The linked audio pad goes (a chained stream moves on to its next part, or the decoder
// ends): an audio pad that came meanwhile takes its place, and its stream goes on to the
// capture point, its own format first.
void TDSDecodingGraph::PadRemoved(GstElement*, GstPad* pad, void* data) {
  auto* self = static_cast<TDSDecodingGraph*>(data);
  std::lock_guard<std::mutex> g(self->FPadMutex);
  if (self->FWaitingAudioPad.Get() == pad) {
    self->FWaitingAudioPad.Reset();
    return;
  }
  if (!self->FAudioInput || !self->FWaitingAudioPad) return;
  TGstPadRef target = StaticPad(self->FAudioInput, "sink");
  if (!target || gst_pad_is_linked(target.Get())) return;
  TGstPadRef next = std::move(self->FWaitingAudioPad);
  GstCaps* caps = PadCaps(next.Get());
  self->FixAudioFormat(PcmFormatFor(caps));
  if (caps) gst_caps_unref(caps);
  if (gst_pad_link(next.Get(), target.Get()) == GST_PAD_LINK_OK) self->AcceptAudioPad(next.Get());
}

void TDSDecodingGraph::DecoderFormatKnown(GstPad* pad, const char* pcm) {
  std::lock_guard<std::mutex> g(FPadMutex);
  FFormatProbe = 0;
  if (!pcm) {
    FNoMorePads = true;
    FPadCond.notify_all();
    return;
  }
  // The converter learns the integer format before the decoder's format reaches it.
  FixAudioFormat(pcm);
  AcceptAudioPad(pad);
}

// Under FPadMutex: the capture point takes the integer format for the decoder's.
void TDSDecodingGraph::FixAudioFormat(const char* pcm) {
  if (!FAudioCaps) return;
  GstCaps* fixed = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, pcm, "layout", G_TYPE_STRING,
                                       "interleaved", nullptr);
  g_object_set(FAudioCaps.Get(), "caps", fixed, nullptr);
  gst_caps_unref(fixed);
}

// Under FPadMutex: the linked audio pad's data is held until the first run.
void TDSDecodingGraph::AcceptAudioPad(GstPad* pad) {
  if (FHoldDecoding) FHeldPads.emplace_back(TGstPadRef::Share(pad), HoldData(pad));
  FAudioPadLinked = true;
  FPadCond.notify_all();
}

void TDSDecodingGraph::NoMorePads(GstElement*, void* data) {
  auto* self = static_cast<TDSDecodingGraph*>(data);
  std::lock_guard<std::mutex> g(self->FPadMutex);
  self->FNoMorePads = true;
  self->FPadCond.notify_all();
}

// A text stream gets its own capture point and null renderer, made when the stream appears.
void TDSDecodingGraph::ConnectTextPad(GstPad* pad) {
  std::lock_guard<std::mutex> g(FPadMutex);
  if (!FGraph) return;
  TDSGraphBuilder& graph = *FGraph;
  if (!FTextGrabber) {
    TGstElementRef grabber = DSMakeElement("identity");
    TGstElementRef renderer = DSMakeElement("fakesink");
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
    FTextGrabberCallback.AttachTo(StaticPad(grabber, "sink").Get());
    gst_element_sync_state_with_parent(renderer.Get());
    gst_element_sync_state_with_parent(grabber.Get());
    FTextGrabber = grabber;
    FTextNullRenderer = renderer;
  }
  TGstPadRef target = StaticPad(FTextGrabber, "sink");
  if (!target || gst_pad_is_linked(target.Get()) || gst_pad_link(pad, target.Get()) != GST_PAD_LINK_OK) return;
  if (FHoldDecoding) FHeldPads.emplace_back(TGstPadRef::Share(pad), HoldData(pad));
}

void TDSDecodingGraph::ReleaseHeldPads() {
  std::vector<std::pair<TGstPadRef, unsigned long>> held;
  {
    std::lock_guard<std::mutex> g(FPadMutex);
    FHoldDecoding = false;
    held.swap(FHeldPads);
  }
  for (auto& [pad, id] : held) gst_pad_remove_probe(pad.Get(), id);
}

void TDSDecodingGraph::AudioSampleArrived(TDSDecodingGraph* self, double, GstBuffer* sample) {
  ForwardSample(self->FAudioHandler, sample);
}

void TDSDecodingGraph::TextSampleArrived(TDSDecodingGraph* self, double, GstBuffer* sample) {
  ForwardSample(self->FTextHandler, sample);
}

bool TDSDecodingGraph::ReadConnectedFormat(TWaveFormatExtensible& format) const {
  TGstPadRef pad = StaticPad(FAudioGrabber, "sink");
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
  const bool ok = PcmFormatOf(caps, format);
  gst_caps_unref(caps);
  return ok;
}

bool TDSDecodingGraph::GetPositions(uint32_t rate, int64_t& current, int64_t& stop) const {
  GstElement* pipeline = PipelineElement();
  if (!FSeeking || !pipeline || rate == 0) return false;
  gint64 pos = 0, dur = 0;
  if (!gst_element_query_position(pipeline, GST_FORMAT_TIME, &pos)) return false;
  if (!gst_element_query_duration(pipeline, GST_FORMAT_TIME, &dur)) dur = pos;
  current = static_cast<int64_t>(gst_util_uint64_scale(static_cast<guint64>(pos), rate, GST_SECOND));
  stop = static_cast<int64_t>(gst_util_uint64_scale(static_cast<guint64>(dur), rate, GST_SECOND));
  return true;
}

bool TDSDecodingGraph::SetPosition(uint32_t rate, int64_t frame) const {
  GstElement* pipeline = PipelineElement();
  if (!FSeeking || !pipeline || rate == 0 || frame < 0) return false;
  const gint64 t = static_cast<gint64>(gst_util_uint64_scale(static_cast<guint64>(frame), GST_SECOND, rate));
  return gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                          GST_SEEK_TYPE_SET, t, GST_SEEK_TYPE_NONE, -1);
}

void TDSDecodingGraph::Disconnect() {
  ReleaseHeldPads();
  TGstElementRef decoder;
  TGstPadRef output;
  unsigned long formatProbe = 0;
  {
    std::lock_guard<std::mutex> g(FPadMutex);
    decoder = FDecoder;
    output = FDecoderOutput;
    formatProbe = std::exchange(FFormatProbe, 0);
    FWaitingAudioPad.Reset();
    FGraph = nullptr;
  }
  if (decoder) g_signal_handlers_disconnect_by_data(decoder.Get(), this);
  if (output && formatProbe) gst_pad_remove_probe(output.Get(), formatProbe);
  FSourceFilter.Reset();
}
