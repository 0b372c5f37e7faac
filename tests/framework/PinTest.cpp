// Pins and operations with real threads: synchronous delivery with the sender's lock
// released, or-ed answers, replay of the last start, stop on disconnect, the nesting guard,
// absorbed errors and the wait for deliveries in flight when a pin goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/OWPins.h"
#include "framework/SLExceptions.h"
#include "framework/SLSync.h"
#include "tests/common/CoreSupport.h"

namespace {

constexpr auto Patience = std::chrono::seconds(30);  // only a hang takes this long

// A component with one audio input and one audio output; records what its pins receive.
class TChainPart : public TLPComponent {
 public:
  // Both handlers look at their hook on each delivery, so a test can set or clear OnInput and
  // OnOutput after construction. While a hook is set, Record is bypassed and Received does not
  // grow.
  explicit TChainPart(const std::string& name) {
    SetName(name);
    InputPin = std::make_unique<TALOWAudioSinkPin>(this, "InputPin", [this](const TOWOperationPtr& op) {
      return OnInput ? OnInput(op) : Record(op);
    });
    OutputPin = std::make_unique<TALOWAudioSourcePin>(this, "OutputPin", [this](const TOWOperationPtr& op) {
      return OnOutput ? OnOutput(op) : Record(op);
    });
  }
  // Answers false so that a part without hooks adds nothing to the or-ed answer. The lock is there
  // because a handler runs in the sender's thread, which can be another one.
  bool Record(const TOWOperationPtr& op) {
    std::lock_guard<std::mutex> g(FMutex);
    FReceived.push_back(op);
    return false;
  }
  // Returns a copy made under the lock, so the caller can walk it while further operations arrive.
  std::vector<TOWOperationPtr> Received() {
    std::lock_guard<std::mutex> g(FMutex);
    return FReceived;
  }
  // The class test includes derivation, so counting TOWStopOperation also counts a
  // TOWEndStopOperation. It works on the copy from Received and holds no lock while counting.
  template <typename T>
  int CountOf() {
    int n = 0;
    for (const auto& op : Received()) n += OperationIs<T>(op) ? 1 : 0;
    return n;
  }

  std::function<bool(const TOWOperationPtr&)> OnInput, OnOutput;
  std::unique_ptr<TALOWAudioSinkPin> InputPin;
  std::unique_ptr<TALOWAudioSourcePin> OutputPin;

