// The renderer's push source: the offered format, the buffer size, the pieces a block is cut
// into and their time stamps, blocking while the renderer's buffer is full, and stops that
// release a blocked delivery; what goes ahead of the data, and the end of the stream. Runs
// on real pipelines (the source -> fakesink), no sound server needed.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output/DSSources.h"

namespace {

TWaveFormatExtensible Format(uint32_t rate, uint16_t bits, uint16_t channels, uint32_t mask) {
  return MakePcmFormat(rate, bits, channels, mask);
}

TWaveFormatEx HeadOf(const TDSMediaType& t) {
  TWaveFormatEx h;
  std::memcpy(&h, t.Format.data(), sizeof h);
  return h;
}

struct TPiece {
  GstClockTime pts;
  GstClockTime duration;
  gsize size;
  bool delta;
};

// The source -> fakesink, with a probe that records every buffer reaching the sink pad.
class TSourcePipeline {
 public:
  explicit TSourcePipeline(TDSAudioSourceFilter& source, bool sync = false) : filter(source) {
    pipeline = gst_pipeline_new("test");
    sink = gst_element_factory_make("fakesink", "sink");
    g_object_set(sink, "sync", sync ? TRUE : FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source.Element(), sink, nullptr);
    gst_object_ref(source.Element());  // the bin's reference; the filter keeps its own
    gst_element_link(source.Element(), sink);
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &TSourcePipeline::Probe, this, nullptr);
    gst_object_unref(pad);
  }
  ~TSourcePipeline() {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    for (GstBuffer* b : kept) gst_buffer_unref(b);
  }
  void SetState(GstState s) {
    gst_element_set_state(pipeline, s);
  }
  std::vector<TPiece> Pieces() {
    std::lock_guard<std::mutex> g(mutex);
    return pieces;
  }
  GstElement* pipeline;
  GstElement* sink;

 private:
  static GstPadProbeReturn Probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<TSourcePipeline*>(data);
    // Reading the counter that the pusher raised after filling the buffer orders this read
    // after those writes in a way ThreadSanitizer sees (it cannot see GLib's own locks).
    (void)self->filter.PiecesPushed();
    GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
    std::lock_guard<std::mutex> g(self->mutex);
    self->pieces.push_back({GST_BUFFER_PTS(b), GST_BUFFER_DURATION(b), gst_buffer_get_size(b),
                            GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT) != 0});
    // Kept until the end, so that no later piece is made in this one's memory while the
    // sanitizer cannot see GLib hand it back.
    self->kept.push_back(gst_buffer_ref(b));
    return GST_PAD_PROBE_OK;
  }
  TDSAudioSourceFilter& filter;
  std::mutex mutex;
  std::vector<TPiece> pieces;
  std::vector<GstBuffer*> kept;
};

