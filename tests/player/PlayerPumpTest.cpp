// Pacing by a master downstream and by an external clock: the pipeline runs on the manual
// clock and moves on only when ticked.
#include "tests/player/PlayerFixture.h"

using namespace testsupport;

namespace {

// Waits until the delivered block count stops changing for a while; returns it.
size_t SettledCount(TTestSink& sink, int quietMs = 300) {
  size_t last = sink.Buffers().size();
  for (int i = 0; i < 40; ++i) {
    PumpFor(quietMs);
    size_t now = sink.Buffers().size();
    if (now == last) return now;
    last = now;
  }
  return last;
}

// A master that claims the pump request: nothing beyond the first block and banked ticks
// arrives until it pumps; each new operation identifier releases one block, a repeated one none.
TEST(PlayerMasterPump, EachNewOperationReleasesOneBlock) {
  const std::string file = Mp3("master.mp3", 3.0, 44100, 2);
  TPlayerRig rig;
  rig.Sink->ClaimPump = true;
  rig.Play(file);
  ASSERT_TRUE(rig.Player->Playing());
  EXPECT_FALSE(rig.Player->SelfPumped());
  EXPECT_EQ(rig.Sink->Count("StartPump"), 1u);

  const size_t idle = SettledCount(*rig.Sink);
  EXPECT_GE(idle, 1u);
  EXPECT_LE(idle, 3u);
  EXPECT_LT(rig.Sink->Frames(), 44100u / 4);

  auto pump = MakeOperation<TOWMasterPumpOperation>(rig.Sink.get());
  size_t count = idle;
  for (int i = 0; i < 5; ++i) {
    auto op = MakeOperation<TOWMasterPumpOperation>(rig.Sink.get());
    rig.Sink->InputPin->Notify(op);
    ASSERT_TRUE(PumpUntil([&] { return rig.Sink->Buffers().size() > count; }, 3000)) << "pump " << i;
    EXPECT_EQ(SettledCount(*rig.Sink, 150), count + 1) << "pump " << i;
    count = rig.Sink->Buffers().size();
    pump = op;
  }
  // The same operation again releases nothing.
  rig.Sink->InputPin->Notify(pump);
  EXPECT_EQ(SettledCount(*rig.Sink), count);
  // An operation naming another pumping component releases nothing either.
  rig.Sink->InputPin->Notify(MakeOperation<TOWMasterPumpOperation>(rig.Player.get()));
  EXPECT_EQ(SettledCount(*rig.Sink), count);

  // Pumping as fast as it goes plays the file to its end.
  for (int i = 0; i < 2000 && rig.Sink->Count("EndOfStream") == 0; ++i) {
    rig.Sink->InputPin->Notify(MakeOperation<TOWMasterPumpOperation>(rig.Sink.get()));
    PumpFor(1);
  }
  ASSERT_TRUE(rig.WaitEnd(5000));
  EXPECT_GE(rig.Sink->Frames() + 1152, 3u * 44100);
}

// A master that pumps several times at once banks ticks, and the decoder runs ahead on them:
// every block they release arrives without another pump (none is left waiting in the queue),
// and the blocks follow each other without a gap or an overlap to the end of the file.
TEST(PlayerMasterPump, BurstOfPumpsReleasesEveryBlock) {
  const std::string file = Mp3("master_burst.mp3", 2.0, 44100, 2);
  TPlayerRig rig;
  rig.Sink->ClaimPump = true;
  rig.Play(file);
  ASSERT_TRUE(rig.Player->Playing());
  size_t count = SettledCount(*rig.Sink);
  for (int burst : {1, 5, 12, TVLDSManualTimer::MaxPendingTicks + 1, 3}) {
    for (int i = 0; i < burst; ++i) rig.Sink->InputPin->Notify(MakeOperation<TOWMasterPumpOperation>(rig.Sink.get()));
    EXPECT_EQ(SettledCount(*rig.Sink, 150), count + burst) << "burst of " << burst;
    count = rig.Sink->Buffers().size();
  }
  for (int i = 0; i < 400 && rig.Sink->Count("EndOfStream") == 0; ++i) {
    for (int j = 0; j < 7; ++j) rig.Sink->InputPin->Notify(MakeOperation<TOWMasterPumpOperation>(rig.Sink.get()));
    PumpFor(2);
  }
  ASSERT_TRUE(rig.WaitEnd(5000));
  const std::vector<TALAudioBufferPtr> blocks = rig.Sink->Buffers();
  ASSERT_GT(blocks.size(), 40u);
  int64_t expected = blocks.front()->TimeStamp().StartTime;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const TMLTimeStamp& t = blocks[i]->TimeStamp();
    ASSERT_TRUE(t.Valid) << "block " << i;
    ASSERT_NEAR(t.StartTime, expected, 1) << "block " << i;
    expected = t.EndTime;
  }
  EXPECT_GE(rig.Sink->Frames() + 1152, 2u * 44100);
}

