// Objects that can be read from a stored description: a table of named properties with
// setters, named sub-objects reached with dotted names ("Graph.AdditionalFilters"),
// and event bindings resolved by the description's root.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TObject {
 public:
  virtual ~TObject() = default;
  virtual std::string ClassName() const { return "TObject"; }
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

struct TStoredProperty;

// One stored value: a number, a string, an identifier, a Boolean, a list, a collection of
// items (each a list of properties), a two-string data value or an event binding.
struct TStoredValue {
  enum class TKind { Integer, Float, String, Identifier, Boolean, List, Collection, Data, Method };
  TKind Kind = TKind::Integer;
  int Line = 0;
  int64_t Integer = 0;
  long double Float = 0;
  std::string Text;  // String, Identifier, Method
  bool Boolean = false;
  std::vector<TStoredValue> Items;                          // List
  std::vector<std::vector<TStoredProperty>> Collection;     // Collection
  std::pair<std::string, std::string> Data;                 // Data

  // Typed reads; a value of the wrong kind raises ESLException naming the line.
  int64_t AsInteger() const;
  double AsDouble() const;
  std::string AsString() const;  // a string or an identifier
  bool AsBoolean() const;
  std::vector<std::string> AsStringList() const;
  std::pair<std::string, std::string> AsData() const;
  const std::vector<std::vector<TStoredProperty>>& AsCollection() const;
  std::string KindName() const;
};

struct TStoredProperty {
  std::string Name;
  TStoredValue Value;
  int Line = 0;
};

class TLPStreamRoot;

class TLPStreamable {
 public:
  virtual ~TLPStreamable() = default;
  // Applies one stored value; returns False when the name is not a property of this object.
  virtual bool ReadProperty(const std::string& name, const TStoredValue& value);
  // Binds an event property to a handler; returns False when there is no such event.
  virtual bool BindEvent(const std::string& name, const TNotifyEvent& handler);
  // Stored names that this class reads and ignores.
  bool IgnoresProperty(const std::string& name) const;
  // Called by the reader before properties are applied, with the stored object name.
  virtual void SetStoredName(const std::string&) {}
  // Called once the whole description has been read.
  virtual void Loaded() {}
  // Called by the owning root before the object is deleted.
  virtual void BeforeDestruction() {}

 protected:
  void DefineProperty(const std::string& name, std::function<void(const TStoredValue&)> setter);
  void DefineChild(const std::string& name, TLPStreamable* child);
  void DefineEvent(const std::string& name, std::function<void(const TNotifyEvent&)> setter);
  void DefineIgnored(const std::string& name);

 private:
  std::map<std::string, std::function<void(const TStoredValue&)>> FProperties;
  std::map<std::string, TLPStreamable*> FChildren;
  std::map<std::string, std::function<void(const TNotifyEvent&)>> FEvents;
  std::vector<std::string> FIgnored;
};

// The object at the top of a description: creates the objects it names and resolves
// the handler names of event bindings.
class TLPStreamRoot : public TLPStreamable {
 public:
  using TFactory = std::function<std::unique_ptr<TLPStreamable>(TLPStreamRoot& root, const std::string& name)>;
  ~TLPStreamRoot() override;

  // Registers a class that descriptions may name (process-wide).
  static void RegisterClass(const std::string& className, TFactory factory);
  static bool IsClassRegistered(const std::string& className);

  // Creates a named child of the given class; returns nullptr for an unknown class.
  // The default uses the class registry and owns the result (destroyed in reverse order
  // of creation, each after its BeforeDestruction).
  virtual TLPStreamable* CreateChild(const std::string& className, const std::string& name);
  // Resolves an event binding's handler name; an empty function when unknown.
  virtual TNotifyEvent FindMethod(const std::string& name);
  // Finds a child created from the description by name.
  TLPStreamable* FindChild(const std::string& name) const;
  const std::string& RootName() const { return FRootName; }
  void SetStoredName(const std::string& name) override { FRootName = name; }

 protected:
  void DefineMethod(const std::string& name, TNotifyEvent handler);
  // Destroys the owned children in reverse order of creation.
  void DestroyChildren();
  // Records a child that the root created itself (not owned through the registry).
  void RecordChild(const std::string& name, TLPStreamable* child);

 private:
  std::string FRootName;
  std::vector<std::unique_ptr<TLPStreamable>> FOwned;
  std::vector<std::pair<std::string, TLPStreamable*>> FNamed;
  std::map<std::string, TNotifyEvent> FMethods;
};

// Applies one stored property to obj; an unknown name raises ESLException naming the line.
void ApplyStoredProperty(TLPStreamable& obj, const TStoredProperty& property, const std::string& objectName);
