// Playing in real time with fewer wake-ups: how late the decoder's waits may be from what a
// sink downstream keeps queued (TQueuePacing), the paced clock on a real pipeline (waits
// late by the lateness, never early, a stop never held up), and the player with a sink that
// hands back a queue meter: its blocks come several to a wake-up while the sink has room,
// each once and in order, and every block is on time again after a seek or a pause.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/DSPacedClock.h"
#include "player/QueuePacing.h"
#include "tests/player/PlayerFixture.h"

using namespace testsupport;

namespace {

// ---- TQueuePacing ----

constexpr int64_t kMs = 10'000;                   // 100-ns units
constexpr int64_t kBlock = int64_t{1152} * 10'000'000 / 44100;  // the decoder's block at 44.1 kHz

// The lateness for `blocks` whole blocks.
int64_t Blocks(int64_t blocks) { return blocks * kBlock + TQueuePacing::Slack; }

struct TPacingStep {
  int64_t LowWater;  // the answer
  int64_t Lateness;  // in force while it was measured
  int Times;         // given this many times in a row
};
struct TPacingCase {
  const char* Name;
  std::vector<TPacingStep> Steps;
  int64_t Expected;  // after the last answer
};

TEST(QueuePacing, LatenessIsTheLeastRoomLessTheKeptLevelInWholeBlocks) {
  const int W = TQueuePacing::Window;
  const int64_t K = TQueuePacing::KeptLevel;
  const TPacingCase cases[] = {
      {"too few answers yet", {{K + 125 * kMs, 0, W - 1}}, 0},
      {"a full window of room", {{K + 125 * kMs, 0, W}}, Blocks(4)},
      {"the least answer of the window counts", {{K + 175 * kMs, 0, W - 1}, {K + 55 * kMs, 0, 1}}, Blocks(2)},
      {"the lateness an answer was measured under is room too", {{K + 5 * kMs, Blocks(3), W}}, Blocks(3)},
      {"a low answer leaves the window only after a window of answers", {{K + 35 * kMs, 0, 1}, {K + 175 * kMs, 0, W - 1}}, Blocks(1)},
      {"... and then the room is back", {{K + 35 * kMs, 0, 1}, {K + 175 * kMs, 0, W}}, Blocks(6)},
      {"room for less than a block", {{TQueuePacing::KeptLevel + kBlock, 0, W}}, 0},
      {"a dry queue starts over", {{200 * kMs, 0, W}, {0, Blocks(5), 1}, {200 * kMs, 0, W - 1}}, 0},
      {"nobody answered (a sink without a meter)", {{200 * kMs, 0, W}, {-1, 0, 1}}, 0},
      {"whatever a sink answers, the lateness is bounded", {{100'000 * kMs, 0, W}}, TQueuePacing::MaxLateness},
  };
  for (const TPacingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQueuePacing pacing;
    int64_t lateness = -1;
    for (const TPacingStep& s : c.Steps)
      for (int i = 0; i < s.Times; ++i) lateness = pacing.Next(s.LowWater, s.Lateness, kBlock);
    EXPECT_EQ(lateness, c.Expected);
  }
  // A block of unknown length keeps every block on time.
  TQueuePacing pacing;
  for (int i = 0; i < W; ++i) EXPECT_EQ(pacing.Next(200 * kMs, 0, 0), 0);
}

// ---- TDSPacedClock ----

TEST(PacedClock, ALatenessFromAnEndedEpochIsRefused) {
  TDSPacedClock clock;
  const uint32_t first = clock.Epoch();
  EXPECT_TRUE(clock.SetLateness(first, 50 * kMs));
  EXPECT_EQ(clock.Lateness(), 50 * kMs);
  clock.Tighten();
  EXPECT_EQ(clock.Lateness(), 0);
  EXPECT_NE(clock.Epoch(), first);
  EXPECT_FALSE(clock.SetLateness(first, 80 * kMs));
  EXPECT_EQ(clock.Lateness(), 0);
  EXPECT_TRUE(clock.SetLateness(clock.Epoch(), 10 * TDSPacedClock::MaxLateness));
  EXPECT_EQ(clock.Lateness(), TDSPacedClock::MaxLateness);
  EXPECT_TRUE(clock.SetLateness(clock.Epoch(), -5));
  EXPECT_EQ(clock.Lateness(), 0);
}

// A synced sink on the paced clock: when each buffer is rendered (its running time on the
// clock), against its own time.
struct TRendered {
  std::mutex Mutex;
  std::vector<std::pair<GstClockTime, GstClockTime>> AtAndPts;  // running time, buffer time
  std::atomic<int> Count{0};
};

GstElement* PacedPipeline(TDSPacedClock& clock, TRendered& rendered, int buffers, int framesPerBuffer) {
  const std::string description = "audiotestsrc num-buffers=" + std::to_string(buffers) +
                                  " samplesperbuffer=" + std::to_string(framesPerBuffer) +
                                  " ! audio/x-raw,rate=44100 ! fakesink name=sink sync=true signal-handoffs=true";
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  if (!pipeline) return nullptr;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement* element, GstBuffer* buffer, GstPad*, gpointer data) {
                     auto* r = static_cast<TRendered*>(data);
                     GstClock* c = gst_element_get_clock(element);
                     const GstClockTime at = c ? gst_clock_get_time(c) - gst_element_get_base_time(element) : 0;
                     if (c) gst_object_unref(c);
                     std::lock_guard<std::mutex> g(r->Mutex);
                     r->AtAndPts.emplace_back(at, GST_BUFFER_PTS(buffer));
                     ++r->Count;
                   }),
                   &rendered);
  gst_object_unref(sink);
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock.Clock());
  return pipeline;
}