// After a stop the first master operation ticks even when its identifier repeats the last one.
TEST(PlayerMasterPump, RestartHonoursRepeatedIdentifierOnce) {
  const std::string file = Mp3("master_restart.mp3", 3.0, 44100, 2);
  TPlayerRig rig;
  rig.Sink->ClaimPump = true;
  rig.Play(file);
  auto op = MakeOperation<TOWMasterPumpOperation>(rig.Sink.get());
  size_t count = SettledCount(*rig.Sink);
  rig.Sink->InputPin->Notify(op);
  ASSERT_TRUE(PumpUntil([&] { return rig.Sink->Buffers().size() > count; }, 3000));
  rig.Player->Stop();
  rig.Sink->Clear();
  rig.Player->Start();
  count = SettledCount(*rig.Sink);
  rig.Sink->InputPin->Notify(op);
  ASSERT_TRUE(PumpUntil([&] { return rig.Sink->Buffers().size() > count; }, 3000));
  count = SettledCount(*rig.Sink, 150);
  rig.Sink->InputPin->Notify(op);
  EXPECT_EQ(SettledCount(*rig.Sink), count);
}

// An external clock on the clock pin: each tick returns once a block has gone down and
// releases the next one; without ticks nothing moves. No start-pump operation is sent.
TEST(PlayerExternalClock, EachTickDeliversOneBlock) {
  const std::string file = Mp3("clock.mp3", 2.0, 44100, 2);
  TPlayerRig rig;
  TOWClockSourcePin clock(rig.Sink.get(), "Clock", [](const TOWOperationPtr&) { return false; });
  clock.Connect(&rig.Player->ClockPin());
  rig.Player->SetClockSource(TSLClockSource::csExternal);
  rig.Play(file);
  ASSERT_TRUE(rig.Player->Playing());
  EXPECT_EQ(rig.Sink->Count("StartPump"), 0u);
  size_t count = SettledCount(*rig.Sink);
  EXPECT_LE(count, 3u);
  for (int i = 0; i < 5; ++i) {
    clock.Tick();  // returns after the delivery (or one second)
    PumpFor(20);
    const size_t now = rig.Sink->Buffers().size();
    EXPECT_EQ(now, count + 1) << "tick " << i;
    count = now;
  }
  // Ticking plays the file through.
  for (int i = 0; i < 400 && rig.Sink->Count("EndOfStream") == 0; ++i) {
    clock.Tick();
    PumpFor(1);
  }
  ASSERT_TRUE(rig.WaitEnd(5000));
  EXPECT_GE(rig.Sink->Frames() + 1152, 2u * 44100);
  // A tick while stopped returns at once and does nothing.
  const auto t0 = std::chrono::steady_clock::now();
  clock.Tick();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
}

// The clock pin answers any other operation with whether ticks are wanted.
TEST(PlayerExternalClock, AnswersWhetherTicksAreWanted) {
  TPlayerRig rig;
  std::vector<bool> answers;
  TOWClockSourcePin clock(rig.Sink.get(), "Clock", [&](const TOWOperationPtr& op) {
    if (auto* needed = OperationAs<TOWClockNeededOperation>(op)) answers.push_back(needed->Needed);
    return false;
  });
  clock.Connect(&rig.Player->ClockPin());
  clock.Notify(MakeOperation<TOWStartOperation>());
  rig.Player->SetEnabled(false);
  const std::string file = Mp3("clock_needed.mp3", 1.0, 44100, 2);
  rig.Play(file);
  clock.Notify(MakeOperation<TOWStartOperation>());
  rig.Player->Pause();
  clock.Notify(MakeOperation<TOWStartOperation>());
  EXPECT_EQ(answers, (std::vector<bool>{false, true, false}));
}

}  // namespace
