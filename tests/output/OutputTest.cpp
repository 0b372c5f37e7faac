// The audio output against the private sound server: what reaches the sinks (recorded from
// their monitors), the prefill, the renderer's timeline, pause and resume, graph reuse,
// device changes, losing the server, master pacing and the election, and stops that must
// not hang. A small upstream component feeds the output through a real pin.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/DescriptionReader.h"
#include "framework/SLExceptions.h"
#include "output/ALDSAudioOut.h"
#include "tests/common/PulseRig.h"
#include "tests/common/OutputFixture.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

TWaveFormatExtensible Stereo44() { return MakePcmFormat(44100, 16, 2, 3); }
TWaveFormatExtensible Mono22() { return MakePcmFormat(22050, 16, 1, 4); }

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Records a sink's monitor for the life of the object.
struct TSinkRecording {
  explicit TSinkRecording(const std::string& sink, const std::string& tag)
      : rec(MonitorOf(sink), ScratchDir() + "/" + tag + "-" + sink + ".wav") {}
  bool Start() { return rec.Start(); }
  // Level of the tone in what was recorded (-400 when nothing was).
  double ToneDb(double frequency) {
    WavData w = rec.Samples();
    return ToneLevelDb(MonoSamples(w), w.rate ? w.rate : 44100, frequency);
  }
  double Seconds() {
    WavData w = rec.Samples();
    return w.rate && w.channels ? double(w.samples.size()) / w.channels / w.rate : 0.0;
  }
  // From the first to the last sample above -50 dB, once the recording has gone on for
  // 200 ms more: the monitor hands on what the sink played a little later (about one server
  // period; on PipeWire some 25 ms), and sound that comes after the output stopped counts too.
  double HeardSeconds() {
    const size_t at = rec.RecordedBytes();
    EXPECT_TRUE(PumpUntil([&] { return rec.RecordedBytes() >= at + 44100 / 5 * 4; }, 3000)) << "the recording stalled";
    const std::vector<double> mono = MonoSamples(rec.Samples());
    size_t first = 0, last = mono.size();
    while (first < last && std::abs(mono[first]) <= 0.003) ++first;
    while (last > first && std::abs(mono[last - 1]) <= 0.003) --last;
    return double(last - first) / 44100;
  }
  Recorder rec;
};

// Records the time stamps of every buffer the source hands the renderer.
struct TTimeline {
  struct TPiece {
    GstClockTime pts, duration;
    size_t bytes;
  };
  void Attach(const TDSAudioSourceFilterPtr& source) {
    filter = source;
    pad = gst_element_get_static_pad(source->Element(), "src");
    probe = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &TTimeline::Probe, this, nullptr);
  }
  ~TTimeline() {
    if (pad) {
      gst_pad_remove_probe(pad, probe);
      gst_object_unref(pad);
    }
    for (GstBuffer* b : kept) gst_buffer_unref(b);
  }
  std::vector<TPiece> Pieces() {
    std::lock_guard<std::mutex> g(mutex);
    return pieces;
  }
  // Every byte handed to the renderer, in order.
  std::vector<uint8_t> Bytes() {
    std::lock_guard<std::mutex> g(mutex);
    std::vector<uint8_t> all;
    for (GstBuffer* b : kept) {
      GstMapInfo m;
      if (!gst_buffer_map(b, &m, GST_MAP_READ)) continue;
      all.insert(all.end(), m.data, m.data + m.size);
      gst_buffer_unmap(b, &m);
    }
    return all;
  }
  static GstPadProbeReturn Probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<TTimeline*>(data);
    // Orders this read after the pusher's writes for ThreadSanitizer (see the source's test).
    (void)self->filter->PiecesPushed();
    GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
    std::lock_guard<std::mutex> g(self->mutex);
    self->pieces.push_back({GST_BUFFER_PTS(b), GST_BUFFER_DURATION(b), gst_buffer_get_size(b)});
    self->kept.push_back(gst_buffer_ref(b));  // no later piece reuses this memory meanwhile
    return GST_PAD_PROBE_OK;
  }
  TDSAudioSourceFilterPtr filter;
  GstPad* pad = nullptr;
  gulong probe = 0;
  std::mutex mutex;
  std::vector<TPiece> pieces;
  std::vector<GstBuffer*> kept;
};

TDSFilterState PipelineState(TALDSAudioOut& out) {
  TDSFilterState s = TDSFilterState::State_Stopped;
  if (out.Graph().MediaControl()) out.Graph().MediaControl()->GetState(1000, s);
  return s;
}

class OutputTest : public TOutputFixture {
 protected:
  // Waits (pumping the main thread) until the output has handed over its queue, then lets
  // the server play out what it holds.
  void PlayOut() {
    EXPECT_TRUE(PumpUntil([&] { return out->BufferQueueCount() == 0 && !out->Delivering(); }, 15000));
    PumpFor(400);
  }
};

}  // namespace

TEST_F(OutputTest, TheChosenDevicePlaysAndTheOtherStaysSilent) {
  struct TCase {
    const char* deviceName;
    const char* defaultSink;
    const char* playing;
    const char* silent;
  };
  const TCase cases[] = {
      {"BandstopNull (2)", "bandstop_a", "bandstop_b", "bandstop_a"},
      {"BandstopNull", "bandstop_b", "bandstop_a", "bandstop_b"},
      {"Default", "bandstop_b", "bandstop_b", "bandstop_a"},  // the server's default sink
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceName + std::string(" with default ") + c.defaultSink);
    ASSERT_TRUE(SetDefaultSink(c.defaultSink));
    out->AudioOutputDevice().SetDeviceName(c.deviceName);
    TSinkRecording playing(c.playing, "chosen" + std::to_string(n));
    TSinkRecording silent(c.silent, "other" + std::to_string(n));
    ++n;
    ASSERT_TRUE(playing.Start());
    ASSERT_TRUE(silent.Start());
    src->Start(Stereo44());
    EXPECT_TRUE(out->StreamActive());
    src->SendTone(1.5, 1000);
    EXPECT_TRUE(out->Rendering());
    PlayOut();
    src->Stop();
    EXPECT_FALSE(out->StreamActive());
    EXPECT_GT(playing.ToneDb(1000), -20.0);  // a 0.3 tone reads about -10.5 dB
    EXPECT_GT(playing.Seconds(), 1.0);
    EXPECT_LT(silent.ToneDb(1000), -60.0);
  }
}

