/*
 * Turns stored properties into setter calls through tables of names that an object fills with the
 * Define methods. ApplyStoredProperty starts a read: ReadProperty finds the setter, following
 * dotted names into sub-objects, and the setter takes its value through a typed read that throws
 * on a wrong kind. ApplyStoredProperty then adds the object and property name to the error. The
 * root creates children from a process-wide class registry, owns them and destroys them newest
 * first.
 */
#include "framework/LPStreamable.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "framework/SLExceptions.h"

namespace {
[[noreturn]] void WrongKind(const TStoredValue& v, const char* wanted) {
  // ApplyStoredProperty parses the "line N: " prefix, so a change to this wording must be made
  // there too.
  throw ESLException("line " + std::to_string(v.Line) + ": expected " + wanted + ", found " + v.KindName());
}

std::map<std::string, TLPStreamRoot::TFactory>& Registry() {
  // Built on first use, so classes can be registered during static initialization in any file.
  // Callers hold RegistryMutex while they use the map.
  static std::map<std::string, TLPStreamRoot::TFactory> r;
  return r;
}
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

std::string TStoredValue::KindName() const {
  switch (Kind) {
    case TKind::Integer: return "an integer";
    case TKind::Float: return "a number";
    case TKind::String: return "a string";
    case TKind::Identifier: return "an identifier";
    case TKind::Boolean: return "a Boolean";
    case TKind::List: return "a list";
    case TKind::Collection: return "a collection";
    case TKind::Data: return "a data value";
    case TKind::Method: return "an event binding";
  }
  return "a value";
}

int64_t TStoredValue::AsInteger() const {
  if (Kind != TKind::Integer) WrongKind(*this, "an integer");
  return Integer;
}

double TStoredValue::AsDouble() const {
  // Whole numbers are accepted where a number is wanted: a stored 3 reads as 3.0. AsInteger does
  // not accept the reverse.
  if (Kind == TKind::Integer) return static_cast<double>(Integer);
  if (Kind != TKind::Float) WrongKind(*this, "a number");
  return static_cast<double>(Float);
}

std::string TStoredValue::AsString() const {
  if (Kind != TKind::String && Kind != TKind::Identifier) WrongKind(*this, "a string");
  return Text;
}

bool TStoredValue::AsBoolean() const {
  if (Kind != TKind::Boolean) WrongKind(*this, "True or False");
  return Boolean;
}

std::vector<std::string> TStoredValue::AsStringList() const {
  if (Kind != TKind::List) WrongKind(*this, "a list");
  std::vector<std::string> r;
  // Each item is checked by its own AsString, so a wrong item is reported with its own line, not
  // the list's.
  for (const auto& item : Items) r.push_back(item.AsString());
  return r;
}

std::pair<std::string, std::string> TStoredValue::AsData() const {
  if (Kind != TKind::Data) WrongKind(*this, "a data value");
  return Data;
}

const std::vector<std::vector<TStoredProperty>>& TStoredValue::AsCollection() const {
  if (Kind != TKind::Collection) WrongKind(*this, "a collection");
  return Collection;
}

bool TLPStreamable::ReadProperty(const std::string& name, const TStoredValue& value) {
  auto p = FProperties.find(name);
  // The full name is tried first, so a property defined with a dot in its name wins over a child.
  if (p != FProperties.end()) {
    p->second(value);
    return true;
  }
  if (IgnoresProperty(name)) return true;
  auto dot = name.find('.');
  if (dot != std::string::npos) {
    auto c = FChildren.find(name.substr(0, dot));
    // Only the first dot splits: "A.B.C" asks child "A" for "B.C", which may split again. A child
    // defined as null counts as unknown.
    if (c != FChildren.end() && c->second) return c->second->ReadProperty(name.substr(dot + 1), value);
  }
  return false;
}

// Follows the same route as ReadProperty but does not consult the ignored names, so binding one of
// those returns False.
bool TLPStreamable::BindEvent(const std::string& name, const TNotifyEvent& handler) {
  auto e = FEvents.find(name);
  if (e != FEvents.end()) {
    e->second(handler);
    return true;
  }
  auto dot = name.find('.');
  if (dot != std::string::npos) {
    auto c = FChildren.find(name.substr(0, dot));
    if (c != FChildren.end() && c->second) return c->second->BindEvent(name.substr(dot + 1), handler);
  }
  return false;
}

bool TLPStreamable::IgnoresProperty(const std::string& name) const {
  return std::find(FIgnored.begin(), FIgnored.end(), name) != FIgnored.end();
}

void TLPStreamable::DefineProperty(const std::string& name, std::function<void(const TStoredValue&)> setter) {
  // A second definition of the same name replaces the first, so a derived class can override a
  // setter of its base.
  FProperties[name] = std::move(setter);
}
void TLPStreamable::DefineChild(const std::string& name, TLPStreamable* child) { FChildren[name] = child; }
void TLPStreamable::DefineEvent(const std::string& name, std::function<void(const TNotifyEvent&)> setter) {
  FEvents[name] = std::move(setter);
}
void TLPStreamable::DefineIgnored(const std::string& name) { FIgnored.push_back(name); }

// Needed for the BeforeDestruction calls, which the plain destruction of FOwned would skip.
TLPStreamRoot::~TLPStreamRoot() { DestroyChildren(); }

void TLPStreamRoot::RegisterClass(const std::string& className, TFactory factory) {
  std::lock_guard<std::mutex> g(RegistryMutex());
  Registry()[className] = std::move(factory);
}

bool TLPStreamRoot::IsClassRegistered(const std::string& className) {
  std::lock_guard<std::mutex> g(RegistryMutex());
  return Registry().count(className) != 0;
}

TLPStreamable* TLPStreamRoot::CreateChild(const std::string& className, const std::string& name) {
  TFactory factory;
  {
    std::lock_guard<std::mutex> g(RegistryMutex());
    auto it = Registry().find(className);
    if (it == Registry().end()) return nullptr;
    // Copied so that the factory runs without the mutex. A factory that registers or looks up a
    // class would otherwise lock a non-recursive mutex twice.
    factory = it->second;
  }
  auto obj = factory(*this, name);
  if (!obj) return nullptr;
  TLPStreamable* raw = obj.get();
  FOwned.push_back(std::move(obj));
  RecordChild(name, raw);
  return raw;
}

void TLPStreamRoot::RecordChild(const std::string& name, TLPStreamable* child) { FNamed.emplace_back(name, child); }

TNotifyEvent TLPStreamRoot::FindMethod(const std::string& name) {
  auto it = FMethods.find(name);
  return it == FMethods.end() ? TNotifyEvent() : it->second;
}

TLPStreamable* TLPStreamRoot::FindChild(const std::string& name) const {
  // Names are not checked for duplicates; the child recorded first is found.
  for (const auto& [n, c] : FNamed)
    if (n == name) return c;
  return nullptr;
}

void TLPStreamRoot::DefineMethod(const std::string& name, TNotifyEvent handler) { FMethods[name] = std::move(handler); }

void TLPStreamRoot::DestroyChildren() {
  while (!FOwned.empty()) {
    std::unique_ptr<TLPStreamable> last = std::move(FOwned.back());
    // The child leaves both lists before its hook runs, so FindChild no longer returns it, while
    // children created earlier are still alive. Testing for empty each time also covers changes to
    // FOwned made by a hook.
    FOwned.pop_back();
    FNamed.erase(std::remove_if(FNamed.begin(), FNamed.end(), [&](auto& p) { return p.second == last.get(); }),
                 FNamed.end());
    last->BeforeDestruction();
    last.reset();
  }
}

namespace {
// An error of ApplyStoredProperty, already naming its line and property.
class EStoredPropertyError : public ESLException {
 public:
  using ESLException::ESLException;
};
}  // namespace

void ApplyStoredProperty(TLPStreamable& obj, const TStoredProperty& property, const std::string& objectName) {
  const std::string where = objectName + "." + property.Name;
  auto fail = [&](std::string msg) {
    // A value's own complaint names the line of the value; keep that line.
    int line = property.Line;
    if (msg.rfind("line ", 0) == 0) {
      size_t colon = msg.find(": ");
      if (colon != std::string::npos) {
        // Reading starts after the five characters of "line " and stops at the colon; the text
        // resumes two characters later, after the colon and space.
        line = std::atoi(msg.c_str() + 5);
        msg = msg.substr(colon + 2);
      }
    }
    throw EStoredPropertyError("line " + std::to_string(line) + ": " + where + ": " + msg);
  };
  bool known = false;
  try {
    known = obj.ReadProperty(property.Name, property.Value);
  } catch (const EStoredPropertyError&) {
    // Caught ahead of the general handler, which would add a second object and property name.
    throw;  // from an item of a collection, already complete
  } catch (const std::exception& e) {
    fail(e.what());
  }
  if (!known)
    throw EStoredPropertyError("line " + std::to_string(property.Line) + ": unknown property " + property.Name +
                               " of " + objectName);
}
