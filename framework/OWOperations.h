// Operations: reference-counted objects sent through pins. Each has a process-wide
// increasing identifier given at creation. Receivers test the class with OperationAs<T>,
// which includes derivation (a TOWEndStopOperation is a TOWStopOperation).
//
// Each class below states its contract in one line: who sends it, which way it travels
// (downstream: from a source pin to its sinks, as audio flows; upstream: from a sink pin back
// to its source), and what a receiver must do. A component that does not act on an
// operation passes it on in the direction it travels (a filter's frame does).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/ALAudioBuffer.h"
#include "framework/StreamFormat.h"

class TObject;
class TDSGraph;

class TOWNotifyOperation {
 public:
  TOWNotifyOperation();
  virtual ~TOWNotifyOperation() = default;
  uint64_t Id() const { return FId; }

 private:
  uint64_t FId;
};

using TOWOperationPtr = std::shared_ptr<TOWNotifyOperation>;

template <typename T>
T* OperationAs(const TOWOperationPtr& op) {
  return dynamic_cast<T*>(op.get());
}
template <typename T>
bool OperationIs(const TOWOperationPtr& op) {
  return dynamic_cast<T*>(op.get()) != nullptr;
}
template <typename T, typename... A>
std::shared_ptr<T> MakeOperation(A&&... args) {
  return std::make_shared<T>(std::forward<A>(args)...);
}

// A stream (audio, text, ...) begins; the source pin replays the last one to late sinks.
class TOWStartOperation : public TOWNotifyOperation {};

// The player, downstream, before a stream's first block: a receiver takes Format as the
// format of every block until the next start (a filter designs for it, the output builds
// its graph for it) and passes it on.
class TOWStartWaveOperation : public TOWStartOperation {
 public:
  TOWStartWaveOperation() = default;
  TOWStartWaveOperation(const TWaveFormatExtensible& format, double sampleRate, bool paused)
      : Format(format), SampleRate(sampleRate), Paused(paused) {}
  TWaveFormatExtensible Format;
  double SampleRate = 0;
  bool Paused = false;
};

// The player, downstream, once decoding runs on its own clock: a master output starts to
// pump (one TOWMasterPumpOperation upstream); everyone else passes it on.
class TOWStartPumpOperation : public TOWNotifyOperation {};

// Any source, downstream: one block of the stream's audio. A filter processes it in place and
// sends it on; the output queues it for playing. A receiver keeps the block only by its
// reference and writes into it only through WritableData (copy on write).
class TOWSuppliedBufferOperation : public TOWNotifyOperation {
 public:
  explicit TOWSuppliedBufferOperation(TALAudioBufferPtr buffer) : Buffer(std::move(buffer)) {}
  TALAudioBufferPtr Buffer;
};

// A master output, upstream, once per block it wants: the player decodes and sends the next
// block; a filter passes it on upstream. Pumper is the component that paces the chain.
class TOWMasterPumpOperation : public TOWNotifyOperation {
 public:
  explicit TOWMasterPumpOperation(TObject* pumper = nullptr) : Pumper(pumper) {}
  TObject* Pumper;
};

// A sink's queue as the chain's source may watch it. A sink that queues audio ahead of a
// device answers a pump request with one; the source reads from it, now and then, the least
// audio (100-ns units) the queue held since the last read, and may hand its blocks over
// that much late. A sink that is gone, or that plays no steady stream from a filled queue
// (prefilling, paused, playing out, changing format, paced by a clock), reads as no room (0).
//
// Threads: the source reads on any thread; the sink detaches it before it goes.
class TOWQueueMeter {
 public:
  using TReader = std::function<int64_t()>;
  explicit TOWQueueMeter(TReader reader) : FReader(std::move(reader)) {}
  int64_t TakeLowWater() {
    std::lock_guard<std::mutex> g(FMutex);
    return FReader ? FReader() : 0;
  }
  // No more reads of the sink (a read under way ends first).
  void Detach() {
    std::lock_guard<std::mutex> g(FMutex);
    FReader = nullptr;
  }

 private:
  std::mutex FMutex;
  TReader FReader;
};
using TOWQueueMeterPtr = std::shared_ptr<TOWQueueMeter>;