TEST(PacedClock, LateWaitsLetSeveralBuffersGoAtOnceAndNoneEarly) {
  struct TCase {
    const char* Name;
    int64_t Lateness;
  };
  // 40 buffers of 20 ms: on time each wait blocks; 90 ms late, five buffers go per wake-up.
  constexpr int kBuffers = 40;
  for (const TCase& c : {TCase{"on time", 0}, TCase{"90 ms late", 90 * kMs}}) {
    SCOPED_TRACE(c.Name);
    TDSPacedClock clock;
    std::atomic<int> told{0};
    clock.SetOnWaitBlocks([&] { ++told; });
    ASSERT_TRUE(clock.SetLateness(clock.Epoch(), c.Lateness));
    TRendered rendered;
    GstElement* pipeline = PacedPipeline(clock, rendered, kBuffers, 882);
    ASSERT_NE(pipeline, nullptr);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    EXPECT_TRUE(PumpUntil([&] { return rendered.Count.load() >= kBuffers; }, 10000));
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);

    // Every buffer went at its time or later (the system clock lets a wait end up to 0.1 ms
    // early), whatever the lateness.
    std::lock_guard<std::mutex> g(rendered.Mutex);
    ASSERT_EQ(rendered.AtAndPts.size(), size_t(kBuffers));
    for (const auto& [at, pts] : rendered.AtAndPts) EXPECT_GE(at + GST_MSECOND, pts) << "a buffer went early";
    // The first buffer goes with the preroll, the others wait; the handler hears of every
    // wait that blocks before it does.
    EXPECT_GE(clock.Waits(), uint64_t(kBuffers - 1));
    EXPECT_EQ(uint64_t(told.load()), clock.BlockingWaits());
    if (c.Lateness == 0) {
      // A busy machine may find the odd wait already due; most block.
      EXPECT_GE(clock.BlockingWaits(), clock.Waits() / 2);
    } else {
      EXPECT_LE(clock.BlockingWaits(), clock.Waits() / 4 + 1);
    }
  }
}

TEST(PacedClock, AStopDoesNotWaitForALateWait) {
  TDSPacedClock clock;
  ASSERT_TRUE(clock.SetLateness(clock.Epoch(), TDSPacedClock::MaxLateness));  // 1 s
  TRendered rendered;
  GstElement* pipeline = PacedPipeline(clock, rendered, 100, 4410);
  ASSERT_NE(pipeline, nullptr);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_TRUE(PumpUntil([&] { return clock.BlockingWaits() >= 1; }, 5000));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
  // The wait was unscheduled: far less than the second it had left.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  gst_object_unref(pipeline);
}

// ---- the player with a sink that has room ----

// A sink that records the blocks it gets and answers the pump request with a meter that reads
// the level the test sets.
class TMeteredSink : public TLPComponent {
 public:
  TMeteredSink() {
    SetName("sink");
    InputPin = std::make_unique<TALOWAudioSinkPin>(this, "InputPin", [this](const TOWOperationPtr& op) { return Receive(op); });
    Meter = std::make_shared<TOWQueueMeter>([this] { return Level.load(); });
  }
  ~TMeteredSink() override {
    Meter->Detach();
    InputPin.reset();
  }
  std::string ClassName() const override { return "TMeteredSink"; }

  std::vector<TALAudioBufferPtr> Blocks() const {
    std::lock_guard<std::mutex> g(FMutex);
    return FBlocks;
  }

  std::unique_ptr<TALOWAudioSinkPin> InputPin;
  TOWQueueMeterPtr Meter;
  std::atomic<int64_t> Level{0};
  std::atomic<bool> Ended{false};