 private:
  std::mutex FMutex;
  std::vector<TOWOperationPtr> FReceived;
};

using TPart = TLPComponentPtr<TChainPart>;
TPart MakePart(const std::string& name) { return MakeComponent<TChainPart>(name); }

TEST(OperationTest, ClassTestsIncludeDerivationAndIdsIncrease) {
  // The order of these three lines matters: the identifier checks below expect endStop before stop
  // before wave.
  TOWOperationPtr endStop = MakeOperation<TOWEndStopOperation>();
  TOWOperationPtr stop = MakeOperation<TOWStopOperation>();
  TOWOperationPtr wave = MakeOperation<TOWStartWaveOperation>();
  EXPECT_TRUE(OperationIs<TOWStopOperation>(endStop));
  EXPECT_FALSE(OperationIs<TOWEndStopOperation>(stop));
  EXPECT_TRUE(OperationIs<TOWStartOperation>(wave));
  EXPECT_FALSE(OperationIs<TOWStartOperation>(stop));
  // Asking for an unrelated class gives null and does not throw, so callers can test and cast in
  // one step.
  EXPECT_EQ(OperationAs<TOWSuppliedBufferOperation>(wave), nullptr);
  EXPECT_LT(endStop->Id(), stop->Id());
  EXPECT_LT(stop->Id(), wave->Id());

  // Identifiers stay unique when operations are made on several threads at once.
  std::vector<std::vector<uint64_t>> ids(4);
  std::vector<std::thread> threads;
  // Each thread fills its own vector, so the lists need no lock and the operation counter is what
  // the threads contend for.
  for (auto& v : ids)
    threads.emplace_back([&v] {
      for (int i = 0; i < 2000; ++i) v.push_back(MakeOperation<TOWClockOperation>()->Id());
    });
  for (auto& t : threads) t.join();
  std::vector<uint64_t> all;
  for (auto& v : ids) {
    // Within one thread identifiers must rise; between threads they may interleave in any way, so
    // the joined list is checked just for duplicates.
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    all.insert(all.end(), v.begin(), v.end());
  }
  std::sort(all.begin(), all.end());
  // Sorting puts equal values side by side, so finding no equal neighbours among the 4 x 2000
  // identifiers proves that they are unique.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(PinTest, NotifyReachesEverySinkInTheSendersThreadAndOrsTheAnswers) {
  // Expected is the or of the answers, false for no sinks. In {false, true, false} the third sink
  // must still be told, which the size check on threads catches.
  struct TCase {
    std::vector<bool> Answers;
    bool Expected;
  } cases[] = {{{false, false, false}, false},
               {{false, true, false}, true},
               {{true, true}, true},
               {{}, false},
               // more sinks than a delivery keeps in place
               {{false, false, false, false, false, false, true}, true},
               {{false, false, false, false, false, false}, false}};
  for (const auto& c : cases) {
    auto source = MakePart("src");
    std::vector<TPart> sinks;
    std::vector<std::thread::id> threads;
    std::vector<size_t> order;
    for (size_t i = 0; i < c.Answers.size(); ++i) {
      sinks.push_back(MakePart("sink" + std::to_string(i)));
      const bool answer = c.Answers[i];
      // The answer and index are captured by value because they end with the loop pass, while the
      // handler runs later in Notify. The two lists outlive the sinks' use of them and are
      // captured by reference.
      sinks.back()->OnInput = [&threads, &order, answer, i](const TOWOperationPtr&) {
        threads.push_back(std::this_thread::get_id());
        order.push_back(i);
        return answer;
      };
      source->OutputPin->Connect(sinks.back()->InputPin.get());
    }
    // The row without sinks covers an unconnected pin: IsConnected is false and Notify answers
    // false without an error.
    EXPECT_EQ(source->OutputPin->IsConnected(), !c.Answers.empty());
    EXPECT_EQ(source->OutputPin->Notify(MakeOperation<TOWStartPumpOperation>()), c.Expected);
    ASSERT_EQ(threads.size(), c.Answers.size()) << "every sink is told, also after a True answer";
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i) << "sinks are told in the order they connected";
  }
}

TEST(PinTest, UpstreamNotifyReachesTheOneSource) {
  auto a = MakePart("a"), b = MakePart("b");
  a->OutputPin->Connect(b->InputPin.get());
  // The handler says true just for the master pump class, so a true answer also shows that the
  // operation arrived with its class intact.
  a->OnOutput = [](const TOWOperationPtr& op) { return OperationIs<TOWMasterPumpOperation>(op); };
  EXPECT_TRUE(b->InputPin->Notify(MakeOperation<TOWMasterPumpOperation>(b.get())));
  EXPECT_EQ(b->InputPin->SourcePin(), a->OutputPin.get());
  // The OnOutput hook replaces Record, so an empty list is expected although the source was
  // reached.
  EXPECT_EQ(a->Received().size(), 0u) << "the source's own handler answered";
}

