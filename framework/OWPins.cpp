#include "framework/OWPins.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "framework/SLExceptions.h"

// All connections, names and placeholders are guarded by one mutex. It is never held
// while an operation is delivered.
struct TOWPinRegistry {
  std::recursive_mutex Mutex;
  std::vector<TOWPin*> All;  // every live pin, in order of creation
  std::map<std::string, TOWPin*> Pins;
  // Links waiting for a pin that does not exist yet, by the name they gave.
  std::map<std::string, std::vector<TOWPin*>> Placeholders;

  static TOWPinRegistry& Get() {
    static TOWPinRegistry r;
    return r;
  }
  // The live pin with this name: the published one, else the latest pin that has it.
  TOWPin* Find(const std::string& name) const {
    auto it = Pins.find(name);
    if (it != Pins.end()) return it->second;
    for (auto p = All.rbegin(); p != All.rend(); ++p)
      if ((*p)->FullName() == name) return *p;
    return nullptr;
  }
  void Forget(TOWPin* pin) {
    for (auto it = Pins.begin(); it != Pins.end();) it = it->second == pin ? Pins.erase(it) : std::next(it);
    for (auto it = Placeholders.begin(); it != Placeholders.end();) {
      auto& v = it->second;
      v.erase(std::remove(v.begin(), v.end(), pin), v.end());
      it = v.empty() ? Placeholders.erase(it) : std::next(it);
    }
  }
};

namespace {
// What this thread is doing with pins, kept as frames on its own call stack, innermost
// first: the pins it notifies through and the pins it delivers into. Only a plain pointer
// is thread-local, so nothing needs destroying when a thread ends (MinGW's runtime runs the
// destructors of thread-local objects after it has freed their storage, which corrupts the
// heap), and a delivery allocates nothing.
struct TPinFrame {
  const TOWPin* Pin;
  const TPinFrame* Outer;
};
thread_local const TPinFrame* Notifying = nullptr;
thread_local const TPinFrame* Receiving = nullptr;

int FramesOf(const TPinFrame* top, const TOWPin* pin) {
  int n = 0;
  for (const TPinFrame* f = top; f; f = f->Outer) n += f->Pin == pin ? 1 : 0;
  return n;
}

// Adds a frame for the length of a scope. The thread-local top points at a frame of this
// scope only while the scope lasts (GCC cannot see that the destructor takes it off again).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
class TPinFrameScope {
 public:
  TPinFrameScope(const TPinFrame*& top, const TOWPin* pin) : FTop(top), FFrame{pin, top} { FTop = &FFrame; }
  ~TPinFrameScope() { FTop = FFrame.Outer; }
  TPinFrameScope(const TPinFrameScope&) = delete;
  TPinFrameScope& operator=(const TPinFrameScope&) = delete;

 private:
  const TPinFrame*& FTop;
  TPinFrame FFrame;
};
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

int ReceivingHere(const TOWPin* pin) { return FramesOf(Receiving, pin); }
}  // namespace

TOWPin::TOWPin(TLPComponent* owner, std::string pinName, TOWOperationHandler handler, std::shared_ptr<TLPLock> lock)
    : FOwner(owner), FPinName(std::move(pinName)), FHandler(std::move(handler)), FLock(std::move(lock)) {
  if (!FLock && FOwner) FLock = FOwner->SharedLock();
  {
    auto& reg = TOWPinRegistry::Get();
    std::lock_guard<std::recursive_mutex> g(reg.Mutex);
    reg.All.push_back(this);
  }
  DefineProperty("Form", [this](const TStoredValue& v) { SetForm(v.AsString()); });
  // Stored links: a source lists its sinks, a sink names its one source.
  DefineProperty("SinkPins", [this](const TStoredValue& v) {
    if (!dynamic_cast<TOWSourcePin*>(this)) throw ESLException("a sink pin has no SinkPins");
    for (const auto& name : v.AsStringList()) LinkByName(name);
  });
  DefineProperty("SourcePin", [this](const TStoredValue& v) {
    if (!dynamic_cast<TOWSinkPin*>(this)) throw ESLException("a source pin has no SourcePin");
    LinkByName(v.AsString());
  });
}

TOWPin::~TOWPin() {
  {
    auto& reg = TOWPinRegistry::Get();
    std::lock_guard<std::recursive_mutex> g(reg.Mutex);
    reg.Forget(this);
    reg.All.erase(std::remove(reg.All.begin(), reg.All.end(), this), reg.All.end());
  }
  WaitForDeliveries();
}

