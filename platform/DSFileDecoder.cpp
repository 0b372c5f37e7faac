/*
 * Builds a GStreamer pipeline for one file, runs it to its end and reports how that went.
 * DSDecodeFile checks the file, links the elements and then waits on the bus, while a streaming
 * thread runs TakeBlock on each buffer that reaches the sink and PadAdded as decodebin finds
 * streams. Both sides meet in one TDecodeRun on the waiting thread's stack, so the pipeline has to
 * be back in NULL before that function returns. The outcome starts as Failed, and only an end of
 * stream with decoded frames leaves it Finished.
 */
#include "platform/DSFileDecoder.h"

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "framework/FilePath.h"
#include "framework/PlatformThread.h"
#include "platform/DSFileRangeSource.h"
#include "platform/DSPlatform.h"
#include "platform/MpegAudioRange.h"

namespace {

// TakeBlock casts the mapped bytes straight to float and passes interleaved frames on, so it
// relies on exactly this format; change both together.
const char* const FloatCaps = "audio/x-raw, format=(string)F32LE, layout=(string)interleaved";
// Reads of this size keep the per-buffer work small beside the decoding.
constexpr guint kReadBlock = 64 * 1024;
// How often the waiting thread looks at the cancel flag.
constexpr GstClockTime kCancelPoll = 20 * GST_MSECOND;

// What the streaming thread and the waiting thread share for one file.
struct TDecodeRun {
  // Handlers and Cancel point at the arguments of DSDecodeFile and are not owned.
  const TDecodeHandlers* Handlers = nullptr;
  const std::atomic<bool>* Cancel = nullptr;
  GstElement* Convert = nullptr;  // the first element after the decoder
  int Channels = 0;               // streaming thread only; 0 until the format is known
  std::atomic<uint64_t> Frames{0};
  // Guards the two flags below, which PadAdded writes on a streaming thread and DSDecodeFile reads
  // at the end.
  std::mutex PadMutex;  // decodebin's pads
  bool AudioLinked = false;
  bool OtherStreams = false;  // decodebin showed a stream that is not audio
};

// Why a file cannot be opened, or an empty text when it can.
std::string OpenProblem(const std::string& name) {
  // The checks run from the general to the particular, so that a folder gets its own wording
  // before the test for a regular file. Only a real open shows whether this process may read the
  // file, which is why one is made and closed again.
  const std::filesystem::path path = PathFromUtf8(name);
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return ec.message();
  if (std::filesystem::is_directory(status)) return "Is a folder";
  if (!std::filesystem::is_regular_file(status)) return "Not a regular file";
  std::FILE* file = OpenForReading(path);
  if (!file) return std::strerror(errno);
  std::fclose(file);
  return {};
}

// Probe on the sink's pad, behind the converter and the caps filter. It returns OK in every case,
// so the buffer goes on to the sink even when its samples were not handed over. Once cancel is
// set, blocks are skipped and not counted while the waiting thread takes the pipeline down.
GstPadProbeReturn TakeBlock(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* run = static_cast<TDecodeRun*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer || run->Cancel->load(std::memory_order_relaxed)) return GST_PAD_PROBE_OK;
  if (run->Channels == 0) {
    // The caps filter fixes the sample format; rate and channels come with the first block.
    GstAudioInfo audio;
    // Caps travel ahead of the buffers they describe, so the pad normally has them by now. If they
    // give no channel count, the block is left out and the next one tries again, which keeps Block
    // from being called before Format.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    const bool known = caps && gst_audio_info_from_caps(&audio, caps) && GST_AUDIO_INFO_CHANNELS(&audio) > 0;
    if (caps) gst_caps_unref(caps);
    if (!known) return GST_PAD_PROBE_OK;
    run->Channels = GST_AUDIO_INFO_CHANNELS(&audio);
    if (run->Handlers->Format) run->Handlers->Format(GST_AUDIO_INFO_RATE(&audio), run->Channels);
  }
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
  // A frame is one sample of every channel: 9216 bytes of stereo are 9216 / (4 * 2) = 1152 frames.
  // Channels cannot be 0 here, because the branch above returned otherwise.
  const size_t frames = map.size / (sizeof(float) * static_cast<size_t>(run->Channels));
  if (frames > 0 && run->Handlers->Block) run->Handlers->Block(reinterpret_cast<const float*>(map.data), frames);
  run->Frames.fetch_add(frames, std::memory_order_relaxed);
  // The samples belong to this mapping, so it is released after the handler has returned.
  gst_buffer_unmap(buffer, &map);
  return GST_PAD_PROBE_OK;
}