TEST(PinTest, NotifyReleasesTheSendersLockDuringDeliveryAndRetakesItsDepth) {
  auto a = MakePart("a"), b = MakePart("b");
  a->OutputPin->Connect(b->InputPin.get());
  bool otherThreadGotSendersLock = false;
  b->OnInput = [&](const TOWOperationPtr&) {
    // The attempt must come from another thread: the sender's thread can take its own lock again
    // at any depth, so trying here would prove nothing.
    auto f = std::async(std::launch::async, [&] { return a->Lock().WriteLock().Held(); });
    if (f.wait_for(Patience) != std::future_status::ready) {
      ADD_FAILURE() << "the sender's lock stayed taken during the delivery";
      // The future from std::async blocks in its destructor until its thread ends. With that
      // thread stuck on the lock, returning would hang the test, so the process ends at once.
      testsupport::ExitAtOnce(1);
    }
    otherThreadGotSendersLock = f.get();
    return true;
  };
  // Two holds give a depth of 2. Delivery has to drop both for the other thread to get in, and
  // afterwards both must be back.
  auto h1 = a->Lock().WriteLock();
  auto h2 = a->Lock().WriteLock();
  EXPECT_TRUE(a->OutputPin->Notify(MakeOperation<TOWStartPumpOperation>()));
  EXPECT_TRUE(otherThreadGotSendersLock);
  EXPECT_TRUE(a->Lock().HeldByCurrentThread());
  // One release takes the depth from 2 to 1, so the lock must still be held. Had just one hold
  // come back, this release would free it and the next check would fail.
  h2.Release();
  EXPECT_TRUE(a->Lock().HeldByCurrentThread()) << "the sender's hold came back with a smaller depth";
}

// Each side holds its own lock while it sends, and takes its own lock when it receives:
// without the release around deliveries the two threads would deadlock at once.
TEST(PinTest, TwoComponentsNotifyingEachOtherFromTwoThreadsDoNotDeadlock) {
  auto a = MakePart("a"), b = MakePart("b");
  a->OutputPin->Connect(b->InputPin.get());
  std::atomic<int> atA{0}, atB{0};
  // Taking the receiver's own lock inside the handler is what makes the lock order cross: one
  // thread goes from a to b, the other from b to a.
  a->OnOutput = [&](const TOWOperationPtr&) {
    auto h = a->Lock().WriteLock();
    ++atA;
    return h.Held();
  };
  b->OnInput = [&](const TOWOperationPtr&) {
    auto h = b->Lock().WriteLock();
    ++atB;
    return h.Held();
  };
  // Many rounds are needed because a deadlock depends on both threads being between their two
  // locks at the same moment.
  constexpr int Rounds = 3000;
  auto down = std::async(std::launch::async, [&] {
    for (int i = 0; i < Rounds; ++i) {
      auto h = a->Lock().WriteLock();
      a->OutputPin->Notify(MakeOperation<TOWStartPumpOperation>());
    }
  });
  auto up = std::async(std::launch::async, [&] {
    for (int i = 0; i < Rounds; ++i) {
      auto h = b->Lock().WriteLock();
      b->InputPin->Notify(MakeOperation<TOWMasterPumpOperation>(b.get()));
    }
  });
  // If either thread is stuck, its future could not be destroyed without blocking, so leaving the
  // test normally is not possible.
  if (down.wait_for(Patience) != std::future_status::ready || up.wait_for(Patience) != std::future_status::ready) {
    ADD_FAILURE() << "deadlock between two components";
    testsupport::ExitAtOnce(1);
  }
  // The exact counts show that no delivery was skipped or doubled while the two directions ran
  // against each other.
  EXPECT_EQ(atA.load(), Rounds);
  EXPECT_EQ(atB.load(), Rounds);
}

// A thread that has delivered through pins and ends leaves nothing behind that corrupts
// memory afterwards (the per-thread state of the pins once did, on Windows), while another
// thread keeps allocating.
TEST(PinTest, ManyShortLivedSendersEndCleanly) {
  auto a = MakePart("a"), b = MakePart("b");
  a->OutputPin->Connect(b->InputPin.get());
  std::atomic<int> received{0};
  b->OnInput = [&](const TOWOperationPtr&) {
    ++received;
    return true;
  };
  std::atomic<bool> stop{false};
  // Keeps the heap busy so that a bad write or release at thread end hits live blocks and shows
  // up. The list is emptied at 1001 strings to bound the memory used.
  std::thread churn([&] {
    std::vector<std::string> v;
    while (!stop) {
      v.emplace_back(100, 'x');
      if (v.size() > 1000) v.clear();
    }
  });
  constexpr int Senders = 500;
  // Each sender is joined before the next starts. The test is about 500 thread ends after a
  // delivery, not about senders running side by side.
  for (int i = 0; i < Senders; ++i)
    std::thread([&] { EXPECT_TRUE(a->OutputPin->Notify(MakeOperation<TOWStartPumpOperation>())); }).join();
  stop = true;
  // The churn thread must be joined before its std::thread object is destroyed, which would
  // otherwise terminate the process.
  churn.join();
  EXPECT_EQ(received.load(), Senders);
}

