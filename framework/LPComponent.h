// Component base: a named, non-visual object that owns a component lock and runs its
// ComponentReady step exactly once (after construction outside loading, or after its
// stored description was read). Persistent sub-objects share their owner's lock.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/LPLock.h"
#include "framework/LPStreamable.h"

class TOWPin;

class TLPComponent : public TObject, public TLPStreamable {
 public:
  explicit TLPComponent(TObject* owner = nullptr);
  ~TLPComponent() override;

  std::string ClassName() const override { return "TLPComponent"; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& name) { FName = name; }
  TObject* Owner() const { return FOwner; }
  TLPLock& Lock() const { return *FLock; }
  const std::shared_ptr<TLPLock>& SharedLock() const { return FLock; }

  bool Loading() const { return FLoading; }

  // To be called right after construction: runs ComponentReady unless loading.
  void AfterConstruction();
  // The loaded notification: ends loading and runs ComponentReady (once).
  void Loaded() override;
  void SetStoredName(const std::string& name) override { SetName(name); }

  // The name threads of this component carry: Name (or the class name when empty) + suffix.
  std::string ThreadName(const std::string& suffix) const;

  // Records that pin `dependent` depends on pin `on` (both owned by this component).
  void RegisterPinDependency(TOWPin* dependent, TOWPin* on);

  // Components made while a description is read start in the loading state.
  class TLoadingScope {
   public:
    TLoadingScope();
    ~TLoadingScope();
  };

 protected:
  // Runs once when the component is complete.
  virtual void ComponentReady() {}

 private:
  void RunComponentReady();
  std::string FName;
  TObject* FOwner;
  std::shared_ptr<TLPLock> FLock;
  bool FLoading;
  bool FReadyDone = false;
  std::vector<std::pair<TOWPin*, TOWPin*>> FPinDependencies;
};

// Destroys a component the way its owner does: BeforeDestruction, then delete.
struct TLPComponentDeleter {
  void operator()(TLPComponent* c) const {
    if (!c) return;
    c->BeforeDestruction();
    delete c;
  }
};
template <typename T>
using TLPComponentPtr = std::unique_ptr<T, TLPComponentDeleter>;

// Creates a component outside loading: construction, then AfterConstruction.
template <typename T, typename... A>
TLPComponentPtr<T> MakeComponent(A&&... args) {
  TLPComponentPtr<T> c(new T(std::forward<A>(args)...));
  c->AfterConstruction();
  return c;
}

// A sub-object stored with its owner that shares the owner's lock.
class TLPPersistent : public TObject, public TLPStreamable {
 public:
  explicit TLPPersistent(TLPComponent* owner) : FOwner(owner) {}
  TLPComponent* GetOwner() const { return FOwner; }
  TLPLock& Lock() const { return FOwner->Lock(); }
  // Copies the settings of another object of the same kind.
  virtual void Assign(const TLPPersistent&) {}

 private:
  TLPComponent* FOwner;
};

class TLPCollectionBase;

class TLPCollectionItem : public TObject, public TLPStreamable {
 public:
  explicit TLPCollectionItem(TLPCollectionBase* collection) : FCollection(collection) {}
  TLPCollectionBase* Collection() const { return FCollection; }
  int Index() const;
  virtual void Assign(const TLPCollectionItem&) {}

 private:
  TLPCollectionBase* FCollection;
};

class TLPCollectionBase {
 public:
  virtual ~TLPCollectionBase() = default;
  virtual int Count() const = 0;
  virtual TLPCollectionItem* ItemAt(int index) const = 0;
  virtual TLPCollectionItem* AddItem() = 0;
  virtual void Clear() = 0;
  // Replaces the items by those of a stored collection value.
  void ReadStored(const TStoredValue& value, const std::string& objectName);
};

// An ordered, owning collection of items of class T (T derives from TLPCollectionItem and is
// constructible from TLPCollectionBase*).
template <typename T>
class TLPCollection : public TLPCollectionBase {
 public:
  int Count() const override { return static_cast<int>(FItems.size()); }
  T* Items(int index) const { return FItems.at(index).get(); }
  TLPCollectionItem* ItemAt(int index) const override { return Items(index); }
  T* Add() {
    FItems.push_back(std::make_unique<T>(this));
    return FItems.back().get();
  }
  TLPCollectionItem* AddItem() override { return Add(); }
  void Delete(int index) { FItems.erase(FItems.begin() + index); }
  void Clear() override { FItems.clear(); }
  // Copies the other collection item by item.
  void Assign(const TLPCollection<T>& other) {
    if (&other == this) return;
    Clear();
    for (int i = 0; i < other.Count(); ++i) Add()->Assign(*other.Items(i));
  }

 private:
  std::vector<std::unique_ptr<T>> FItems;
};