// Called by decodebin for each stream it exposes. The first raw audio stream is linked to the
// converter; a video stream, or a second audio stream, stays unlinked and sets OtherStreams.
void PadAdded(GstElement*, GstPad* pad, gpointer data) {
  auto* run = static_cast<TDecodeRun*>(data);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  // A pad that has not settled its format has no current caps yet; what it could produce is then
  // enough to tell audio from the rest.
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const bool audio = caps && !gst_caps_is_empty(caps) &&
                     g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "audio/x-raw");
  if (caps) gst_caps_unref(caps);
  std::lock_guard<std::mutex> g(run->PadMutex);
  if (!audio || run->AudioLinked) {
    run->OtherStreams = true;
    return;
  }
  GstPad* target = gst_element_get_static_pad(run->Convert, "sink");
  // A link that fails leaves AudioLinked false, so a later audio pad can still be tried.
  run->AudioLinked = gst_pad_link(pad, target) == GST_PAD_LINK_OK;
  gst_object_unref(target);
}

// Runs on the thread that posts: a streaming thread announces itself from inside as it
// starts, and is sent to the background there. Only an end or an error is kept for the
// waiting thread.
GstBusSyncReply SyncMessage(GstBus*, GstMessage* message, gpointer) {
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_STREAM_STATUS: {
      GstStreamStatusType type;
      GstElement* owner = nullptr;
      gst_message_parse_stream_status(message, &type, &owner);
      // ENTER is posted by the new thread itself, so the call lowers that thread's priority and
      // not the waiting one's. This depends on handling the message synchronously; read later from
      // the bus, it would act on the wrong thread.
      if (type == GST_STREAM_STATUS_TYPE_ENTER) PlatformLowerThreadPriority();
      return GST_BUS_DROP;
    }
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_ERROR: return GST_BUS_PASS;
    default: return GST_BUS_DROP;
  }
}

// The MP3 decoder pair, linked after source inside pipeline; false when an element is missing.
bool AddMpegAudioDecoder(GstElement* pipeline, GstElement* source, GstElement* convert) {
  GstElement* parser = gst_element_factory_make("mpegaudioparse", nullptr);
  GstElement* decoder = gst_element_factory_make("mpg123audiodec", nullptr);
  if (!parser || !decoder) {
    // A new element has a floating reference. Sinking it first turns that into an ordinary one,
    // which the unref then gives up.
    if (parser) gst_object_unref(gst_object_ref_sink(parser));
    if (decoder) gst_object_unref(gst_object_ref_sink(decoder));
    return false;
  }
  gst_bin_add_many(GST_BIN(pipeline), parser, decoder, nullptr);
  return gst_element_link_many(source, parser, decoder, convert, nullptr);
}

}  // namespace