TEST(PinTest, SourceReplaysItsLastStartToALateSink) {
  auto source = MakePart("src"), early = MakePart("early");
  source->OutputPin->Connect(early->InputPin.get());
  // The pointer is kept so that the replay can be compared by identity; an equal copy would not
  // pass.
  auto start = MakeOperation<TOWStartWaveOperation>(MakePcmFormat(44100, 16, 2, 3), 44100.0, false);
  source->OutputPin->Notify(start);
  // A pump start follows the wave start, and the replay below must still be the wave start: this
  // operation does not take its place.
  source->OutputPin->Notify(MakeOperation<TOWStartPumpOperation>());

  struct TCase {
    const char* Label;
    TOWOperationPtr Between;  // sent before the late sink connects
    bool Replayed;
  } cases[] = {
      {"after a start", nullptr, true},
      {"after a buffer", MakeOperation<TOWSuppliedBufferOperation>(TALAudioBuffer::Create(44100, 16, 2, 4, 3)), true},
      {"after an end stop", MakeOperation<TOWEndStopOperation>(), false},
  };
  // The rows share one source and depend on their order. A buffer leaves the remembered start in
  // place, while the end stop clears it, so that row has to come last.
  for (const auto& c : cases) {
    if (c.Between) source->OutputPin->Notify(c.Between);
    auto late = MakePart("late");
    // Connects from the sink's side, so the replay has to work whichever pin starts the
    // connection.
    late->InputPin->Connect(source->OutputPin.get());
    auto got = late->Received();
    if (c.Replayed) {
      // Just one operation may arrive: the pump start and the buffer sent earlier are not repeated
      // to the newcomer.
      ASSERT_EQ(got.size(), 1u) << c.Label;
      EXPECT_EQ(got[0], start) << c.Label << ": the very start operation is replayed";
    } else {
      EXPECT_TRUE(got.empty()) << c.Label;
    }
  }
}

TEST(PinTest, ReplayAndStopAreDeliveredWithTheSourcesLockReleased) {
  auto source = MakePart("src");
  // The start is sent while nothing is connected, and it must be remembered all the same for the
  // sink that comes later.
  source->OutputPin->Notify(MakeOperation<TOWStartWaveOperation>());
  auto sink = MakePart("sink");
  int lockedDuringDelivery = 0, deliveries = 0;
  sink->OnInput = [&](const TOWOperationPtr&) {
    ++deliveries;
    // The handler runs in the thread that connects, so this asks whether that very thread still
    // holds the source's lock.
    if (source->Lock().HeldByCurrentThread()) ++lockedDuringDelivery;
    return false;
  };
  auto h = source->Lock().WriteLock();
  source->OutputPin->Connect(sink->InputPin.get());
  source->OutputPin->Disconnect(sink->InputPin.get());
  // The two deliveries are the replayed start from Connect and the stop from Disconnect. Without
  // this count, a test with no deliveries would pass the lock check too.
  EXPECT_EQ(deliveries, 2);
  EXPECT_EQ(lockedDuringDelivery, 0);
  EXPECT_TRUE(source->Lock().HeldByCurrentThread());
}