void TOWPin::WaitForDeliveries() const {
  // A delivery into this pin that another thread started must finish first.
  while (FInFlight.load() > ReceivingHere(this)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TOWPin::SetForm(const std::string& form) {
  FForm = form;
  Publish();
}

std::string TOWPin::FullName() const {
  std::string component = FOwner ? FOwner->Name() : std::string();
  return (FForm.empty() ? "" : FForm + ".") + component + "." + FPinName;
}

void TOWPin::Publish() {
  std::vector<TOWPin*> waiting;
  {
    auto& reg = TOWPinRegistry::Get();
    std::lock_guard<std::recursive_mutex> g(reg.Mutex);
    auto mine = reg.Pins.find(FPublishedName);
    if (mine != reg.Pins.end() && mine->second == this) reg.Pins.erase(mine);
    const std::string name = FullName();
    reg.Pins[name] = this;
    FPublishedName = name;
    auto it = reg.Placeholders.find(name);
    if (it != reg.Placeholders.end()) {
      waiting = std::move(it->second);
      reg.Placeholders.erase(it);
    }
  }
  for (TOWPin* other : waiting) ConnectWith(other);
}

void TOWPin::LinkByName(const std::string& fullName) {
  if (fullName.empty()) return;
  // First take over the links that wait for this pin, then make this pin's own link.
  if (FPublishedName != FullName()) Publish();
  TOWPin* target = nullptr;
  {
    auto& reg = TOWPinRegistry::Get();
    std::lock_guard<std::recursive_mutex> g(reg.Mutex);
    target = reg.Find(fullName);
    if (!target) {
      auto& v = reg.Placeholders[fullName];
      if (std::find(v.begin(), v.end(), this) == v.end()) v.push_back(this);
      return;
    }
  }
  ConnectWith(target);
}

TOWPin* TOWPin::FindPin(const std::string& fullName) {
  auto& reg = TOWPinRegistry::Get();
  std::lock_guard<std::recursive_mutex> g(reg.Mutex);
  return reg.Find(fullName);
}

void TOWPin::ResolvePlaceholders() {
  std::vector<std::pair<TOWPin*, std::vector<TOWPin*>>> links;
  {
    auto& reg = TOWPinRegistry::Get();
    std::lock_guard<std::recursive_mutex> g(reg.Mutex);
    for (auto it = reg.Placeholders.begin(); it != reg.Placeholders.end();) {
      if (TOWPin* pin = reg.Find(it->first)) {
        links.emplace_back(pin, std::move(it->second));
        it = reg.Placeholders.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [pin, waiting] : links)
    for (TOWPin* other : waiting) pin->ConnectWith(other);
}

bool TOWPin::Receive(const TOWOperationPtr& op) {
  TPinFrameScope receiving(Receiving, this);
  return FHandler ? FHandler(op) : false;
}

bool TOWPin::Notify(const TOWOperationPtr& op) {
  if (FramesOf(Notifying, this) >= MaxNesting)
    throw EOWException("The pin depends on itself. Please protect with functional dependency.");
  TPinFrameScope notifying(Notifying, this);

  TOWPeerList peers;
  {
    std::lock_guard<std::recursive_mutex> g(TOWPinRegistry::Get().Mutex);
    PeersLocked(peers);
    for (size_t i = 0; i < peers.Size(); ++i) ++peers[i]->FInFlight;
    OnNotify(op);
  }
  bool result = false;
  size_t next = 0;
  struct TRelease {
    TOWPeerList& Peers;
    size_t& Next;
    ~TRelease() {
      for (size_t i = Next; i < Peers.Size(); ++i) --Peers[i]->FInFlight;
    }
  } release{peers, next};
  for (; next < peers.Size();) {
    TOWPin* p = peers[next];
    auto deliver = [&] { result = p->Receive(op) || result; };
    if (FLock) {
      try {
        FLock->TemporaryUnlock(deliver);
      } catch (...) {
        --p->FInFlight;
        ++next;
        throw;
      }
    } else {
      try {
        deliver();
      } catch (...) {
        --p->FInFlight;
        ++next;
        throw;
      }
    }
    --p->FInFlight;
    ++next;
  }
  return result;
}

// ---- source ----

TOWSourcePin::~TOWSourcePin() { Disconnect(); }

bool TOWSourcePin::IsConnected() const {
  std::lock_guard<std::recursive_mutex> g(TOWPinRegistry::Get().Mutex);
  return !FSinks.empty();
}

std::vector<TOWSinkPin*> TOWSourcePin::SinkPins() const {
  std::lock_guard<std::recursive_mutex> g(TOWPinRegistry::Get().Mutex);
  return FSinks;
}

void TOWSourcePin::PeersLocked(TOWPeerList& peers) const {
  for (TOWSinkPin* sink : FSinks) peers.Add(sink);
}

void TOWSourcePin::OnNotify(const TOWOperationPtr& op) {
  if (OperationIs<TOWStartOperation>(op))
    FLastStart = op;
  else if (OperationIs<TOWStopOperation>(op))
    FLastStart.reset();
}

void TOWSourcePin::Connect(TOWSinkPin* sink) {
  if (!sink) return;
  if (sink->StreamType() != StreamType())
    throw EOWException("Can't connect " + FullName() + " (" + StreamType() + ") to " + sink->FullName() + " (" +
                       sink->StreamType() + ").");
  TOWOperationPtr replay;
  {
    std::lock_guard<std::recursive_mutex> g(TOWPinRegistry::Get().Mutex);
    if (sink->FSource == this) return;
    if (sink->FSource) {
      auto& v = sink->FSource->FSinks;
      v.erase(std::remove(v.begin(), v.end(), sink), v.end());
    }
    sink->FSource = this;
    FSinks.push_back(sink);
    replay = FLastStart;
    if (replay) ++sink->FInFlight;
  }
  if (replay) {
    struct TDone {
      TOWPin* P;
      ~TDone() { --P->FInFlight; }
    } done{sink};
    auto deliver = [&] { sink->Receive(replay); };
    if (FLock)
      FLock->TemporaryUnlock(deliver);
    else
      deliver();
  }
}

void TOWSourcePin::Disconnect(TOWSinkPin* sink) {
  {
    std::lock_guard<std::recursive_mutex> g(TOWPinRegistry::Get().Mutex);
    if (!sink || sink->FSource != this) return;
    sink->FSource = nullptr;
    FSinks.erase(std::remove(FSinks.begin(), FSinks.end(), sink), FSinks.end());
    ++sink->FInFlight;
  }
  struct TDone {
    TOWPin* P;
    ~TDone() { --P->FInFlight; }
  } done{sink};
  auto deliver = [&] { sink->Receive(MakeOperation<TOWStopOperation>()); };
  try {
    if (FLock)
      FLock->TemporaryUnlock(deliver);
    else
      deliver();
  } catch (...) {
    // A sink that fails on its stop is disconnected all the same.
  }
}

void TOWSourcePin::Disconnect() {
  for (TOWSinkPin* s : SinkPins()) Disconnect(s);
}

void TOWSourcePin::ConnectWith(TOWPin* other) {
  if (auto* sink = dynamic_cast<TOWSinkPin*>(other))
    Connect(sink);
  else
    throw EOWException("Can't connect " + FullName() + " to " + (other ? other->FullName() : "nothing") + ".");
}

// ---- sink ----

// A sink that goes away is not told to stop: its owner is being destroyed.
TOWSinkPin::~TOWSinkPin() { Detach(); }

void TOWSinkPin::Detach() {
  std::lock_guard<std::recursive_mutex> g(TOWPinRegistry::Get().Mutex);
  if (!FSource) return;
  auto& v = FSource->FSinks;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  FSource = nullptr;
}

bool TOWSinkPin::IsConnected() const {
  std::lock_guard<std::recursive_mutex> g(TOWPinRegistry::Get().Mutex);
  return FSource != nullptr;
}

TOWSourcePin* TOWSinkPin::SourcePin() const {
  std::lock_guard<std::recursive_mutex> g(TOWPinRegistry::Get().Mutex);
  return FSource;
}

void TOWSinkPin::PeersLocked(TOWPeerList& peers) const {
  if (FSource) peers.Add(FSource);
}

void TOWSinkPin::Disconnect() {
  if (TOWSourcePin* s = SourcePin()) s->Disconnect(this);
  // A block another thread was already delivering through the old link may still be inside
  // the owner's handler; the owner disconnects before it is destroyed, so it must have left.
  WaitForDeliveries();
}

void TOWSinkPin::ConnectWith(TOWPin* other) {
  if (auto* source = dynamic_cast<TOWSourcePin*>(other))
    source->Connect(this);
  else
    throw EOWException("Can't connect " + FullName() + " to " + (other ? other->FullName() : "nothing") + ".");
}

// ---- typed pins ----

TALOWAudioSourcePin::TALOWAudioSourcePin(TLPComponent* owner, std::string pinName, TOWOperationHandler handler,
                                         std::shared_ptr<TLPLock> lock)
    : TOWSourcePin(owner, std::move(pinName), std::move(handler), std::move(lock)) {}

bool TALOWAudioSourcePin::SendBuffer(const TALAudioBufferPtr& buffer) {
  try {
    return Notify(MakeOperation<TOWSuppliedBufferOperation>(buffer));
  } catch (...) {
    return false;
  }
}

TALOWAudioSinkPin::TALOWAudioSinkPin(TLPComponent* owner, std::string pinName, TOWOperationHandler handler,
                                     std::shared_ptr<TLPLock> lock)
    : TOWSinkPin(owner, std::move(pinName), std::move(handler), std::move(lock)) {}

namespace {
// A Boolean value arriving on a pin goes to the pin's handler.
TOWOperationHandler BoolValueHandler(TOWBoolHandler onValue) {
  return [onValue = std::move(onValue)](const TOWOperationPtr& op) {
    if (auto* b = OperationAs<TOWSuppliedBoolOperation>(op)) {
      if (onValue) onValue(b->Value);
      return true;
    }
    return false;
  };
}
}  // namespace

TOWBoolSinkPin::TOWBoolSinkPin(TLPComponent* owner, std::string pinName, TOWBoolHandler onValue,
                               std::shared_ptr<TLPLock> lock)
    : TOWSinkPin(owner, std::move(pinName), BoolValueHandler(std::move(onValue)), std::move(lock)) {}

bool TOWBoolSinkPin::SendValue(bool value) { return Notify(MakeOperation<TOWSuppliedBoolOperation>(value)); }

TOWBoolStatePin::TOWBoolStatePin(TLPComponent* owner, std::string pinName, TOWBoolHandler onValue,
                                 std::shared_ptr<TLPLock> lock)
    : TOWSourcePin(owner, std::move(pinName), BoolValueHandler(std::move(onValue)), std::move(lock)) {}

void TOWBoolStatePin::SetValue(bool value) {
  if (FValue.exchange(value) == value) return;
  Notify(MakeOperation<TOWSuppliedBoolOperation>(value));
}

TOWStringSinkPin::TOWStringSinkPin(TLPComponent* owner, std::string pinName,
                                   std::function<void(const std::string&)> onValue, std::shared_ptr<TLPLock> lock)
    : TOWSinkPin(owner, std::move(pinName),
                 [onValue](const TOWOperationPtr& op) {
                   if (auto* s = OperationAs<TOWSuppliedStringOperation>(op)) {
                     if (onValue) onValue(s->Value);
                     return true;
                   }
                   return false;
                 },
                 std::move(lock)) {}

bool TSLOWStringSourcePin::SendString(const std::string& value) {
  return Notify(MakeOperation<TOWSuppliedStringOperation>(value));
}

TOWInt64TimeRangedStatePin::TOWInt64TimeRangedStatePin(TLPComponent* owner, std::string pinName,
                                                       std::function<void(int64_t)> onValue,
                                                       std::shared_ptr<TLPLock> lock)
    : TOWSourcePin(owner, std::move(pinName),
                   [onValue](const TOWOperationPtr& op) {
                     if (auto* v = OperationAs<TOWSuppliedInt64RangedOperation>(op)) {
                       if (onValue) onValue(v->Value);
                       return true;
                     }
                     return false;
                   },
                   std::move(lock)) {}

void TOWInt64TimeRangedStatePin::SetValue(int64_t value, int64_t min, int64_t max, double timeMin, double timeMax) {
  FValue = value;
  auto v = MakeOperation<TOWSuppliedInt64RangedOperation>();
  v->Value = value;
  v->Min = min;
  v->Max = max;
  v->TimeMin = timeMin;
  v->TimeMax = timeMax;
  Notify(v);
  auto t = MakeOperation<TOWSuppliedDateTimeRangedOperation>();
  // The same position as a time in days on the time range.
  t->Min = timeMin;
  t->Max = timeMax;
  t->Value = max > min ? timeMin + (timeMax - timeMin) * double(value - min) / double(max - min) : timeMin;
  Notify(t);
}

TOWInt64SinkPin::TOWInt64SinkPin(TLPComponent* owner, std::string pinName, TOWOperationHandler handler,
                                 std::shared_ptr<TLPLock> lock)
    : TOWSinkPin(owner, std::move(pinName), std::move(handler), std::move(lock)) {}

bool TOWInt64SinkPin::SendValue(int64_t value) {
  auto v = MakeOperation<TOWSuppliedInt64RangedOperation>();
  v->Value = value;
  return Notify(v);
}