TDecodeOutcome DSDecodeFile(const std::string& name, const TDecodeHandlers& handlers, const std::atomic<bool>& cancel) {
  // GStreamer has to be initialized before the first element is made.
  DSPlatformInitialize();
  TDecodeOutcome outcome;
  if (std::string problem = OpenProblem(name); !problem.empty()) {
    outcome.Reason = problem;
    return outcome;
  }
  TDecodeRun run;
  run.Handlers = &handlers;
  run.Cancel = &cancel;

  TGstElementRef pipeline = TGstElementRef::Adopt(gst_pipeline_new(nullptr));
  TByteRange range;
  // Decides the route: with a range found, the source serves just those bytes and the MP3 pair is
  // tried first; otherwise the whole file goes to decodebin.
  const bool mpegAudio = FindMpegAudioRange(name, range);
  TGstElementRef source = mpegAudio ? DSMakeFileRangeSource(name, range) : DSMakeElement("filesrc");
  TGstElementRef convert = DSMakeElement("audioconvert");
  TGstElementRef format = DSMakeElement("capsfilter");
  TGstElementRef sink = DSMakeElement("fakesink");
  if (!pipeline || !source || !convert || !format || !sink) {
    outcome.Reason = "The decoder's elements are missing";
    return outcome;
  }
  g_object_set(source.Get(), "blocksize", kReadBlock, nullptr);
  // The range source was given its name when it was made; filesrc gets its own here.
  if (!mpegAudio) g_object_set(source.Get(), "location", name.c_str(), nullptr);
  GstCaps* caps = gst_caps_from_string(FloatCaps);
  g_object_set(format.Get(), "caps", caps, nullptr);
  gst_caps_unref(caps);
  // Without sync the sink takes buffers as fast as they come, and without the last sample it does
  // not hold on to a buffer after use.
  g_object_set(sink.Get(), "sync", FALSE, "enable-last-sample", FALSE, nullptr);
  GstBin* bin = GST_BIN(pipeline.Get());
  // The bin takes its own reference to each; ours go with the holders.
  gst_bin_add_many(bin, source.Get(), convert.Get(), format.Get(), sink.Get(), nullptr);
  run.Convert = convert.Get();
  bool linked = gst_element_link_many(convert.Get(), format.Get(), sink.Get(), nullptr);
  // The MP3 pair has fixed pads and links at once. When it is not available, or the file is
  // something else, decodebin takes its place; its pads appear only while it runs, so PadAdded
  // finishes the link to the converter.
  if (linked && !(mpegAudio && AddMpegAudioDecoder(pipeline.Get(), source.Get(), convert.Get()))) {
    TGstElementRef decodebin = DSMakeElement("decodebin");
    linked = decodebin && gst_bin_add(bin, decodebin.Get()) && gst_element_link(source.Get(), decodebin.Get());
    if (linked) g_signal_connect(decodebin.Get(), "pad-added", G_CALLBACK(PadAdded), &run);
  }
  if (!linked) {
    outcome.Reason = "The decoder could not be built";
    return outcome;
  }
  GstPad* sinkPad = gst_element_get_static_pad(sink.Get(), "sink");
  // The probe and the bus handler are in place before the pipeline starts, so neither the first
  // block nor the start of a streaming thread is missed.
  gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER, TakeBlock, &run, nullptr);
  gst_object_unref(sinkPad);

  GstBus* bus = gst_element_get_bus(pipeline.Get());
  gst_bus_set_sync_handler(bus, SyncMessage, nullptr, nullptr);
  if (gst_element_set_state(pipeline.Get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    outcome.Reason = "The decoder could not start";
  } else {
    for (;;) {
      if (cancel.load()) {
        outcome.Result = TDecodeResult::Cancelled;
        break;
      }
      GstMessage* message =
          gst_bus_timed_pop_filtered(bus, kCancelPoll, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
      // Nothing arrived within kCancelPoll, so the loop goes round to look at the cancel flag. A
      // cancel is therefore noticed after about 20 ms at the latest.
      if (!message) continue;
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        outcome.Result = TDecodeResult::Finished;
      } else {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        outcome.Reason = error && error->message ? error->message : "Decoding failed";
        if (error) g_error_free(error);
      }
      gst_message_unref(message);
      break;
    }
  }
  // Going to NULL ends the streaming threads. After this line nobody else touches run or the
  // handlers, so the frame count is final and the caller may let its handlers go.
  gst_element_set_state(pipeline.Get(), GST_STATE_NULL);
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  outcome.Frames = run.Frames.load();
  {
    std::lock_guard<std::mutex> g(run.PadMutex);
    // The MP3 pair is linked without PadAdded, so AudioLinked says nothing about that route.
    const bool noAudio = !mpegAudio && !run.AudioLinked;
    // A file with only a video stream may end normally or stop with an error because nothing was
    // linked; both become "No audio stream". An error before any stream appeared, such as an
    // unknown file type, keeps the reason GStreamer gave.
    if (outcome.Result != TDecodeResult::Cancelled && noAudio && (outcome.Result == TDecodeResult::Finished || run.OtherStreams)) {
      outcome.Result = TDecodeResult::Failed;
      outcome.Reason = "No audio stream";
    }
  }
  // An audio stream can be linked and still deliver nothing, so an end of stream counts as success
  // only with at least one frame.
  if (outcome.Result == TDecodeResult::Finished && outcome.Frames == 0) {
    outcome.Result = TDecodeResult::Failed;
    outcome.Reason = "No audio in the file";
  }
  return outcome;
}
