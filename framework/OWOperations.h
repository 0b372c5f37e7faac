// Operations: reference-counted objects sent through pins. Each has a process-wide
// increasing identifier given at creation. Receivers test the class with OperationAs<T>,
// which includes derivation (a TOWEndStopOperation is a TOWStopOperation).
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

class TOWStartWaveOperation : public TOWStartOperation {
 public:
  TOWStartWaveOperation() = default;
  TOWStartWaveOperation(const TWaveFormatExtensible& format, double sampleRate, bool paused)
      : Format(format), SampleRate(sampleRate), Paused(paused) {}
  TWaveFormatExtensible Format;
  double SampleRate = 0;
  bool Paused = false;
};

class TOWStartPumpOperation : public TOWNotifyOperation {};

class TOWSuppliedBufferOperation : public TOWNotifyOperation {
 public:
  explicit TOWSuppliedBufferOperation(TALAudioBufferPtr buffer) : Buffer(std::move(buffer)) {}
  TALAudioBufferPtr Buffer;
};

// Upstream: produce the next block. Pumper is the component that paces the chain.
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

// Downstream: election of the component that paces the chain. Sinks that queue audio ahead
// of a device add their meters (QueueMeters) on the way.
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

class TOWSLPauseOperation : public TOWNotifyOperation {};
class TOWSLResumeOperation : public TOWNotifyOperation {};
class TOWFlushStreamOperation : public TOWNotifyOperation {};
class TOWStopOperation : public TOWNotifyOperation {};
class TOWEndStopOperation : public TOWStopOperation {};
// The stream reached its natural end (everything was decoded and sent). A receiver that holds
// audio back plays it to the last frame before it stops; to every other receiver this is an
// end stop like any other.
class TOWEndOfStreamOperation : public TOWEndStopOperation {};
// Upstream: asks the chain's source to start.
class TOWStartSampleRateOperation : public TOWNotifyOperation {};

// One clock tick on a clock pin.
class TOWClockOperation : public TOWNotifyOperation {};
// Sent back on a clock pin: whether ticks are wanted.
class TOWClockNeededOperation : public TOWNotifyOperation {
 public:
  explicit TOWClockNeededOperation(bool needed = true) : Needed(needed) {}
  bool Needed;
};

// Carries a graph holder; sent when a graph is built or released.
class TOWMLGraphChangeOperation : public TOWNotifyOperation {
 public:
  explicit TOWMLGraphChangeOperation(TDSGraph* graph) : Graph(graph) {}
  TDSGraph* Graph;
};

class TOWSuppliedBoolOperation : public TOWNotifyOperation {
 public:
  explicit TOWSuppliedBoolOperation(bool value) : Value(value) {}
  bool Value;
};

class TOWSuppliedStringOperation : public TOWNotifyOperation {
 public:
  explicit TOWSuppliedStringOperation(std::string value) : Value(std::move(value)) {}
  std::string Value;
};

// A 64-bit position with its range and the same position as a time range in days.
class TOWSuppliedInt64RangedOperation : public TOWNotifyOperation {
 public:
  int64_t Value = 0;
  int64_t Min = 0;
  int64_t Max = 0;
  double TimeMin = 0;
  double TimeMax = 0;
};

class TOWSuppliedDateTimeRangedOperation : public TOWNotifyOperation {
 public:
  double Value = 0;
  double Min = 0;
  double Max = 0;
};