// The player, downstream, before it plays: the election of the component that paces the
// chain. A component that wants to pump claims it (Master, ClaimState, ClaimPriority) unless
// a claim of equal or higher priority is on it; the player reads the result after Notify.
// Sinks that queue audio ahead of a device add their meters (QueueMeters) on the way.
class TOWPumpRequestOperation : public TOWNotifyOperation {
 public:
  std::vector<TOWQueueMeterPtr> QueueMeters;
  // ClaimState: the source of the chain offers the pump; a master downstream has claimed it.
  static constexpr uint8_t ClaimOffered = 2;
  static constexpr uint8_t ClaimClaimed = 3;
  TObject* Master = nullptr;
  uint8_t ClaimState = 0;
  int32_t ClaimPriority = 0;
  float Speed = 1.0f;
};

// The player, downstream, when it pauses: the output stops rendering and keeps what it has
// queued; others pass it on.
class TOWSLPauseOperation : public TOWNotifyOperation {};
// The player, downstream, when it resumes: the output renders again from where it paused.
class TOWSLResumeOperation : public TOWNotifyOperation {};
// The player, downstream, after a seek: the output drops all it has queued and restarts its
// timeline at 0; a filter passes it on.
class TOWFlushStreamOperation : public TOWNotifyOperation {};
// The player, downstream, when playback stops: every receiver ends the stream at once (drops
// what it holds, resets) and passes it on; upstream, the player halts.
class TOWStopOperation : public TOWNotifyOperation {};
// The player, downstream, when the user's stop or a new file ends the stream: as a stop.
class TOWEndStopOperation : public TOWStopOperation {};
// The player, downstream: the stream reached its natural end (everything was decoded and
// sent). A receiver that holds audio back plays it to the last frame before it stops (a long
// filter design sends its tail first, the output drains its queue); to every other receiver
// this is an end stop like any other.
class TOWEndOfStreamOperation : public TOWEndStopOperation {};
// A component downstream, upstream to the chain's source: asks it to open its file and
// start; the player does, a filter passes it on upstream.
class TOWStartSampleRateOperation : public TOWNotifyOperation {};

// A clock source pin (the output's clock pin), to its sinks: one tick; a player on an
// external clock decodes one step per tick.
class TOWClockOperation : public TOWNotifyOperation {};
// A clock's sink (the player), back up its clock pin: whether ticks are wanted now; the
// clock's owner may stop ticking while Needed is false.
class TOWClockNeededOperation : public TOWNotifyOperation {
 public:
  explicit TOWClockNeededOperation(bool needed = true) : Needed(needed) {}
  bool Needed;
};

// A graph holder, down its graph pin, when its graph is built or released: receivers that
// show or inspect the graph look at Graph again; no one needs to answer.
class TOWMLGraphChangeOperation : public TOWNotifyOperation {
 public:
  explicit TOWMLGraphChangeOperation(TDSGraph* graph) : Graph(graph) {}
  TDSGraph* Graph;
};

// A Boolean state pin or a Boolean source, to its sinks: the new value; the receiver takes it
// (an EnablePin sets Enabled).
class TOWSuppliedBoolOperation : public TOWNotifyOperation {
 public:
  explicit TOWSuppliedBoolOperation(bool value) : Value(value) {}
  bool Value;
};

// A string source pin (the player's text pin, a file name source), to its sinks: one string;
// the receiver takes it (a FileNamePin sets FileName).
class TOWSuppliedStringOperation : public TOWNotifyOperation {
 public:
  explicit TOWSuppliedStringOperation(std::string value) : Value(std::move(value)) {}
  std::string Value;
};

// A ranged state pin (the player's ProgressPin), either way: a 64-bit position with its range
// and the same position as a time range in days. Sent by the player, it reports its
// position; received by the player, it seeks there.
class TOWSuppliedInt64RangedOperation : public TOWNotifyOperation {
 public:
  int64_t Value = 0;
  int64_t Min = 0;
  int64_t Max = 0;
  double TimeMin = 0;
  double TimeMax = 0;
};

// A ranged time pin, to its sinks: a position and its range in days; the receiver takes it.
class TOWSuppliedDateTimeRangedOperation : public TOWNotifyOperation {
 public:
  double Value = 0;
  double Min = 0;
  double Max = 0;
};