TEST_F(OutputTest, NothingIsRenderedBeforeThePrefillIsPassed) {
  out->AudioOutputDevice().SetDeviceName("BandstopNull (2)");
  TSinkRecording rec("bandstop_b", "prefill");
  ASSERT_TRUE(rec.Start());
  EXPECT_EQ(out->PrefillInterval(), 300u);
  src->Start(Stereo44());
  // Three blocks of 100 ms: 300 ms queued is not more than the prefill.
  for (int i = 0; i < 3; ++i) src->SendBlock(src->ToneBlock(4410, 1000));
  EXPECT_EQ(out->PrefilledMs(), 300u);
  EXPECT_FALSE(out->Rendering());
  EXPECT_EQ(out->BufferQueueCount(), 3);
  PumpFor(500);
  EXPECT_FALSE(out->Rendering());
  // A stream of at most the prefill that the user stops is never heard: the stop drops it.
  src->Stop();
  EXPECT_EQ(out->BufferQueueCount(), 0);
  PumpFor(300);
  EXPECT_LT(rec.ToneDb(1000), -60.0);

  // The next block past the threshold starts the renderer.
  TSinkRecording rec2("bandstop_b", "prefill2");
  ASSERT_TRUE(rec2.Start());
  src->Start(Stereo44());
  for (int i = 0; i < 3; ++i) src->SendBlock(src->ToneBlock(4410, 1000));
  EXPECT_FALSE(out->Rendering());
  src->SendBlock(src->ToneBlock(441, 1000));  // 10 ms more
  EXPECT_TRUE(out->Prefilled());
  EXPECT_TRUE(out->Rendering());
  src->SendTone(0.5, 1000);
  PlayOut();
  src->Stop();
  EXPECT_GT(rec2.ToneDb(1000), -20.0);
}

// At its natural end a stream is played to its last frame, then the output stops by itself;
// a stream shorter than the prefill starts playing at its end. The next stream of the same
// format plays on the same graph.
TEST_F(OutputTest, AtItsEndAStreamIsPlayedToItsLastFrame) {
  struct TCase {
    const char* name;
    int blocks;  // of 1152 frames
  };
  const TCase cases[] = {{"one block", 1}, {"shorter than the prefill", 8}, {"longer than the prefill", 40}};
  out->AudioOutputDevice().SetDeviceName("BandstopNull (2)");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSinkRecording rec("bandstop_b", "playout" + std::to_string(n++));
    ASSERT_TRUE(rec.Start());
    src->Start(Stereo44());
    TTimeline timeline;
    timeline.Attach(out->SourceFilter());
    for (int i = 0; i < c.blocks; ++i) src->SendBlock(src->ToneBlock(1152, 1000));
    const int64_t total = c.blocks * (1152LL * 10000000 / 44100);
    EXPECT_EQ(out->Rendering(), total > 3000000);
    src->End();
    EXPECT_TRUE(out->Rendering()) << "the end starts a stream that did not fill the prefill";
    EXPECT_TRUE(out->PlayingOut());
    EXPECT_TRUE(out->StreamActive()) << "the end cut what was queued";
    ASSERT_TRUE(PumpUntil([&] { return !out->StreamActive(); }, 5000)) << "the output did not stop after playing out";
    EXPECT_FALSE(out->PlayingOut());
    EXPECT_EQ(out->StreamTime(), total);
    GstClockTime end = 0;
    for (const auto& piece : timeline.Pieces()) end = piece.pts + piece.duration;
    EXPECT_EQ(end, static_cast<GstClockTime>(total) * 100) << "not every block reached the renderer";
    const double heard = rec.HeardSeconds();
    std::printf("%s: %.3f s sent, %.3f s heard\n", c.name, total / 1e7, heard);
    EXPECT_NEAR(heard, total / 1e7, 1152.0 / 44100) << "the sink did not play the whole stream";
  }
}

// A stop while the end of a stream plays out cuts it at once. A new stream that starts
// meanwhile (the next file of a list, in another format) waits: the end is heard whole, then
// the new stream starts with what arrived for it.
TEST_F(OutputTest, AStopDuringThePlayOutCutsItANewStreamWaitsForIt) {
  out->AudioOutputDevice().SetDeviceName("BandstopNull (2)");
  for (const bool newStream : {false, true}) {
    SCOPED_TRACE(newStream ? "new stream" : "stop");
    TSinkRecording rec("bandstop_b", newStream ? "cut-new" : "cut-stop");
    ASSERT_TRUE(rec.Start());
    src->Start(Stereo44());
    src->SendTone(2.0, 1000);  // far ahead of the sink
    src->End();
    ASSERT_TRUE(out->PlayingOut());
    PumpFor(300);
    if (newStream) {
      src->Start(Mono22());
      src->SendTone(0.5, 500);
      EXPECT_TRUE(out->StartHeld());
      EXPECT_TRUE(out->PlayingOut()) << "the new stream cut the end";
      EXPECT_GT(out->BufferQueueCount(), 0);
      ASSERT_TRUE(PumpUntil([&] { return !out->StartHeld(); }, 6000)) << "the new stream never started";
      EXPECT_TRUE(out->StreamActive());
      EXPECT_EQ(out->StreamFormat().Format.nSamplesPerSec, 22050u);
      EXPECT_TRUE(out->Rendering()) << "what arrived for the new stream did not start it";
      PumpFor(800);
      // Both whole, and between them no more than the new stream's start (its prefill).
      const double heard = rec.HeardSeconds();
      std::printf("the end and the new stream heard in %.3f s for 2.5 s of audio\n", heard);
      EXPECT_GT(heard, 2.5 - 0.03) << "the end or the new stream was not heard whole";
      EXPECT_LT(heard, 2.5 + 0.6);
    } else {
      src->Stop();
      EXPECT_FALSE(out->StreamActive());
      EXPECT_FALSE(out->PlayingOut());
      EXPECT_EQ(out->BufferQueueCount(), 0);
      PumpFor(300);
      EXPECT_LT(rec.HeardSeconds(), 1.0) << "the end played on";
    }
    src->Stop();
  }
}