 private:
  bool Receive(const TOWOperationPtr& op) {
    if (auto* request = OperationAs<TOWPumpRequestOperation>(op)) {
      request->QueueMeters.push_back(Meter);
    } else if (auto* supplied = OperationAs<TOWSuppliedBufferOperation>(op)) {
      std::lock_guard<std::mutex> g(FMutex);
      FBlocks.push_back(supplied->Buffer);
    } else if (OperationIs<TOWEndOfStreamOperation>(op)) {
      Ended = true;
    }
    return false;
  }
  mutable std::mutex FMutex;
  std::vector<TALAudioBufferPtr> FBlocks;
};

struct TMeteredRig {
  TLPComponentPtr<TMeteredSink> Sink = MakeComponent<TMeteredSink>();
  TLPComponentPtr<TALDSAudioPlayer> Player = MakeComponent<TALDSAudioPlayer>();
  TMeteredRig() {
    Player->SetName("player1");
    Player->OutputPin().Connect(Sink->InputPin.get());
    Player->Stop();
  }
  ~TMeteredRig() { Player.reset(); }
};

struct TPlayed {
  std::vector<uint8_t> Bytes;
  uint64_t Blocks = 0, Wakes = 0;
  int64_t MostLateness = 0;
};

TPlayed PlayWithRoom(int64_t level, const std::string& file) {
  TMeteredRig rig;
  rig.Sink->Level = level;
  rig.Player->SetFileName(file);
  rig.Player->Start();
  TPlayed played;
  EXPECT_TRUE(PumpUntil([&] {
    played.MostLateness = std::max(played.MostLateness, rig.Player->PacedClock()->Lateness());
    return rig.Sink->Ended.load();
  }, 20000));
  played.Blocks = rig.Player->BlocksDelivered();
  played.Wakes = rig.Player->DeliveryWakes();
  // Each block once and in order: their times join up (to the 100 ns their conversion may
  // round off), their bytes are the file's.
  int64_t next = -1;
  for (const TALAudioBufferPtr& b : rig.Sink->Blocks()) {
    if (next >= 0) {
      EXPECT_NEAR(double(b->TimeStamp().StartTime), double(next), 1.0) << "block " << played.Bytes.size() << " bytes in";
    }
    next = b->TimeStamp().EndTime;
    played.Bytes.insert(played.Bytes.end(), b->Data(), b->Data() + b->ByteSize());
  }
  return played;
}

TEST(PlayerPacing, WithRoomDownstreamBlocksComeSeveralToAWakeUpEachOnceAndInOrder) {
  const std::string file = Mp3("pacing-3s.mp3", 3.0, 44100, 2);
  const TPlayed onTime = PlayWithRoom(0, file);
  const TPlayed withRoom = PlayWithRoom(200 * kMs, file);
  // No room: every block on time (the notify thread wakes for each, unless a busy machine
  // lets two meet).
  EXPECT_EQ(onTime.MostLateness, 0);
  // Room: after the first answers the waits are late, and most wake-ups carry several blocks.
  EXPECT_GT(withRoom.MostLateness, 0);
  EXPECT_LE(withRoom.Wakes * 2, withRoom.Blocks) << withRoom.Wakes << " wake-ups for " << withRoom.Blocks << " blocks";
  // The same sound either way, to its last frame.
  EXPECT_EQ(onTime.Blocks, withRoom.Blocks);
  ASSERT_EQ(onTime.Bytes.size(), withRoom.Bytes.size());
  EXPECT_TRUE(onTime.Bytes == withRoom.Bytes) << "the blocks' samples differ";
}

TEST(PlayerPacing, ASeekAPauseAndTheSinkRunningDryPutEveryBlockBackOnTime) {
  const std::string file = Mp3("pacing-8s.mp3", 8.0, 44100, 2);
  TMeteredRig rig;
  rig.Sink->Level = 200 * kMs;
  rig.Player->SetFileName(file);
  rig.Player->Start();
  TDSPacedClock& clock = *rig.Player->PacedClock();
  const auto late = [&] { return clock.Lateness() > 0; };
  ASSERT_TRUE(PumpUntil(late, 5000)) << "the waits never became late";
  rig.Player->Seek(44100);
  EXPECT_EQ(clock.Lateness(), 0) << "after a seek";
  ASSERT_TRUE(PumpUntil(late, 5000)) << "no lateness after the seek";
  rig.Player->SetPaused(true);
  EXPECT_EQ(clock.Lateness(), 0) << "after a pause";
  PumpFor(200);
  EXPECT_EQ(clock.Lateness(), 0) << "while paused";
  rig.Player->SetPaused(false);
  ASSERT_TRUE(PumpUntil(late, 5000)) << "no lateness after the resume";
  // The sink's queue runs dry: the next reading puts the blocks back on time.
  rig.Sink->Level = 0;
  EXPECT_TRUE(PumpUntil([&] { return clock.Lateness() == 0; }, 2000));
  rig.Player->Stop();
}

}  // namespace
