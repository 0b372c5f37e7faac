// Pins: the connection points of components. Everything that passes between components
// is an operation sent with Notify, synchronously in the sender's thread: downstream from
// a source pin to every connected sink pin, upstream from a sink pin to its one source pin.
// Around each delivery the sending pin's lock is released and taken back, so two
// components never hold each other's lock. Pins are named Form.Component.Pin and can be
// linked by name before the named pin exists (a placeholder keeps the link until then).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/LPComponent.h"
#include "framework/OWOperations.h"

using TOWOperationHandler = std::function<bool(const TOWOperationPtr&)>;

class TOWSourcePin;
class TOWSinkPin;

// The peers one delivery goes to: a few kept in place, so that a delivery allocates nothing;
// more spill over to the heap.
class TOWPeerList {
 public:
  void Add(TOWPin* pin) {
    if (FCount < InPlace)
      FInPlace[FCount] = pin;
    else
      FMore.push_back(pin);
    ++FCount;
  }
  size_t Size() const { return FCount; }
  TOWPin* operator[](size_t i) const { return i < InPlace ? FInPlace[i] : FMore[i - InPlace]; }

 private:
  static constexpr size_t InPlace = 4;
  TOWPin* FInPlace[InPlace] = {};
  std::vector<TOWPin*> FMore;
  size_t FCount = 0;
};

class TOWPin : public TLPStreamable {
 public:
  // The pin uses `lock` around deliveries; by default its owner's lock.
  TOWPin(TLPComponent* owner, std::string pinName, TOWOperationHandler handler, std::shared_ptr<TLPLock> lock = {});
  ~TOWPin() override;
  TOWPin(const TOWPin&) = delete;
  TOWPin& operator=(const TOWPin&) = delete;

  virtual std::string StreamType() const = 0;
  virtual bool IsConnected() const = 0;
  virtual void Disconnect() = 0;

  // Delivers op to the connected peers and returns their answers or-ed together.
  // More than 200 nested calls on one pin raise EOWException. When taking the lock back
  // after a delivery finds a stop pending, the thread goes on without the lock
  // (Lock().HeldByCurrentThread() tells) and the remaining peers still get the operation.
  bool Notify(const TOWOperationPtr& op);

  TLPComponent* Owner() const { return FOwner; }
  const std::string& Form() const { return FForm; }
  void SetForm(const std::string& form);
  // Form.Component.Pin (Component.Pin when no form is set).
  std::string FullName() const;
  void SetHandler(TOWOperationHandler handler) { FHandler = std::move(handler); }

  static constexpr int MaxNesting = 200;

  // Connects every recorded link whose named pin now exists (the description reader calls
  // this once all objects are read, so that links exist before any loaded notification).
  static void ResolvePlaceholders();
  // The live pin with this full name; nullptr when there is none.
  static TOWPin* FindPin(const std::string& fullName);

 protected:
  friend class TOWSourcePin;
  friend class TOWSinkPin;
  friend struct TOWPinRegistry;
  // Runs this pin's handler for an operation that a peer delivers.
  bool Receive(const TOWOperationPtr& op);
  // Waits until no other thread is delivering into this pin.
  void WaitForDeliveries() const;
  virtual void PeersLocked(TOWPeerList& peers) const = 0;  // requires the pin mutex
  virtual void OnNotify(const TOWOperationPtr&) {}
  // Makes this pin known under its full name and takes over links waiting for it.
  void Publish();
  void LinkByName(const std::string& fullName);
  // Connects this pin with another one (source to sink, either way round).
  virtual void ConnectWith(TOWPin* other) = 0;

 private:
  TLPComponent* FOwner;
  std::string FPinName;
  std::string FForm;
  TOWOperationHandler FHandler;
  std::shared_ptr<TLPLock> FLock;
  std::atomic<int> FInFlight{0};
  std::string FPublishedName;  // the name placeholders were last matched against
};

class TOWSourcePin : public TOWPin {
 public:
  using TOWPin::TOWPin;
  ~TOWSourcePin() override;
  bool IsConnected() const override;
  // Connects a sink (a sink already fed by another source is moved here). A start operation
  // sent earlier is replayed to the new sink.
  void Connect(TOWSinkPin* sink);
  // The sink receives a TOWStopOperation (with this pin's lock released around it).
  void Disconnect(TOWSinkPin* sink);
  void Disconnect() override;
  std::vector<TOWSinkPin*> SinkPins() const;

 protected:
  void PeersLocked(TOWPeerList& peers) const override;
  void OnNotify(const TOWOperationPtr& op) override;
  void ConnectWith(TOWPin* other) override;

 private:
  friend class TOWSinkPin;
  std::vector<TOWSinkPin*> FSinks;
  TOWOperationPtr FLastStart;
};