TEST_F(OutputTest, APlayOutTheSinkCannotFinishEndsByItself) {
  out->AudioOutputDevice().SetDeviceName("BandstopNull (2)");
  src->Start(Stereo44());
  src->SendTone(0.5, 1000);
  ASSERT_TRUE(PumpUntil([&] { return out->Delivering(); }, 3000));
  ASSERT_EQ(testsupport::Run("pactl suspend-sink bandstop_b 1"), 0);
  const auto t0 = Clock::now();
  src->End();
  ASSERT_TRUE(out->PlayingOut());
  EXPECT_TRUE(PumpUntil([&] { return !out->StreamActive(); }, 8000));
  const double took = Seconds(t0);
  testsupport::Run("pactl suspend-sink bandstop_b 0");
  std::printf("a play-out the sink could not finish ended after %.2f s\n", took);
  if (testsupport::ServerIsPipeWire()) {
    // PipeWire's suspended null sink goes on consuming: the play-out ends as it would on a
    // playing sink, after the half second that was queued.
    EXPECT_LT(took, 1.5);
  } else {
    EXPECT_GT(took, 1.5);
  }
  EXPECT_FALSE(out->Delivering());
  EXPECT_FALSE(out->PlayingOut());
  // The output plays again afterwards.
  TSinkRecording rec("bandstop_b", "afteroverdue");
  ASSERT_TRUE(rec.Start());
  src->Start(Stereo44());
  src->SendTone(0.5, 1000);
  src->End();
  EXPECT_TRUE(PumpUntil([&] { return !out->StreamActive(); }, 5000));
  EXPECT_GT(rec.ToneDb(1000), -20.0);
}

TEST_F(OutputTest, WithoutPrefillTheFirstBlockStartsTheRenderer) {
  out->SetPrefillInterval(0);
  src->Start(Stereo44());
  EXPECT_FALSE(out->Rendering());
  src->SendBlock(src->ToneBlock(1152, 1000));
  EXPECT_TRUE(out->Rendering());
  EXPECT_TRUE(out->Prefilled());
  PlayOut();
  src->Stop();
}

TEST_F(OutputTest, TheRenderersTimelineStartsAtZeroAndIsGapless) {
  out->SetPrefillInterval(50);
  src->Start(Stereo44());
  ASSERT_TRUE(out->SourceFilter());
  TTimeline timeline;
  timeline.Attach(out->SourceFilter());
  // Blocks with stamps far from 0, with stamps that overlap, with a gap, and without stamps.
  struct TBlock {
    uint32_t frames;
    bool stamped;
    int64_t start;
  };
  const TBlock blocks[] = {{1152, true, 50000000}, {1152, true, 50000000}, {2000, false, 0},
                           {1152, true, 90000000}, {4410, false, 0},       {1152, true, 1}};
  int64_t expectedTotal = 0;
  for (int round = 0; round < 3; ++round) {
    for (const auto& b : blocks) {
      auto block = src->ToneBlock(b.frames, 440);
      const int64_t duration = static_cast<int64_t>(b.frames) * 10000000 / 44100;
      if (b.stamped) {
        block->TimeStamp().Valid = true;
        block->TimeStamp().StartTime = b.start;
        block->TimeStamp().EndTime = b.start + duration;
      }
      expectedTotal += duration;
      src->SendBlock(block);
    }
  }
  PlayOut();
  EXPECT_EQ(out->StreamTime(), expectedTotal);
  auto pieces = timeline.Pieces();
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.front().pts, 0u);
  GstClockTime end = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    ASSERT_EQ(pieces[i].pts, end) << "piece " << i << " leaves a gap or overlaps";
    end = pieces[i].pts + pieces[i].duration;
  }
  EXPECT_EQ(end, static_cast<GstClockTime>(expectedTotal) * 100);
  src->Stop();

  // A new start of rendering starts the timeline at 0 again.
  src->Start(Stereo44());
  TTimeline second;
  second.Attach(out->SourceFilter());
  src->SendTone(0.2, 440);
  PlayOut();
  ASSERT_FALSE(second.Pieces().empty());
  EXPECT_EQ(second.Pieces().front().pts, 0u);
  src->Stop();
}

// Blocks waiting in the queue reach the renderer in whole sample buffers across block
// boundaries, byte for byte and in order, on one gapless timeline; only the stream's last
// piece is shorter.
TEST_F(OutputTest, QueuedBlocksReachTheRendererInWholeSampleBuffers) {
  out->SetPrefillInterval(5000);  // everything is queued before the renderer starts
  src->Start(Stereo44());
  ASSERT_TRUE(out->SourceFilter());
  const size_t sample = out->SourceFilter()->SampleBytes();
  ASSERT_EQ(sample, 4408u) << "25 ms at 44.1 kHz, 16-bit stereo, in whole frames";
  TTimeline timeline;
  timeline.Attach(out->SourceFilter());
  // The decoder's 1152 frames, shorter and longer blocks, and one of a single frame; every
  // sample numbered, so that a lost, doubled or misplaced byte shows.
  const uint32_t sizes[] = {1152, 1152, 577, 1152, 3000, 1152, 1, 1152};
  std::vector<uint8_t> sent;
  int64_t total = 0;
  uint16_t n = 0;
  for (int round = 0; round < 4; ++round) {
    for (const uint32_t frames : sizes) {
      auto block = TALAudioBuffer::Create(Stereo44(), frames);
      auto* s = reinterpret_cast<uint16_t*>(block->WritableData());
      for (uint32_t i = 0; i < frames * 2; ++i) s[i] = n++;
      sent.insert(sent.end(), block->Data(), block->Data() + block->ByteSize());
      total += static_cast<int64_t>(frames) * 10000000 / 44100;
      src->SendBlock(block);
    }
  }
  EXPECT_FALSE(out->Rendering());
  src->End();  // a stream shorter than the prefill starts playing at its end
  EXPECT_TRUE(PumpUntil([&] { return !out->StreamActive(); }, 15000)) << "the play-out ends";

  const std::vector<uint8_t> got = timeline.Bytes();
  ASSERT_EQ(got.size(), sent.size());
  const auto mismatch = std::mismatch(got.begin(), got.end(), sent.begin());
  EXPECT_EQ(mismatch.first, got.end()) << "first wrong byte at " << (mismatch.first - got.begin());
  const auto pieces = timeline.Pieces();
  ASSERT_EQ(pieces.size(), (sent.size() + sample - 1) / sample);
  GstClockTime end = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i + 1 < pieces.size()) {
      ASSERT_EQ(pieces[i].bytes, sample) << "piece " << i;
    }
    ASSERT_EQ(pieces[i].pts, end) << "piece " << i << " leaves a gap or overlaps";
    end = pieces[i].pts + pieces[i].duration;
  }
  EXPECT_EQ(end, static_cast<GstClockTime>(total) * 100);
}