bool WaitFor(const std::function<bool()>& pred, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

enum class TStop { Interrupt, PipelineToNull };
const char* StopName(TStop how) { return how == TStop::Interrupt ? "interrupt" : "pipeline to NULL"; }

// Runs call on a thread of its own, expects it to block there (whileBlocked checks more
// meanwhile), stops the source as said and expects the call back, failed, within 3 s.
void ExpectBlockedUntilStopped(TDSAudioSourceFilter& f, TSourcePipeline& p, TStop how,
                               const std::function<bool()>& call, const std::function<void()>& whileBlocked) {
  std::atomic<bool> done{false};
  std::atomic<bool> result{true};
  std::thread t([&] {
    result = call();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load()) << "the call should block while the sink holds the data";
  whileBlocked();
  const auto t0 = std::chrono::steady_clock::now();
  if (how == TStop::Interrupt)
    f.Interrupt();
  else
    p.SetState(GST_STATE_NULL);
  EXPECT_TRUE(WaitFor([&] { return done.load(); }, 3000));
  if (!done) {
    f.Interrupt();
    p.SetState(GST_STATE_NULL);
  }
  t.join();
  EXPECT_FALSE(result.load());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

}  // namespace

TEST(SourceFormat, StandardPcmRuleAndOfferedType) {
  struct TCase {
    const char* what;
    TWaveFormatExtensible format;
    bool standard;
    uint16_t pinTag;        // tag of the pin's copy after SetFormat
    size_t offeredBytes;    // length of the offered format block
    uint16_t offeredTag;
  };
  TWaveFormatExtensible mono3 = Format(22050, 16, 1, 3);
  TWaveFormatExtensible stereoMask7 = Format(44100, 16, 2, 7);
  const TCase cases[] = {
      {"44.1 kHz stereo 16-bit", Format(44100, 16, 2, 3), true, WAVE_FORMAT_PCM, 18, WAVE_FORMAT_PCM},
      {"8 kHz mono 8-bit", Format(8000, 8, 1, 1), true, WAVE_FORMAT_PCM, 18, WAVE_FORMAT_PCM},
      {"22.05 kHz mono, mask 3", mono3, true, WAVE_FORMAT_PCM, 18, WAVE_FORMAT_PCM},
      {"48 kHz stereo 16-bit: rate outside the list", Format(48000, 16, 2, 3), false, WAVE_FORMAT_EXTENSIBLE, 18,
       WAVE_FORMAT_PCM},
      {"stereo with mask 7", stereoMask7, false, WAVE_FORMAT_EXTENSIBLE, 18, WAVE_FORMAT_PCM},
      {"44.1 kHz stereo 24-bit", Format(44100, 24, 2, 3), false, WAVE_FORMAT_EXTENSIBLE, 40, WAVE_FORMAT_EXTENSIBLE},
      {"48 kHz 6 channels", Format(48000, 16, 6, 0x3F), false, WAVE_FORMAT_EXTENSIBLE, 40, WAVE_FORMAT_EXTENSIBLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TDSAudioSourceFilter f;
    EXPECT_EQ(f.SetFormat(c.format, false, 23), c.standard);
    EXPECT_EQ(f.Pin().Format().Format.wFormatTag, c.pinTag);
    EXPECT_EQ(f.Pin().Format().Format.cbSize, c.standard ? 0 : 22);
    TDSMediaType t;
    ASSERT_EQ(f.Pin().GetMediaType(0, t), S_OK);
    EXPECT_EQ(t.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(t.subtype, MEDIASUBTYPE_PCM);
    EXPECT_EQ(t.formattype, FORMAT_WaveFormatEx);
    EXPECT_EQ(t.bFixedSizeSamples, -1);
    EXPECT_EQ(t.bTemporalCompression, 0);
    EXPECT_EQ(t.lSampleSize, 1u);
    ASSERT_EQ(t.Format.size(), c.offeredBytes);
    TWaveFormatEx head = HeadOf(t);
    EXPECT_EQ(head.wFormatTag, c.offeredTag);
    EXPECT_EQ(head.nChannels, c.format.Format.nChannels);
    EXPECT_EQ(head.nSamplesPerSec, c.format.Format.nSamplesPerSec);
    EXPECT_EQ(head.nBlockAlign, c.format.Format.nBlockAlign);
    EXPECT_EQ(head.cbSize, c.offeredBytes == 18 ? 0 : 22);
    if (c.offeredBytes == 40) {
      EXPECT_EQ(std::memcmp(t.Format.data(), &c.format, 40), 0);
    }
    EXPECT_EQ(f.Pin().CheckMediaType(t), S_OK);
  }
}

TEST(SourceFormat, PositionsNativeTypeAndAcceptance) {
  TDSAudioSourceFilter f;
  EXPECT_EQ(f.Name(), "AudioSource");
  EXPECT_EQ(f.Pin().Name(), "AudioOutput");
  EXPECT_EQ(f.ClassID().ToString(), "{AC11DC21-BDC9-49D9-BCAE-073AF5C1962C}");
  EXPECT_STREQ(GST_OBJECT_NAME(f.Element()), "AudioSource");
  f.SetFormat(Format(44100, 16, 2, 3), false, 23);
  EXPECT_FALSE(f.Pin().NativeType());
  EXPECT_EQ(f.Pin().BufferMs(), 23);
  TDSMediaType t;
  EXPECT_EQ(f.Pin().GetMediaType(1, t), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(f.Pin().GetMediaType(-1, t), E_INVALIDARG);

  // The native type keeps the stream's own subtype and sample size.
  TDSAudioSourceFilter n;
  TWaveFormatExtensible wide = Format(48000, 24, 2, 3);
  n.SetFormat(wide, true, 21);
  EXPECT_TRUE(n.Pin().NativeType());
  EXPECT_EQ(n.Pin().Format().Format.wFormatTag, WAVE_FORMAT_PCM);  // native: tag 1, cbSize 0
  ASSERT_EQ(n.Pin().GetMediaType(0, t), S_OK);
  EXPECT_EQ(t.subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(t.lSampleSize, 6u);
  EXPECT_EQ(t.Format.size(), 18u);

  TDSMediaType other = t;
  other.majortype = TGUID{};
  EXPECT_EQ(f.Pin().CheckMediaType(other), E_INVALIDARG);
  other = t;
  other.Format.clear();
  EXPECT_EQ(f.Pin().CheckMediaType(other), E_INVALIDARG);
}

TEST(SourceFormat, BufferSizeIsOneSampleOfBufferMsPlusTwo) {
  struct TCase {
    uint32_t rate;
    uint16_t channels;
    uint16_t bits;
    uint32_t expected;
  };
  // Buffer length as the output chooses it: 1,024,000 div rate ms.
  const TCase cases[] = {{44100, 2, 16, 4410}, {11025, 2, 16, 4145}, {48000, 2, 16, 4416}, {22050, 1, 16, 2116}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    TDSAudioSourceFilter f;
    f.SetFormat(Format(c.rate, c.bits, c.channels, c.channels == 1 ? 1 : 3), false,
                static_cast<int32_t>(1024000 / c.rate));
    EXPECT_EQ(f.Pin().ChooseBufferSize(), c.expected);
    guint64 maxBytes = 0;
    g_object_get(f.Element(), "max-bytes", &maxBytes, nullptr);
    EXPECT_EQ(maxBytes, c.expected);
  }
}

TEST(SourceDelivery, UnconnectedSourceTakesNothing) {
  TDSAudioSourceFilter f;
  f.SetFormat(Format(44100, 16, 2, 3), false, 23);
  std::vector<uint8_t> data(4000, 1);
  EXPECT_FALSE(f.DeliverData(data.data(), 4000, true, 100, 0));
  EXPECT_EQ(f.PiecesPushed(), 0u);
  EXPECT_EQ(f.Flush(), VFW_E_NOT_CONNECTED);
}

TEST(SourceDelivery, PiecesShareTheBlocksIntervalInProportion) {
  TDSAudioSourceFilter f;
  f.SetFormat(Format(44100, 16, 2, 3), false, 23);  // a 4410-byte sample buffer
  TSourcePipeline p(f);
  p.SetState(GST_STATE_PLAYING);
  // 10,000 bytes = 2500 frames: pieces of whole frames, 4408, 4408 and 1184 bytes.
  std::vector<uint8_t> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  const int64_t start = 1000000, stop = 1566893;  // 100-ns units
  EXPECT_TRUE(f.DeliverData(data.data(), 10000, true, stop, start));
  // A second block, not a sync point, without time stamps.
  EXPECT_TRUE(f.DeliverData(data.data(), 4000, false, 0, 0));
  ASSERT_TRUE(WaitFor([&] { return p.Pieces().size() >= 4; }, 3000));
  auto pieces = p.Pieces();
  ASSERT_EQ(pieces.size(), 4u);
  const gsize sizes[] = {4408, 4408, 1184, 4000};
  int64_t expectStart = start;
  gsize before = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pieces[i].size, sizes[i]);
    const int64_t s = start + (stop - start) * static_cast<int64_t>(before) / 10000;
    const int64_t e = start + (stop - start) * static_cast<int64_t>(before + sizes[i]) / 10000;
    EXPECT_EQ(s, expectStart);  // consecutive pieces touch
    EXPECT_EQ(pieces[i].pts, static_cast<GstClockTime>(s) * 100);
    EXPECT_EQ(pieces[i].duration, static_cast<GstClockTime>(e - s) * 100);
    EXPECT_FALSE(pieces[i].delta);
    expectStart = e;
    before += sizes[i];
  }
  EXPECT_EQ(expectStart, stop);  // the last piece ends at the block's stop
  EXPECT_EQ(pieces[3].size, 4000u);
  EXPECT_EQ(pieces[3].pts, GST_CLOCK_TIME_NONE);
  EXPECT_EQ(pieces[3].duration, GST_CLOCK_TIME_NONE);
}

TEST(SourceDelivery, BlocksWhileTheRendererHoldsTheBufferAndStopsNeverHang) {
  // A paused sink never takes the buffer: the delivery blocks, and each way of stopping
  // releases it.
  for (TStop how : {TStop::Interrupt, TStop::PipelineToNull}) {
    SCOPED_TRACE(StopName(how));
    TDSAudioSourceFilter f;
    f.SetFormat(Format(44100, 16, 2, 3), false, 23);
    TSourcePipeline p(f, true);
    p.SetState(GST_STATE_PAUSED);
    std::vector<uint8_t> data(44100 * 4);  // one second: many pieces
    ExpectBlockedUntilStopped(
        f, p, how,
        [&] { return f.DeliverData(data.data(), static_cast<uint32_t>(data.size()), true, 10000000, 0); },
        [&] { EXPECT_LT(f.PiecesPushed(), 10u); });
    // Once interrupted, nothing more is taken until the interrupt is cleared.
    if (how == TStop::Interrupt) {
      const uint64_t pushed = f.PiecesPushed();
      EXPECT_FALSE(f.DeliverData(data.data(), 100, true, 0, 0));
      EXPECT_EQ(f.PiecesPushed(), pushed);
      f.ClearInterrupt();
      EXPECT_FALSE(f.Interrupted());
    }
  }
}

TEST(SourceDelivery, PacedByASyncingSinkAndFlushReleasesAndResets) {
  TDSAudioSourceFilter f;
  f.SetFormat(Format(44100, 16, 2, 3), false, 23);
  TSourcePipeline p(f, true);
  p.SetState(GST_STATE_PLAYING);
  // 0.5 s of audio through a syncing sink takes about 0.5 s: the one-buffer limit paces the pusher.
  std::vector<uint8_t> data(44100 * 4 / 2);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(f.DeliverData(data.data(), static_cast<uint32_t>(data.size()), true, 5000000, 0));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GT(took, 0.35);

  // A flush while a delivery is blocked makes its pieces fail, without ending the delivery,
  // and the source takes data again afterwards.
  p.SetState(GST_STATE_PAUSED);
  std::atomic<bool> done{false};
  std::thread t([&] {
    f.DeliverData(data.data(), 20000, true, 0, 0);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());
  for (int i = 0; i < 20 && !done; ++i) {
    EXPECT_EQ(f.Flush(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(WaitFor([&] { return done.load(); }, 3000));
  if (!done) p.SetState(GST_STATE_NULL);
  t.join();
}

namespace {

// What reaches the sink pad, in order: events by type, buffers with their discontinuity mark.
struct TFlowRecord {
  explicit TFlowRecord(GstElement* sink) {
    pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                                 GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                      &TFlowRecord::Probe, this, nullptr);
  }
  ~TFlowRecord() { gst_object_unref(pad); }
  std::vector<std::string> Items() {
    std::lock_guard<std::mutex> g(mutex);
    return items;
  }
  static GstPadProbeReturn Probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<TFlowRecord*>(data);
    std::string item;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
      GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
      item = GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT) ? "buffer(discont)" : "buffer";
    } else {
      GstEvent* e = GST_PAD_PROBE_INFO_EVENT(info);
      item = GST_EVENT_TYPE_NAME(e);
      if (GST_EVENT_TYPE(e) == GST_EVENT_SEGMENT) {
        const GstSegment* s = nullptr;
        gst_event_parse_segment(e, &s);
        if (s->format != GST_FORMAT_TIME || s->start != 0) item += "(not a time segment from 0)";
      }
    }
    std::lock_guard<std::mutex> g(self->mutex);
    self->items.push_back(item);
    return GST_PAD_PROBE_OK;
  }
  GstPad* pad;
  std::mutex mutex;
  std::vector<std::string> items;
};

// Waits for one of the pipeline's bus messages of this type; False after ms.
bool BusHas(GstElement* pipeline, GstMessageType type, int ms) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m = gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(ms) * GST_MSECOND, type);
  gst_object_unref(bus);
  if (m) gst_message_unref(m);
  return m != nullptr;
}

}  // namespace

TEST(SourceStream, StartCapsAndSegmentGoAheadOfDataAgainAfterAFlushAndARestart) {
  TDSAudioSourceFilter f;
  f.SetFormat(Format(44100, 16, 2, 3), false, 23);
  TSourcePipeline p(f);
  TFlowRecord flow(p.sink);
  p.SetState(GST_STATE_PLAYING);
  std::vector<uint8_t> data(4000, 3);
  ASSERT_TRUE(f.DeliverData(data.data(), 4000, true, 226757, 0));
  ASSERT_TRUE(f.DeliverData(data.data(), 4000, true, 453514, 226757));
  ASSERT_EQ(f.Flush(), S_OK);
  // After the flush the running time starts again at 0.
  ASSERT_TRUE(f.DeliverData(data.data(), 4000, true, 226757, 0));
  // A stopped and restarted pipeline hears a new stream.
  p.SetState(GST_STATE_NULL);
  p.SetState(GST_STATE_PLAYING);
  ASSERT_TRUE(f.DeliverData(data.data(), 4000, true, 226757, 0));
  const std::vector<std::string> expected = {
      "stream-start", "caps",       "segment", "buffer(discont)", "buffer",  "flush-start",
      "flush-stop",   "segment",    "buffer(discont)", "stream-start", "caps", "segment", "buffer(discont)"};
  EXPECT_EQ(flow.Items(), expected);
}

TEST(SourceStream, EndOfStreamFollowsTheLastPieceAndWaitsUntilItIsPlayed) {
  // A syncing sink plays in real time: the end comes back once the last piece's time is over.
  TDSAudioSourceFilter f;
  f.SetFormat(Format(44100, 16, 2, 3), false, 23);
  TSourcePipeline p(f, true);
  TFlowRecord flow(p.sink);
  p.SetState(GST_STATE_PLAYING);
  std::vector<uint8_t> data(44100 * 4 / 5);  // 0.2 s, eight pieces
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(f.DeliverData(data.data(), static_cast<uint32_t>(data.size()), true, 2000000, 0));
  EXPECT_EQ(f.EndOfStream(), S_OK);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GT(took, 0.19) << "the end came back before the last piece was played";
  EXPECT_TRUE(BusHas(p.pipeline, GST_MESSAGE_EOS, 2000));
  const std::vector<std::string> items = flow.Items();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back(), "eos");
  EXPECT_EQ(std::count(items.begin(), items.end(), "buffer") + std::count(items.begin(), items.end(), "buffer(discont)"),
            static_cast<std::ptrdiff_t>(f.PiecesPushed()));
}

TEST(SourceStream, AWaitingEndIsReleasedByAnInterruptOrAStop) {
  for (TStop how : {TStop::Interrupt, TStop::PipelineToNull}) {
    SCOPED_TRACE(StopName(how));
    TDSAudioSourceFilter f;
    f.SetFormat(Format(44100, 16, 2, 3), false, 23);
    TSourcePipeline p(f, true);
    p.SetState(GST_STATE_PLAYING);
    // Ten seconds of time stamps on a little data: the end waits for the last one.
    std::vector<uint8_t> data(4400);
    ASSERT_TRUE(f.DeliverData(data.data(), static_cast<uint32_t>(data.size()), true, 100000000, 0));
    ExpectBlockedUntilStopped(f, p, how, [&] { return f.EndOfStream() == S_OK; }, [] {});
    if (how == TStop::Interrupt) {
      EXPECT_EQ(f.EndOfStream(), VFW_E_WRONG_STATE);
    }
  }
}