TEST(PinTest, DisconnectSendsAStopToTheSink) {
  struct TCase {
    const char* Label;
    std::function<void(TChainPart& src, TChainPart& sink)> Disconnect;
  } cases[] = {
      {"source disconnects the sink", [](TChainPart& s, TChainPart& k) { s.OutputPin->Disconnect(k.InputPin.get()); }},
      {"source disconnects all", [](TChainPart& s, TChainPart&) { s.OutputPin->Disconnect(); }},
      {"sink disconnects", [](TChainPart&, TChainPart& k) { k.InputPin->Disconnect(); }},
      {"source goes away", [](TChainPart& s, TChainPart&) { s.OutputPin.reset(); }},
  };
  // A new pair for each row keeps the stop counts separate, and the last row destroys its output
  // pin, so nothing could be reused.
  for (const auto& c : cases) {
    auto source = MakePart("src"), sink = MakePart("sink");
    source->OutputPin->Connect(sink->InputPin.get());
    c.Disconnect(*source, *sink);
    // The stop is sent even though no start went before it, and exactly once, whichever side ends
    // the connection.
    EXPECT_EQ(sink->CountOf<TOWStopOperation>(), 1) << c.Label;
    EXPECT_FALSE(sink->InputPin->IsConnected()) << c.Label;
    // In the "source goes away" row the output pin has been reset, so there is nothing to ask.
    if (source->OutputPin) {
      EXPECT_FALSE(source->OutputPin->IsConnected()) << c.Label;
    }
  }
}

TEST(PinTest, ASinkThatGoesAwayLeavesItsSource) {
  auto source = MakePart("src"), sink = MakePart("sink");
  source->OutputPin->Connect(sink->InputPin.get());
  sink.reset();
  EXPECT_FALSE(source->OutputPin->IsConnected());
  // The sink is gone, so sending behaves as with no sinks: the answer is false and no handler is
  // called.
  EXPECT_FALSE(source->OutputPin->Notify(MakeOperation<TOWStartPumpOperation>()));
}

TEST(PinTest, ASinkConnectedToASecondSourceLeavesTheFirst) {
  auto first = MakePart("first"), second = MakePart("second"), sink = MakePart("sink");
  first->OutputPin->Connect(sink->InputPin.get());
  // An input pin has one source at a time. Connecting it again is not an error: the old link is
  // undone on both sides before the checks below.
  second->OutputPin->Connect(sink->InputPin.get());
  EXPECT_FALSE(first->OutputPin->IsConnected());
  EXPECT_EQ(sink->InputPin->SourcePin(), second->OutputPin.get());
}

TEST(PinTest, PinsOfDifferentStreamTypesDoNotConnect) {
  auto part = MakePart("p");
  TOWBoolSinkPin boolSink(part.get(), "Flag", nullptr);
  // The refusal is an exception raised by Connect, and the output pin must be left as if the call
  // had not been made.
  EXPECT_THROW(part->OutputPin->Connect(&boolSink), EOWException);
  EXPECT_FALSE(part->OutputPin->IsConnected());
}

TEST(PinTest, NestingGuardStopsAPinThatDependsOnItself) {
  auto part = MakePart("loop");
  part->OutputPin->Connect(part->InputPin.get());  // its output feeds its own input
  int calls = 0;
  // Each call sends the operation back into the same output, so the nesting grows by one per call
  // and without the guard would end in a stack overflow.
  part->OnInput = [&](const TOWOperationPtr& op) {
    ++calls;
    return part->OutputPin->Notify(op);
  };
  try {
    part->OutputPin->Notify(MakeOperation<TOWStartPumpOperation>());
    FAIL() << "no EOWException";
  } catch (const EOWException& e) {
    EXPECT_STREQ(e.what(), "The pin depends on itself. Please protect with functional dependency.");
  }
  // The handler runs MaxNesting times; the next Notify, made from the innermost call, throws and
  // unwinds through all of them.
  EXPECT_EQ(calls, TOWPin::MaxNesting);

  // The guard counts per thread and recovers: a later, shallow chain goes through.
  part->OnInput = [&](const TOWOperationPtr&) { return true; };
  // Had the exception left the count at its limit, this single delivery would be refused as well.
  EXPECT_TRUE(part->OutputPin->Notify(MakeOperation<TOWStartPumpOperation>()));
}