TEST_F(OutputTest, BlocksOutsideAStreamEmptyOrDisabledAreDropped) {
  src->Format = Stereo44();
  src->SendBlock(src->ToneBlock(1152, 440));  // before any start
  EXPECT_EQ(out->BufferQueueCount(), 0);
  EXPECT_EQ(out->PrefilledMs(), 0u);
  EXPECT_FALSE(out->SourceFilter());

  src->Start(Stereo44());
  src->SendBlock(src->ToneBlock(0, 440));  // no frames
  EXPECT_EQ(out->BufferQueueCount(), 0);
  src->SendBlock(src->ToneBlock(1152, 440));
  EXPECT_EQ(out->BufferQueueCount(), 1);
  EXPECT_EQ(out->PrefilledMs(), 26u);

  out->SetEnabled(false);
  EXPECT_TRUE(out->Disabled());
  src->SendBlock(src->ToneBlock(1152, 440));
  EXPECT_EQ(out->BufferQueueCount(), 1);
  EXPECT_EQ(out->PrefilledMs(), 26u);
  out->SetEnabled(true);
  src->SendBlock(src->ToneBlock(1152, 440));
  EXPECT_EQ(out->BufferQueueCount(), 2);

  // After a stop, blocks are dropped until the next start.
  src->Stop();
  src->SendBlock(src->ToneBlock(1152, 440));
  EXPECT_EQ(out->BufferQueueCount(), 0);
}

TEST_F(OutputTest, PauseAndResumeByEnabledOrByOperations) {
  enum class TWay { Enabled, Operations };
  int n = 0;
  for (TWay way : {TWay::Enabled, TWay::Operations}) {
    SCOPED_TRACE(way == TWay::Enabled ? "Enabled" : "pause and resume operations");
    out->AudioOutputDevice().SetDeviceName("BandstopNull (2)");
    src->Start(Stereo44());
    src->SendTone(3.0, 1000);
    ASSERT_TRUE(out->Rendering());
    PumpFor(800);
    if (way == TWay::Enabled) {
      out->SetEnabled(false);
      EXPECT_TRUE(out->Paused());
    } else {
      // The music fades out and the renderer plays what it holds first.
      src->Send(MakeOperation<TOWSLPauseOperation>());
      EXPECT_TRUE(PumpUntil([&] { return out->Paused(); }, 3000));
    }
    EXPECT_EQ(PipelineState(*out), TDSFilterState::State_Paused);
    PumpFor(200);
    const int64_t pausedAt = out->StreamTime();
    const int queued = out->BufferQueueCount();
    PumpFor(700);
    EXPECT_EQ(out->StreamTime(), pausedAt) << "nothing is handed over while paused";
    EXPECT_EQ(out->BufferQueueCount(), queued);
    EXPECT_GT(queued, 0);

    TSinkRecording rec("bandstop_b", "resume" + std::to_string(n++));
    ASSERT_TRUE(rec.Start());
    if (way == TWay::Enabled)
      out->SetEnabled(true);
    else
      src->Send(MakeOperation<TOWSLResumeOperation>());
    EXPECT_FALSE(out->Paused());
    EXPECT_TRUE(PumpUntil([&] { return out->StreamTime() > pausedAt; }, 3000));
    EXPECT_EQ(PipelineState(*out), TDSFilterState::State_Running);
    PlayOut();
    src->Stop();
    EXPECT_GT(rec.ToneDb(1000), -20.0);
  }
}

// Blocks that arrive while the output is paused wait in the queue, also when the hand-over
// to the renderer was idle at the pause, and all of them are played once it resumes.
TEST_F(OutputTest, BlocksArrivingWhilePausedAreKeptUntilTheResume) {
  const int blocks = (44100 / 2 + 1151) / 1152;  // half a second of tone
  out->AudioOutputDevice().SetDeviceName("BandstopNull (2)");
  src->Start(Stereo44());
  src->SendTone(0.5, 1000);
  ASSERT_TRUE(out->Rendering());
  ASSERT_TRUE(PumpUntil([&] { return out->BufferQueueCount() == 0 && !out->Delivering(); }, 5000));
  src->Send(MakeOperation<TOWSLPauseOperation>());
  ASSERT_TRUE(PumpUntil([&] { return out->Paused(); }, 3000));
  PumpFor(100);
  // The renderer's timeline starts again behind the pause, after its short silence.
  const int64_t pausedAt = out->StreamTime();
  EXPECT_EQ(pausedAt, TALDSAudioOut::LeadInMs * 10000LL);
  src->SendTone(0.5, 1000);
  PumpFor(300);
  EXPECT_EQ(out->StreamTime(), pausedAt) << "nothing is handed over while paused";
  EXPECT_EQ(out->BufferQueueCount(), blocks);

  TSinkRecording rec("bandstop_b", "paused_arrivals");
  ASSERT_TRUE(rec.Start());
  src->Send(MakeOperation<TOWSLResumeOperation>());
  EXPECT_TRUE(PumpUntil([&] { return out->StreamTime() > pausedAt; }, 3000));
  PlayOut();
  // Every block sent while paused reached the renderer: the stream time covers all of them.
  EXPECT_NEAR(static_cast<double>(out->StreamTime() - pausedAt), 1.0 * blocks * 1152 * 1e7 / 44100, 1000.0);
  src->Stop();
  EXPECT_GT(rec.ToneDb(1000), -20.0);
}

TEST_F(OutputTest, AFlushDropsQueuedAudioAndRestartsTheTimeline) {
  src->Start(Stereo44());
  src->SendTone(3.0, 440);
  ASSERT_TRUE(out->Rendering());
  PumpFor(500);
  EXPECT_GT(out->BufferQueueCount(), 10);
  TTimeline timeline;
  timeline.Attach(out->SourceFilter());
  const size_t beforeFlush = timeline.Pieces().size();  // the old timeline goes on until the flush
  src->Send(MakeOperation<TOWFlushStreamOperation>());
  EXPECT_EQ(out->BufferQueueCount(), 0);
  EXPECT_EQ(out->StreamTime(), 0);
  TSinkRecording rec("bandstop_a", "flush");
  ASSERT_TRUE(rec.Start());
  src->SendTone(1.0, 440);
  PlayOut();
  EXPECT_EQ(out->StreamTime(), 39 * (1152LL * 10000000 / 44100));  // 39 blocks of 1152 frames
  auto pieces = timeline.Pieces();
  ASSERT_FALSE(pieces.empty());
  // What was in flight at the flush may still pass (the rest of the block being delivered,
  // and a piece that passed while the flush was sent); the new timeline starts at 0.
  size_t first = 0;
  while (first < pieces.size() && pieces[first].pts != 0) ++first;
  ASSERT_LT(first, pieces.size());
  EXPECT_LE(first, beforeFlush + 2);
  GstClockTime end = 0;
  for (size_t i = first; i < pieces.size(); ++i) {
    ASSERT_EQ(pieces[i].pts, end) << i;
    end += pieces[i].duration;
  }
  src->Stop();
  EXPECT_GT(rec.ToneDb(440), -20.0);
}