class TOWSinkPin : public TOWPin {
 public:
  using TOWPin::TOWPin;
  ~TOWSinkPin() override;
  bool IsConnected() const override;
  void Connect(TOWSourcePin* source) { source->Connect(this); }
  void Disconnect() override;
  TOWSourcePin* SourcePin() const;

 protected:
  void PeersLocked(TOWPeerList& peers) const override;
  void ConnectWith(TOWPin* other) override;

 private:
  friend class TOWSourcePin;
  // Leaves the source without delivering anything (this pin is going away).
  void Detach();
  TOWSourcePin* FSource = nullptr;
};

// ---- audio ----

class TALOWAudioSourcePin : public TOWSourcePin {
 public:
  TALOWAudioSourcePin(TLPComponent* owner, std::string pinName, TOWOperationHandler handler,
                      std::shared_ptr<TLPLock> lock = {});
  std::string StreamType() const override { return "AL Audio stream"; }
  // Wraps the block in a TOWSuppliedBufferOperation and notifies; an error raised downstream
  // is absorbed (the block is lost, the stream goes on). Returns the receivers' answer.
  bool SendBuffer(const TALAudioBufferPtr& buffer);
};

class TALOWAudioSinkPin : public TOWSinkPin {
 public:
  TALOWAudioSinkPin(TLPComponent* owner, std::string pinName, TOWOperationHandler handler,
                    std::shared_ptr<TLPLock> lock = {});
  std::string StreamType() const override { return "AL Audio stream"; }
};

// ---- Boolean ----

using TOWBoolHandler = std::function<void(bool)>;

class TOWBoolSinkPin : public TOWSinkPin {
 public:
  TOWBoolSinkPin(TLPComponent* owner, std::string pinName, TOWBoolHandler onValue, std::shared_ptr<TLPLock> lock = {});
  std::string StreamType() const override { return "Boolean"; }
  // Sends a value upstream (to a state pin).
  bool SendValue(bool value);
};

// A Boolean source that mirrors a value: sends it to its sinks when it changes; a value a
// sink sends back upstream calls onValue.
class TOWBoolStatePin : public TOWSourcePin {
 public:
  TOWBoolStatePin(TLPComponent* owner, std::string pinName, TOWBoolHandler onValue,
                  std::shared_ptr<TLPLock> lock = {});
  std::string StreamType() const override { return "Boolean"; }
  bool Value() const { return FValue; }
  void SetValue(bool value);

 private:
  std::atomic<bool> FValue{false};
};

// ---- string ----

class TOWStringSinkPin : public TOWSinkPin {
 public:
  TOWStringSinkPin(TLPComponent* owner, std::string pinName, std::function<void(const std::string&)> onValue,
                   std::shared_ptr<TLPLock> lock = {});
  std::string StreamType() const override { return "String"; }
};

class TSLOWStringSourcePin : public TOWSourcePin {
 public:
  using TOWSourcePin::TOWSourcePin;
  std::string StreamType() const override { return "String"; }
  bool SendString(const std::string& value);
};

// ---- 64-bit position ----

// Sends a position with its range (and the same as a time range in days) to its sinks;
// a value a sink sends back upstream calls onValue.
class TOWInt64TimeRangedStatePin : public TOWSourcePin {
 public:
  TOWInt64TimeRangedStatePin(TLPComponent* owner, std::string pinName, std::function<void(int64_t)> onValue,
                             std::shared_ptr<TLPLock> lock = {});
  std::string StreamType() const override { return "Int64 time ranged"; }
  void SetValue(int64_t value, int64_t min, int64_t max, double timeMin, double timeMax);
  int64_t Value() const { return FValue; }

 private:
  std::atomic<int64_t> FValue{0};
};

// The receiving end of a position: gets each value; SendValue asks the source to seek.
class TOWInt64SinkPin : public TOWSinkPin {
 public:
  TOWInt64SinkPin(TLPComponent* owner, std::string pinName, TOWOperationHandler handler,
                  std::shared_ptr<TLPLock> lock = {});
  std::string StreamType() const override { return "Int64 time ranged"; }
  bool SendValue(int64_t value);
};

// ---- clock ----

class TOWClockSourcePin : public TOWSourcePin {
 public:
  using TOWSourcePin::TOWSourcePin;
  std::string StreamType() const override { return "Clock"; }
  bool Tick() { return Notify(MakeOperation<TOWClockOperation>()); }
};

class TOWClockSinkPin : public TOWSinkPin {
 public:
  using TOWSinkPin::TOWSinkPin;
  std::string StreamType() const override { return "Clock"; }
};

// ---- graph ----

class TOWMLGraphSourcePin : public TOWSourcePin {
 public:
  using TOWSourcePin::TOWSourcePin;
  std::string StreamType() const override { return "DirectShow Graph synchronization"; }
};