TEST(PinTest, SendBufferAbsorbsErrorsRaisedDownstream) {
  auto source = MakePart("src"), bad = MakePart("bad"), good = MakePart("good");
  // Sinks are told in the order they connected, so the good one has its block before the bad one
  // throws.
  source->OutputPin->Connect(good->InputPin.get());
  source->OutputPin->Connect(bad->InputPin.get());
  bad->OnInput = [](const TOWOperationPtr&) -> bool { throw ESLException("broken block"); };
  TALAudioBufferPtr buffer = TALAudioBuffer::Create(48000, 16, 2, 32, 3);
  // Starts as true so that the false checked below can come from SendBuffer alone.
  bool answer = true;
  EXPECT_NO_THROW(answer = source->OutputPin->SendBuffer(buffer));
  EXPECT_FALSE(answer);
  ASSERT_EQ(good->CountOf<TOWSuppliedBufferOperation>(), 1);
  // Comparing the pointers shows that the sink gets the sender's buffer itself and not a copy of
  // its samples.
  EXPECT_EQ(OperationAs<TOWSuppliedBufferOperation>(good->Received()[0])->Buffer, buffer);
  // The stream goes on: the next block reaches the good sink as well.
  bad->OnInput = nullptr;
  // With its hook cleared the bad sink records like any part, so this block passes both sinks
  // without an error.
  source->OutputPin->SendBuffer(buffer);
  EXPECT_EQ(good->CountOf<TOWSuppliedBufferOperation>(), 2);
  // Notify itself passes the error on.
  bad->OnInput = [](const TOWOperationPtr&) -> bool { throw ESLException("broken"); };
  EXPECT_THROW(source->OutputPin->Notify(MakeOperation<TOWStartPumpOperation>()), ESLException);
  EXPECT_TRUE(source->Lock().WriteLock()) << "an error must not leave the lock behind";
}

TEST(PinTest, APinWaitsForADeliveryInFlightBeforeItGoesAway) {
  auto source = MakePart("src");
  auto owner = MakePart("owner");
  // The first event tells the test that the handler is running; the second keeps it there until
  // the test lets go.
  TSLEvent entered(true, false), mayReturn(true, false);
  std::atomic<bool> handlerDone{false};
  // The pin is made apart from its owner so that it can be destroyed alone, while the owner stays
  // alive.
  auto sink = std::make_unique<TALOWAudioSinkPin>(owner.get(), "InputPin", [&](const TOWOperationPtr&) {
    entered.Set();
    mayReturn.WaitFor();
    handlerDone = true;
    return true;
  });
  source->OutputPin->Connect(sink.get());
  std::thread sender([&] { source->OutputPin->Notify(MakeOperation<TOWStartPumpOperation>()); });
  // Destruction may begin only once the handler is inside. Otherwise the pin could go first and
  // there would be no delivery in flight to wait for.
  ASSERT_EQ(entered.WaitFor(30000), TSLWaitResult::wrSignaled);
  std::atomic<bool> destroyed{false};
  bool handlerDoneWhenDestroyed = false;
  std::thread destroyer([&] {
    sink.reset();
    // Read straight after reset returns, so it records whether the handler had finished by then.
    // The main thread looks at it after the join.
    handlerDoneWhenDestroyed = handlerDone;
    destroyed = true;
  });
  // Gives the destroyer time to reach the pin. If it is slow, destroyed is still false, so the
  // check cannot fail by accident.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(destroyed) << "the pin went away while its handler ran";
  // The handler has to be let go before either join: the sender waits in it and the destroyer
  // waits for the sender's delivery.
  mayReturn.Set();
  sender.join();
  destroyer.join();
  EXPECT_TRUE(handlerDoneWhenDestroyed);
  EXPECT_FALSE(source->OutputPin->IsConnected());
}