namespace {
// A listener on the output's clock pin: counts the ticks.
class TClockListener : public TLPComponent {
 public:
  TClockListener()
      : Pin(this, "ClockInputPin", [this](const TOWOperationPtr& op) {
          if (OperationIs<TOWClockOperation>(op)) ++Ticks;
          return false;
        }) {}
  TOWClockSinkPin Pin;
  std::atomic<int> Ticks{0};
};
}  // namespace

TEST_F(OutputTest, AClockListenerGetsOneTickPerBlockAndTheAdviseFollowsTheBlockDuration) {
  auto listener = MakeComponent<TClockListener>();
  out->ClockOutputPin().Connect(&listener->Pin);
  out->SetPrefillInterval(0);  // the first block starts the renderer
  src->Start(Stereo44());
  const int64_t d = 1152LL * 10000000 / 44100;  // 261224
  // Stamped durations: within 10 of the period the advise stays, beyond it is renewed.
  struct TStep {
    int64_t duration;
    bool renewed;
  };
  const TStep steps[] = {{d, true},      {d + 10, false}, {d - 10, false}, {d, false},
                         {d + 11, true}, {d + 11, false}, {d, true},       {d - 11, true}};
  int64_t t = 0;
  for (const auto& step : steps) {
    auto block = src->ToneBlock(1152, 440);
    block->TimeStamp() = {true, t, t + step.duration};
    t += step.duration;
    const uint64_t before = out->AdviseCount();
    src->SendBlock(block);
    const uint64_t expected = step.renewed ? 1u : 0u;
    ASSERT_TRUE(PumpUntil([&] { return out->StreamTime() == t && out->AdviseCount() - before >= expected; }, 3000));
    PumpFor(50);  // the delivery has left the advise step
    EXPECT_EQ(out->AdviseCount() - before, expected) << "block of " << step.duration;
    EXPECT_NEAR(out->AdvisePeriod(), step.duration, 11);
  }
  EXPECT_TRUE(out->Advising());
  // The clock thread ticks once per period while the renderer plays.
  src->SendTone(2.0, 440);
  const int before = listener->Ticks;
  PumpFor(1000);
  const int ticks = listener->Ticks - before;
  std::printf("%d clock ticks in 1 s with a period of %.1f ms\n", ticks, d / 10000.0);
  EXPECT_GT(ticks, 25);
  EXPECT_LT(ticks, 50);
  // With a clock, a stop waits for the queue to drain, then closes on the main thread.
  src->Stop();
  EXPECT_TRUE(out->StopPending());
  EXPECT_TRUE(out->StreamActive());
  EXPECT_TRUE(PumpUntil([&] { return !out->StreamActive() && !out->GraphBuilt(); }, 5000));
  EXPECT_EQ(out->BufferQueueCount(), 0);
  out->ClockOutputPin().Disconnect();
}

TEST_F(OutputTest, SameFormatReusesTheGraphAnotherRebuildsIt) {
  src->Start(Stereo44());
  src->SendTone(0.5, 440);
  PlayOut();
  src->Stop();
  TDSAudioSourceFilterPtr first = out->SourceFilter();
  auto firstGraph = out->Graph().GraphBuilder();
  ASSERT_TRUE(first);
  ASSERT_TRUE(firstGraph);
  EXPECT_TRUE(out->GraphOpen());

  // The same channels, rate, alignment and mask (another tag): the graph is reused.
  TWaveFormatExtensible same = Stereo44();
  same.Format.wFormatTag = WAVE_FORMAT_PCM;
  src->Start(same);
  EXPECT_EQ(out->SourceFilter(), first);
  EXPECT_EQ(out->Graph().GraphBuilder(), firstGraph);
  src->SendTone(0.5, 440);
  EXPECT_TRUE(out->Rendering());
  PlayOut();
  src->Stop();

  // Another rate: released and rebuilt.
  src->Start(MakePcmFormat(48000, 16, 2, 3));
  EXPECT_NE(out->SourceFilter(), first);
  EXPECT_NE(out->Graph().GraphBuilder(), firstGraph);
  EXPECT_EQ(out->SourceFilter()->Pin().Format().Format.nSamplesPerSec, 48000u);
  TDSAudioSourceFilterPtr third = out->SourceFilter();
  // A new stream while one is running always rebuilds.
  src->Start(MakePcmFormat(48000, 16, 2, 3));
  EXPECT_NE(out->SourceFilter(), third);
  src->Stop();
}

TEST_F(OutputTest, ChangingTheDeviceWhilePlayingStopsAndReleasesTheGraph) {
  src->Start(Stereo44());
  src->SendTone(2.0, 440);
  ASSERT_TRUE(out->Rendering());
  PumpFor(300);
  EXPECT_FALSE(out->AudioOutputDevice().ChosenDisplayName().empty());
  const auto t0 = Clock::now();
  out->AudioOutputDevice().SetDeviceName("BandstopNull (2)");
  EXPECT_LT(Seconds(t0), 3.0);
  EXPECT_FALSE(out->StreamActive());
  EXPECT_FALSE(out->Rendering());
  EXPECT_FALSE(out->GraphOpen());
  EXPECT_FALSE(out->Graph().GraphBuilder());
  EXPECT_FALSE(out->SourceFilter());
  EXPECT_EQ(out->AudioOutputDevice().ChosenDisplayName(), "");

  // The next stream plays on the new device.
  TSinkRecording rec("bandstop_b", "newdevice");
  ASSERT_TRUE(rec.Start());
  src->Start(Stereo44());
  EXPECT_EQ(out->AudioOutputDevice().ChosenDisplayName(), "@device:pulse:bandstop_b");
  src->SendTone(1.0, 440);
  PlayOut();
  src->Stop();
  EXPECT_GT(rec.ToneDb(440), -20.0);
}

