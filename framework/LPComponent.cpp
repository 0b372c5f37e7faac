/*
 * Decides when ComponentReady runs. A component built inside a TLoadingScope takes FLoading from
 * the thread's depth and waits for Loaded; one built outside is made ready by AfterConstruction.
 */
#include "framework/LPComponent.h"

namespace {
// A count, not a flag, so closing an inner scope leaves the outer one in force.
thread_local int LoadingDepth = 0;
}

TLPComponent::TLoadingScope::TLoadingScope() { ++LoadingDepth; }
TLPComponent::TLoadingScope::~TLoadingScope() { --LoadingDepth; }

TLPComponent::TLPComponent(TObject* owner)
    : FOwner(owner), FLock(std::make_shared<TLPLock>()), FLoading(LoadingDepth > 0) {}

TLPComponent::~TLPComponent() = default;

void TLPComponent::AfterConstruction() {
  if (!FLoading) RunComponentReady();
}

void TLPComponent::Loaded() {
  FLoading = false;
  RunComponentReady();
}

void TLPComponent::RunComponentReady() {
  if (FReadyDone) return;
  // Set before the call, so a Loaded call from within ComponentReady does not run it again.
  FReadyDone = true;
  ComponentReady();
}

std::string TLPComponent::ThreadName(const std::string& suffix) const {
  return (FName.empty() ? ClassName() : FName) + suffix;
}

void TLPComponent::RegisterPinDependency(TOWPin* dependent, TOWPin* on) { FPinDependencies.emplace_back(dependent, on); }

int TLPCollectionItem::Index() const {
  if (!FCollection) return -1;
  for (int i = 0; i < FCollection->Count(); ++i)
    if (FCollection->ItemAt(i) == this) return i;
  return -1;
}

void TLPCollectionBase::ReadStored(const TStoredValue& value, const std::string& objectName) {
  const auto& items = value.AsCollection();
  Clear();
  for (const auto& props : items) {
    TLPCollectionItem* item = AddItem();
    // The second item of Filters is passed on as Filters[1].
    for (const auto& p : props) ApplyStoredProperty(*item, p, objectName + "[" + std::to_string(item->Index()) + "]");
  }
}