TEST(PinTest, ValueAndPositionPinsCarryTheirValues) {
  auto part = MakePart("p");
  std::vector<bool> flags;
  std::vector<bool> upstreamFlags;
  TOWBoolStatePin state(part.get(), "EnabledPin", [&](bool v) { upstreamFlags.push_back(v); });
  TOWBoolSinkPin flag(part.get(), "FlagIn", [&](bool v) { flags.push_back(v); });
  // Connecting sends no value here: the list expected below starts with the first change to true.
  state.Connect(&flag);
  state.SetValue(true);
  state.SetValue(true);  // unchanged: nothing sent
  state.SetValue(false);
  EXPECT_EQ(flags, (std::vector<bool>{true, false}));
  // SendValue goes the other way, from sink to source, so it reaches the state pin's handler and
  // leaves flags alone.
  EXPECT_TRUE(flag.SendValue(true));
  EXPECT_EQ(upstreamFlags, (std::vector<bool>{true}));

  std::vector<std::shared_ptr<TOWSuppliedInt64RangedOperation>> positions;
  std::vector<double> times;
  std::vector<int64_t> seeks;
  TOWInt64TimeRangedStatePin position(part.get(), "PositionPin", [&](int64_t v) { seeks.push_back(v); });
  TOWInt64SinkPin positionIn(part.get(), "PositionIn", [&](const TOWOperationPtr& op) {
    // One SetValue reaches this handler as a position and as a time, so both lists get an entry
    // from a single call.
    if (auto p = std::dynamic_pointer_cast<TOWSuppliedInt64RangedOperation>(op)) positions.push_back(p);
    if (auto t = OperationAs<TOWSuppliedDateTimeRangedOperation>(op)) times.push_back(t->Value);
    return true;
  });
  position.Connect(&positionIn);
  // The position is a quarter of its range, 250 of 0 to 1000, so the time is a quarter of 0.0 to
  // 4.0, which is 1.0.
  position.SetValue(250, 0, 1000, 0.0, 4.0);
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0]->Value, 250);
  EXPECT_EQ(positions[0]->Max, 1000);
  ASSERT_EQ(times.size(), 1u);
  EXPECT_DOUBLE_EQ(times[0], 1.0);
  // A seek travels upstream with the bare position 600; the range stays with the state pin.
  EXPECT_TRUE(positionIn.SendValue(600));
  EXPECT_EQ(seeks, (std::vector<int64_t>{600}));

  std::vector<std::string> texts;
  TSLOWStringSourcePin text(part.get(), "TextPin", nullptr);
  TOWStringSinkPin textIn(part.get(), "TextIn", [&](const std::string& s) { texts.push_back(s); });
  text.Connect(&textIn);
  EXPECT_TRUE(text.SendString("hello"));
  EXPECT_EQ(texts, (std::vector<std::string>{"hello"}));
}

TEST(PinTest, PinsAreNamedByFormComponentAndPin) {
  auto part = MakePart("band1");
  // Without a form the name has two parts; setting the form puts it in front, and the pin can then
  // be found under the full name.
  EXPECT_EQ(part->InputPin->FullName(), "band1.InputPin");
  part->InputPin->SetForm("Form1");
  EXPECT_EQ(part->InputPin->FullName(), "Form1.band1.InputPin");
  EXPECT_EQ(TOWPin::FindPin("Form1.band1.InputPin"), part->InputPin.get());
  EXPECT_EQ(part->InputPin->StreamType(), "AL Audio stream");
  EXPECT_EQ(part->OutputPin->StreamType(), "AL Audio stream");
  // Destroying the pin must also remove its name, or the lookup would return a dangling pointer.
  part->InputPin.reset();
  EXPECT_EQ(TOWPin::FindPin("Form1.band1.InputPin"), nullptr);
}

}  // namespace