TEST_F(OutputTest, AStopDuringABlockedDeliveryNeverHangs) {
  // A suspended sink takes nothing on PulseAudio: the delivery thread blocks in the full
  // buffer. PipeWire keeps a suspended null sink consuming (by design), so there the stop
  // meets a delivery that goes on instead; it must return at once all the same.
  const bool consumesWhileSuspended = testsupport::ServerIsPipeWire();
  out->AudioOutputDevice().SetDeviceName("BandstopNull (2)");
  src->Start(Stereo44());
  src->SendTone(1.0, 440);
  ASSERT_TRUE(out->Rendering());
  ASSERT_TRUE(PumpUntil([&] { return out->Delivering(); }, 3000));
  ASSERT_EQ(testsupport::Run("pactl suspend-sink bandstop_b 1"), 0);
  PumpFor(500);
  const int64_t at = out->StreamTime();
  PumpFor(300);
  if (consumesWhileSuspended) {
    EXPECT_GT(out->StreamTime(), at) << "PipeWire's suspended null sink should go on consuming";
  } else {
    EXPECT_EQ(out->StreamTime(), at);
    EXPECT_TRUE(out->Delivering()) << "the delivery should be blocked";
  }
  const auto t0 = Clock::now();
  src->Stop();
  const double took = Seconds(t0);
  testsupport::Run("pactl suspend-sink bandstop_b 0");
  EXPECT_FALSE(out->StreamActive());
  EXPECT_FALSE(out->Delivering());
  EXPECT_LT(took, 2.0);
  std::printf("stop during a blocked delivery took %.3f s\n", took);

  // The output plays again afterwards.
  TSinkRecording rec("bandstop_b", "afterblock");
  ASSERT_TRUE(rec.Start());
  src->Start(Stereo44());
  src->SendTone(1.0, 440);
  PlayOut();
  src->Stop();
  EXPECT_GT(rec.ToneDb(440), -20.0);
}

// Aborts and device losses stop the output; a device loss that ends a stream is reported,
// once: the listener is told why the sound stopped.
TEST_F(OutputTest, AbortAndDeviceLossStopTheOutputOtherEventsDoNot) {
  std::vector<std::pair<std::string, int32_t>> reports;
  out->Graph().SetOnError([&](TObject*, const std::string& text, int32_t code, bool& handled) {
    reports.emplace_back(text, code);
    handled = true;
  });
  struct TCase {
    long code;
    bool stops;
    bool reported;
  };
  const TCase cases[] = {{EC_COMPLETE, false, false},
                         {EC_STARVATION, false, false},
                         {EC_ERRORABORT, true, false},
                         {EC_DEVICE_LOST, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    reports.clear();
    src->Start(Stereo44());
    src->SendTone(1.0, 440);
    ASSERT_TRUE(out->Rendering());
    PumpFor(200);
    out->GraphEvent(c.code, 0, static_cast<intptr_t>(E_FAIL));
    EXPECT_EQ(out->StreamActive(), !c.stops);
    EXPECT_EQ(out->Rendering(), !c.stops);
    EXPECT_TRUE(out->GraphOpen()) << "the graph stays for the next stream";
    if (c.stops) {
      EXPECT_EQ(out->BufferQueueCount(), 0);
    }
    // A second report of the same loss has no stream left to stop.
    out->GraphEvent(c.code, 0, static_cast<intptr_t>(E_FAIL));
    ASSERT_EQ(reports.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(reports[0].first, "The audio device was lost.");
      EXPECT_EQ(reports[0].second, static_cast<int32_t>(E_FAIL));
    }
    src->Stop();
  }
  // Unhandled, the report is raised to the caller (on the main thread, the application
  // object shows it in an error box).
  out->Graph().SetOnError(nullptr);
  src->Start(Stereo44());
  src->SendTone(0.5, 440);
  try {
    out->GraphEvent(EC_DEVICE_LOST, 0, static_cast<intptr_t>(E_FAIL));
    ADD_FAILURE() << "no error raised";
  } catch (const ESLException& e) {
    EXPECT_STREQ(e.what(), "The audio device was lost. - 2147500037 - 80004005");
  }
  EXPECT_FALSE(out->StreamActive());
}

// The server goes while a stream plays, and while the end of a stream plays out: the output
// stops (no stop or play-out waits for a server that is gone), tells once, and the next
// stream plays once the server is back.
TEST_F(OutputTest, LosingTheServerStopsTheOutputAndTheNextStreamPlays) {
  if (!std::getenv("BANDSTOP_PULSE_START") || !std::getenv("BANDSTOP_PULSE_KILL"))
    GTEST_SKIP() << "the test script exported no way to kill and restart the sound server";
  std::vector<std::string> reports;
  out->Graph().SetOnError([&](TObject*, const std::string& text, int32_t, bool& handled) {
    reports.push_back(text);
    handled = true;
  });
  for (const bool playingOut : {false, true}) {
    SCOPED_TRACE(playingOut ? "during the play-out" : "while playing");
    reports.clear();
    src->Start(Stereo44());
    src->SendTone(4.0, 440);
    ASSERT_TRUE(out->Rendering());
    if (playingOut) src->End();
    PumpFor(500);
    ASSERT_TRUE(KillPulse());
    const auto t0 = Clock::now();
    // The renderer's error reaches the main thread as a device loss and stops the output.
    EXPECT_TRUE(PumpUntil([&] { return !out->StreamActive(); }, 5000));
    PumpFor(200);
    EXPECT_EQ(reports, std::vector<std::string>{"The audio device was lost."});
    std::printf("the output stopped %.3f s after the server went\n", Seconds(t0));
    EXPECT_FALSE(out->Delivering());
    EXPECT_FALSE(out->Rendering());
    EXPECT_FALSE(out->PlayingOut());
    EXPECT_TRUE(out->GraphOpen()) << "a lost device does not release the graph";

    ASSERT_TRUE(RestartPulse());
    SetDefaultSink("bandstop_a");
    TSinkRecording rec("bandstop_a", playingOut ? "afterkill2" : "afterkill");
    ASSERT_TRUE(rec.Start());
    src->Start(Stereo44());
    src->SendTone(1.5, 440);
    EXPECT_TRUE(out->Rendering());
    PlayOut();
    src->Stop();
    EXPECT_GT(rec.ToneDb(440), -20.0);
  }
}

// With no sound server at all nothing could be heard: a new stream fails to start, on the
// system's preferred output as on a chosen device, and plays again once the server is back.
TEST_F(OutputTest, WithoutASoundServerAStreamFailsToStart) {
  if (!std::getenv("BANDSTOP_PULSE_START") || !std::getenv("BANDSTOP_PULSE_KILL"))
    GTEST_SKIP() << "the test script exported no way to kill and restart the sound server";
  for (const char* device : {"Default", "BandstopNull (2)"}) {
    SCOPED_TRACE(device);
    ASSERT_TRUE(PulseAvailable());
    out->AudioOutputDevice().SetDeviceName(device);
    ASSERT_TRUE(KillPulse());
    try {
      src->Start(Stereo44());
      ADD_FAILURE() << "the stream started without a sound server";
    } catch (const ESLException& e) {
      EXPECT_STREQ(e.what(), "Can't render audio output. - 2147746390 - 80040256");
    }
    EXPECT_FALSE(out->StreamActive());
    src->SendTone(0.5, 440);
    EXPECT_FALSE(out->Rendering());
    src->Stop();

    ASSERT_TRUE(RestartPulse());
    SetDefaultSink("bandstop_b");
    TSinkRecording rec("bandstop_b", std::string("server-back-") + (device[0] == 'D' ? "default" : "chosen"));
    ASSERT_TRUE(rec.Start());
    src->Start(Stereo44());
    EXPECT_TRUE(out->StreamActive());
    src->SendTone(0.5, 440);
    src->End();
    EXPECT_TRUE(PumpUntil([&] { return !out->StreamActive(); }, 5000));
    EXPECT_GT(rec.ToneDb(440), -20.0);
  }
}

TEST_F(OutputTest, AsMasterThePipelineClockPacesTheSource) {
  out->MasterPumping().SetEnabled(true);
  auto request = src->RequestPump();
  ASSERT_EQ(request->Master, out.get());
  src->Start(Stereo44());
  EXPECT_TRUE(out->MasterPump());
  // Every pump produces the next 1152-frame block until 10 s have been made.
  const int blocks = static_cast<int>(10.0 * 44100 / 1152);
  std::atomic<int> sent{0};
  std::atomic<bool> allSent{false};
  Clock::time_point lastAt;
  src->OnPump = [&] {
    if (sent >= blocks) {
      if (!allSent.exchange(true)) {
        lastAt = Clock::now();
        src->Stop();
      }
      return;
    }
    ++sent;
    src->SendBlock(src->ToneBlock(1152, 440));
  };
  const auto t0 = Clock::now();
  src->Send(MakeOperation<TOWStartPumpOperation>());
  EXPECT_GE(sent.load(), 1) << "the start of pumping asks for the first block";
  ASSERT_TRUE(PumpUntil([&] { return allSent.load(); }, 20000));
  const double took = std::chrono::duration<double>(lastAt - t0).count();
  std::printf("10.0 s of audio were pumped in %.2f s (%d blocks, %llu advises)\n", took, sent.load(),
              static_cast<unsigned long long>(out->AdviseCount()));
  EXPECT_GT(took, 8.5);
  EXPECT_LT(took, 12.5);
  EXPECT_EQ(out->AdvisePeriod(), 1152LL * 10000000 / 44100);
  // The end waits for the queue to drain, then stops and closes the graph on the main thread.
  EXPECT_TRUE(PumpUntil([&] { return !out->StreamActive() && !out->GraphBuilt(); }, 5000));
  EXPECT_FALSE(out->MasterPump());

  // A closed graph is built again by the next stream, even of the same format.
  out->MasterPumping().SetEnabled(false);
  src->OnPump = nullptr;
  src->Start(Stereo44());
  EXPECT_TRUE(out->GraphBuilt());
  ASSERT_TRUE(out->SourceFilter());
  src->SendTone(0.5, 440);
  EXPECT_TRUE(out->Rendering());
  PlayOut();
  EXPECT_GT(out->StreamTime(), 0);
  src->Stop();
}

TEST(OutputElection, PriorityDecidesTheClaim) {
  struct TCase {
    bool enabled;
    int32_t priority;
    uint8_t claimState;
    int32_t claimPriority;
    bool wins;
  };
  const TCase cases[] = {
      {false, 0, 2, 0, false},   // not taking part
      {true, 0, 2, 0, true},     // the player's request carries no claim
      {true, 5, 3, 5, false},    // an equal claim stays
      {true, 5, 3, 6, false},    // a higher claim stays
      {true, 6, 3, 5, true},     // a lower claim is beaten
      {true, -1, 2, 100, true},  // no claim yet: the priority does not matter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.enabled << " " << c.priority << " vs " << int(c.claimState) << "/"
                                      << c.claimPriority);
    auto out = MakeComponent<TALDSAudioOut>();
    auto src = MakeComponent<TTestSource>();
    src->OutputPin().Connect(&out->InputPin());
    out->MasterPumping().SetEnabled(c.enabled);
    out->MasterPumping().SetPriority(c.priority);
    TObject other;
    auto r = MakeOperation<TOWPumpRequestOperation>();
    r->Master = &other;
    r->ClaimState = c.claimState;
    r->ClaimPriority = c.claimPriority;
    src->Send(r);
    EXPECT_EQ(r->Master == out.get(), c.wins);
    EXPECT_EQ(out->MasterPump(), c.wins);
    EXPECT_EQ(r->ClaimState, c.wins ? 3 : c.claimState);
    EXPECT_EQ(r->ClaimPriority, c.wins ? c.priority : c.claimPriority);
  }
}

