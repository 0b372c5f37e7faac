// A GStreamer pipeline as the filter benchmarks' yardstick: 16-bit stereo audio (44.1 kHz
// unless told otherwise) pushed as F64 (or F32) blocks into the pipeline's appsrc named
// "src", and the pipeline's run to the end of the stream timed.
#pragma once

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// The samples the appsrc takes: their rate and whether they are F32 rather than F64.
struct TBenchSamples {
  uint64_t Rate = 44100;
  bool Single = false;
};

// The appsrc for those samples: the "src" element a description needs.
inline std::string BenchAppSrc(const TBenchSamples& samples) {
  return std::string("appsrc name=src format=time max-bytes=0 caps=audio/x-raw,format=") +
         (samples.Single ? "F32LE" : "F64LE") + ",rate=" + std::to_string(samples.Rate) +
         ",channels=2,layout=interleaved";
}

// Seconds from PLAYING to the end of the stream, with every block queued beforehand; `ok`
// tells whether the stream ended without an error within `timeoutSeconds`. `configure` may
// set the pipeline's elements before it runs.
inline double RunAppSrcPipeline(const std::string& description, const std::vector<int16_t>& audio, size_t block,
                                int timeoutSeconds, bool& ok, const std::function<void(GstElement*)>& configure = {},
                                const TBenchSamples& samples = {}) {
  constexpr int kChannels = 2;
  const uint64_t rate = samples.Rate;
  ok = false;
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
  if (!pipeline) {
    std::printf("GStreamer pipeline failed: %s\n", err ? err->message : "?");
    if (err) g_error_free(err);
    return 0;
  }
  if (configure) configure(pipeline);
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  const size_t frames = audio.size() / kChannels;
  for (size_t at = 0; at < frames; at += block) {
    const size_t n = std::min(block, frames - at);
    const size_t bytes = samples.Single ? sizeof(float) : sizeof(double);
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, n * kChannels * bytes, nullptr);
    GstMapInfo map;
    gst_buffer_map(buf, &map, GST_MAP_WRITE);
    for (size_t i = 0; i < n * kChannels; ++i) {
      const double v = audio[at * kChannels + i] / 32768.0;
      if (samples.Single)
        reinterpret_cast<float*>(map.data)[i] = static_cast<float>(v);
      else
        reinterpret_cast<double*>(map.data)[i] = v;
    }
    gst_buffer_unmap(buf, &map);
    GST_BUFFER_PTS(buf) = gst_util_uint64_scale(at, GST_SECOND, rate);
    GST_BUFFER_DURATION(buf) = gst_util_uint64_scale(n, GST_SECOND, rate);
    gst_app_src_push_buffer(GST_APP_SRC(src), buf);
  }
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  GstBus* bus = gst_element_get_bus(pipeline);
  const auto t0 = std::chrono::steady_clock::now();
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, timeoutSeconds * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  if (msg) gst_message_unref(msg);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(src);
  gst_object_unref(pipeline);
  return seconds;
}