// The owned properties (MasterPumping, AudioOutputDevice, Graph) are set by assigning: the
// output takes the other's values and acts on them, and the other stays independent.
TEST(OutputProperties, SettingAnOwnedPropertyCopiesItsValues) {
  auto settings = MakeComponent<TALDSAudioOut>();
  settings->MasterPumping().SetEnabled(true);
  settings->MasterPumping().SetPriority(4);
  settings->AudioOutputDevice().ReadData({"@device:pulse:bandstop_b", "BandstopNull (2)"});
  settings->AudioOutputDevice().AlternativeDevices().Add()->ReadData({"@device:pulse:bandstop_a", "BandstopNull"});
  settings->Graph().SetRegister(true);

  auto out = MakeComponent<TALDSAudioOut>();
  auto src = MakeComponent<TTestSource>();
  src->OutputPin().Connect(&out->InputPin());
  out->SetMasterPumping(settings->MasterPumping());
  out->SetAudioOutputDevice(settings->AudioOutputDevice());
  out->SetGraph(settings->Graph());
  settings->MasterPumping().SetEnabled(false);
  settings->AudioOutputDevice().AlternativeDevices().Clear();

  EXPECT_EQ(out->MasterPumping().Priority(), 4);
  auto r = src->RequestPump();
  EXPECT_EQ(r->Master, out.get()) << "the copied master-pump setting claims the chain";
  EXPECT_EQ(r->ClaimPriority, 4);
  EXPECT_EQ(out->AudioOutputDevice().DeviceName(), "BandstopNull (2)");
  EXPECT_EQ(out->AudioOutputDevice().DeviceIdentifier(), "@device:pulse:bandstop_b");
  ASSERT_EQ(out->AudioOutputDevice().AlternativeDevices().Count(), 1);
  EXPECT_EQ(out->AudioOutputDevice().AlternativeDevices().Items(0)->DeviceIdentifier(), "@device:pulse:bandstop_a");
  EXPECT_TRUE(out->Graph().Register());
}

namespace {
class TTestRoot : public TLPStreamRoot {
 public:
  ~TTestRoot() override { DestroyChildren(); }
};
}  // namespace

TEST(OutputDescription, StoredPropertiesAndPinLinks) {
  RegisterOutputClasses();
  TLPStreamRoot::RegisterClass("TTestSource", [](TLPStreamRoot&, const std::string& name) {
    auto c = std::make_unique<TTestSource>();
    c->SetName(name);
    return std::unique_ptr<TLPStreamable>(std::move(c));
  });
  ASSERT_TRUE(TLPStreamRoot::IsClassRegistered("TALDSAudioOut"));
  const char* text = R"DESC(
object Form1: TTestRoot
  object source1: TTestSource
    OutputPin.Form = "Form1"
  end
  object ALDSAudioOut1: TALDSAudioOut
    PrefillInterval = 250
    Enabled = False
    PumpPriority = 7
    EnableMasterPumping = True
    AudioOutputDevice.Data = data("@device:pulse:bandstop_b", "BandstopNull (2)")
    AudioOutputDevice.AlternativeDevices = <
      item
        Data = data("@device:pulse:bandstop_a", "BandstopNull")
      end
    >
    Graph.AdditionalFilters = <
    >
    InputPin.Form = "Form1"
    InputPin.SourcePin = "Form1.source1.OutputPin"
  end
end
)DESC";
  TTestRoot root;
  TLPDescriptionReader::Read(root, text, "test");
  auto* out = dynamic_cast<TALDSAudioOut*>(root.FindChild("ALDSAudioOut1"));
  auto* src = dynamic_cast<TTestSource*>(root.FindChild("source1"));
  ASSERT_TRUE(out);
  ASSERT_TRUE(src);
  EXPECT_EQ(out->PrefillInterval(), 250u);
  EXPECT_FALSE(out->Enabled());
  EXPECT_TRUE(out->MasterPumping().Enabled());
  EXPECT_EQ(out->MasterPumping().Priority(), 7);
  EXPECT_EQ(out->AudioOutputDevice().DeviceName(), "BandstopNull (2)");
  EXPECT_EQ(out->AudioOutputDevice().DeviceIdentifier(), "@device:pulse:bandstop_b");
  ASSERT_EQ(out->AudioOutputDevice().AlternativeDevices().Count(), 1);
  EXPECT_EQ(out->AudioOutputDevice().AlternativeDevices().Items(0)->DeviceIdentifier(), "@device:pulse:bandstop_a");
  EXPECT_EQ(out->Graph().AdditionalFilters().Count(), 0);
  EXPECT_EQ(out->InputPin().SourcePin(), &src->OutputPin());
}

TEST(OutputGraph, AStreamWithoutARateGetsTheDefaultFormat) {
  auto out = MakeComponent<TALDSAudioOut>();
  auto src = MakeComponent<TTestSource>();
  src->OutputPin().Connect(&out->InputPin());
  src->Start(TWaveFormatExtensible{});
  EXPECT_TRUE(out->StreamActive());
  const auto& f = out->StreamFormat();
  EXPECT_EQ(f.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(f.Format.nChannels, 2);
  EXPECT_EQ(f.Format.nSamplesPerSec, 11025u);
  EXPECT_EQ(f.Format.nAvgBytesPerSec, 44100u);
  EXPECT_EQ(f.Format.nBlockAlign, 4);
  EXPECT_EQ(f.Format.wBitsPerSample, 16);
  EXPECT_EQ(f.Format.cbSize, 22);
  EXPECT_EQ(f.wValidBitsPerSample, 16);
  EXPECT_EQ(f.dwChannelMask, 3u);
  EXPECT_EQ(f.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  ASSERT_TRUE(out->SourceFilter());
  EXPECT_EQ(out->SourceFilter()->Pin().BufferMs(), 92);  // 1,024,000 div 11025
  EXPECT_EQ(out->SourceFilter()->Pin().ChooseBufferSize(), 4145u);
  EXPECT_TRUE(out->GraphOpen());
  ASSERT_TRUE(out->Renderer());
  EXPECT_STREQ(GST_OBJECT_NAME(out->Renderer()), "Audio Render");
  src->Stop();
}

TEST(OutputGraph, FailuresAreReportedWithTheirTexts) {
  struct TReport {
    std::string text;
    int32_t code = 0;
  };
  auto out = MakeComponent<TALDSAudioOut>();
  auto src = MakeComponent<TTestSource>();
  src->OutputPin().Connect(&out->InputPin());
  std::vector<TReport> reports;
  bool handle = true;
  out->Graph().SetOnError([&](TObject* sender, const std::string& text, int32_t code, bool& handled) {
    EXPECT_EQ(sender, out.get());
    reports.push_back({text, code});
    handled = handle;
  });

  // No graph yet: nothing to run.
  out->StartRendering();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "Can't start render.");
  EXPECT_EQ(reports[0].code, 0);

  // Once a stream has built the graph, the renderer starts without a report.
  reports.clear();
  src->Start(Stereo44());
  EXPECT_TRUE(out->GraphOpen());
  out->StartRendering();
  EXPECT_TRUE(out->Rendering());
  EXPECT_TRUE(reports.empty());
  src->Stop();

  // Unhandled, a report is raised as "%s - %u - %x".
  handle = false;
  auto fresh = MakeComponent<TALDSAudioOut>();
  try {
    fresh->StartRendering();
    ADD_FAILURE() << "no error raised";
  } catch (const ESLException& e) {
    EXPECT_STREQ(e.what(), "Can't start render. - 0 - 0");
  }
}

TEST_F(OutputTest, AfterAClockedStreamIsLostTheNextStreamPlaysAndStopsWithoutAClock) {
  auto listener = MakeComponent<TClockListener>();
  out->ClockOutputPin().Connect(&listener->Pin);
  src->Start(Stereo44());
  src->SendTone(1.0, 440);
  ASSERT_TRUE(PumpUntil([&] { return out->Advising(); }, 3000));
  out->Graph().SetOnError([](TObject*, const std::string&, int32_t, bool& handled) { handled = true; });
  out->GraphEvent(EC_DEVICE_LOST, 0, 0);
  EXPECT_FALSE(out->StreamActive());
  EXPECT_FALSE(out->Advising());
  out->ClockOutputPin().Disconnect();

  // Same format: the graph is reused, and nothing of the lost stream's clock is left over.
  src->Start(Stereo44());
  src->SendTone(1.0, 440);
  ASSERT_TRUE(out->Rendering());
  const int64_t total = 39 * (1152LL * 10000000 / 44100);
  EXPECT_TRUE(PumpUntil([&] { return out->StreamTime() == total; }, 5000)) << "blocks held back";
  src->Stop();
  EXPECT_FALSE(out->StreamActive()) << "without a clock a stop takes effect at once";
  EXPECT_FALSE(out->StopPending());
}
