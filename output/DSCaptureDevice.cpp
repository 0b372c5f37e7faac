/*
 * Turns the platform's device listings into uniquely named entries, and keeps a chosen name and
 * identifier that are resolved to a moniker only on demand. A listing passes through FillCategory
 * and AddListedDevices, which merges and sorts it, to AddDevice, which names each entry and wraps
 * its device in a moniker. The device property holds no list: every lookup fills a fresh one, so a
 * choice is matched against the devices present at that moment. Its name, identifier and last
 * chosen names are read and written under the component's lock. BindToObject finally makes the
 * GStreamer element from the moniker.
 */
#include "output/DSCaptureDevice.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>

#include "framework/SLExceptions.h"
#include "framework/SLText.h"

namespace {
// The stored "Data" of a device: a two-string data value, or a list of two strings.
std::pair<std::string, std::string> StoredPair(const TStoredValue& v) {
  if (v.Kind != TStoredValue::TKind::List) return v.AsData();
  auto l = v.AsStringList();
  // Both stored forms carry the identifier first and the name second, the order in which ReadData
  // takes them; a list of any other length throws.
  if (l.size() != 2) throw ESLException("Data needs two strings");
  return {l[0], l[1]};
}

// Null marks a category that cannot be listed; FillCategory then leaves its list empty.
const char* DeviceClassOf(const TGUID& category) {
  if (category == CLSID_AudioRendererCategory) return "Audio/Sink";
  if (category == CLSID_AudioInputDeviceCategory) return "Audio/Source";
  return nullptr;
}

// The PulseAudio and PipeWire providers list the sinks of one sound server under the same
// names (pipewire-pulse shows each PipeWire node under its node name).
bool IsSoundServerProvider(const std::string& provider) { return provider == "pulse" || provider == "pipewire"; }

}  // namespace

std::string PreferredDeviceDisplayName(const TGUID& category) { return "@device:*:" + category.ToString(); }

// Reads the text between the first two colons: "@device:pnp:x" gives "pnp" and so 4. Identifiers
// built in AddListedDevices have the provider there, so "@device:pulse:x" gives 0, as does text
// with fewer than two colons.
int DeviceKindOf(const std::string& identifier) {
  const size_t first = identifier.find(':');
  if (first == std::string::npos) return 0;
  const size_t second = identifier.find(':', first + 1);
  if (second == std::string::npos) return 0;
  const std::string kind = LowerCase(identifier.substr(first + 1, second - first - 1));
  if (kind == "pnp") return 4;
  if (kind == "cm") return 3;
  if (kind == "ks") return 2;
  if (kind == "dmo") return 1;
  return 0;
}

// ---- moniker ----

TDSDeviceMoniker::TDSDeviceMoniker(GstDevice* device, std::string displayName, std::string friendlyName)
    : FDevice(device ? static_cast<GstDevice*>(DSObjectRef(device)) : nullptr),
      FDisplayName(std::move(displayName)),
      FFriendlyName(std::move(friendlyName)) {}

// The preferred device of a category: it refers to no listed device, so BindToObject goes by the
// category and lets an auto element pick the device.
TDSDeviceMoniker::TDSDeviceMoniker(const TGUID& category, std::string friendlyName)
    : FCategory(category), FDisplayName(PreferredDeviceDisplayName(category)), FFriendlyName(std::move(friendlyName)) {}

// Gives back the reference that the constructor took. That reference keeps the device alive after
// the listing it came from is gone.
TDSDeviceMoniker::~TDSDeviceMoniker() {
  if (FDevice) DSObjectUnref(FDevice);
}

HRESULT TDSDeviceMoniker::BindToObject(GstElement** element, const char* name) const {
  // The result is nulled before anything is tried, so a caller sees null whenever this fails, also
  // for a category with neither a device nor an auto element.
  if (!element) return E_POINTER;
  *element = nullptr;
  if (FDevice) {
    *element = DSCreateDeviceElement(FDevice, name);
  } else if (FCategory == CLSID_AudioRendererCategory) {
    *element = DSCreateElement("autoaudiosink", name);
  } else if (FCategory == CLSID_AudioInputDeviceCategory) {
    *element = DSCreateElement("autoaudiosrc", name);
  }
  return *element ? S_OK : E_FAIL;
}

// ---- list ----

void TVLDSCapDeviceList::AddDevice(GstDevice* device, const std::string& identifier, const std::string& rawName,
                                   bool preferred, std::vector<std::string> otherIdentifiers) {
  auto info = std::make_unique<TMLDSCapDeviceInfo>();
  info->RawName = rawName;
  info->TrimmedName = TrimBlanks(rawName);
  // A device with a blank name is left out, since entries are chosen by name.
  if (info->TrimmedName.empty()) return;
  // Must be counted before the entry is added. The count starts at 1, so the first "Speakers"
  // gives 1 and keeps its plain name, while the second gives 2 and becomes "Speakers (2)".
  const int n = NameUseCount(info->TrimmedName);
  info->UniqueName = info->TrimmedName;
  if (n > 1) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " (%d)", n);
    info->UniqueName += suffix;
  }
  info->Identifier = identifier;
  info->OtherIdentifiers = std::move(otherIdentifiers);
  // The moniker gets the untrimmed name without a suffix, so the friendly name of a chosen device
  // can differ from its UniqueName.
  info->Moniker = std::make_shared<TDSDeviceMoniker>(device, identifier, rawName);
  info->DeviceKind = DeviceKindOf(identifier);
  // The first preferred entry wins. The unique name is kept, not the raw one, because
  // MonikerOfName and IdentifierOfName search by it.
  if (preferred && FPreferredName.empty()) FPreferredName = info->UniqueName;
  FItems.push_back(std::move(info));
}

void TVLDSCapDeviceList::FillCategory(const TGUID& category) {
  Clear();
  FPreferredName.clear();
  const char* cls = DeviceClassOf(category);
  if (!cls) return;
  // The platform asks every device provider of the class (platform/DSDeviceMonitor).
  const TDSDeviceListing listing = DSListDevices(cls);
  // The listing has to stay alive through this call, since the entries built there point into it.
  AddListedDevices(listing.Devices());
}

void TVLDSCapDeviceList::AddListedDevices(const std::vector<TListedDevice>& listed) {
  // One entry per device: a sound server's sink listed by both its providers becomes one,
  // opened through the PulseAudio provider (the way that "Default" goes as well).
  struct TEntry {
    std::string Identifier;
    std::vector<std::string> OtherIdentifiers;
    const TListedDevice* Shown;
    // The system's default device, as marked by whichever provider lists it (the PipeWire
    // provider marks none).
    bool Preferred;
  };
  std::vector<TEntry> entries;
  // Holds indexes rather than pointers, because entries may move as the vector grows.
  std::map<std::string, size_t> serverSinks;  // sink name -> index in entries
  for (const TListedDevice& d : listed) {
    // Without a name of its own a device is known by its display name, and never merged.
    const std::string own = d.OwnName.empty() ? d.DisplayName : d.OwnName;
    TEntry e{"@device:" + d.Provider + ":" + own, {}, &d, d.Preferred};
    if (d.OwnName.empty() || !IsSoundServerProvider(d.Provider)) {
      entries.push_back(std::move(e));
      continue;
    }
    auto [it, added] = serverSinks.emplace(own, entries.size());
    if (added) {
      // The name under the other provider is recorded even if that provider never lists the sink,
      // so a choice stored as "@device:pipewire:x" is still found when only "@device:pulse:x" is
      // listed.
      e.OtherIdentifiers = {d.Provider == "pulse" ? "@device:pipewire:" + own : "@device:pulse:" + own};
      entries.push_back(std::move(e));
      continue;
    }
    TEntry& kept = entries[it->second];
    kept.Preferred = kept.Preferred || d.Preferred;
    // When PipeWire was listed first, the kept entry has "@device:pipewire:x" as its identifier
    // and "@device:pulse:x" as the other; the swap exchanges them and the PulseAudio device is
    // shown. In the opposite order the entry is already right.
    if (d.Provider == "pulse" && kept.Shown->Provider != "pulse") {
      std::swap(kept.Identifier, kept.OtherIdentifiers.front());
      kept.Shown = &d;
    }
  }
  // The providers list devices in no fixed order; taking them by identifier gives repeated
  // friendly names the same " (n)" in every run.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TEntry& a, const TEntry& b) { return a.Identifier < b.Identifier; });
  for (auto& e : entries)
    AddDevice(e.Shown->Device, e.Identifier, e.Shown->DisplayName, e.Preferred, std::move(e.OtherIdentifiers));
}

// Matches an entry's main identifier or one of its others, with case respected. The result belongs
// to the list and is valid only while the list keeps that entry.
const TMLDSCapDeviceInfo* TVLDSCapDeviceList::FindIdentifier(const std::string& identifier) const {
  for (const auto& i : FItems) {
    if (i->Identifier == identifier) return i.get();
    for (const auto& other : i->OtherIdentifiers)
      if (other == identifier) return i.get();
  }
  return nullptr;
}

const TMLDSCapDeviceInfo* TVLDSCapDeviceList::FindName(const std::string& uniqueName) const {
  for (const auto& i : FItems)
    if (i->UniqueName == uniqueName) return i.get();
  return nullptr;
}

TDSMonikerPtr TVLDSCapDeviceList::MonikerOfIdentifier(const std::string& identifier) const {
  const auto* i = FindIdentifier(identifier);
  return i ? i->Moniker : TDSMonikerPtr();
}

TDSMonikerPtr TVLDSCapDeviceList::MonikerOfName(const std::string& uniqueName) const {
  const auto* i = FindName(uniqueName);
  return i ? i->Moniker : TDSMonikerPtr();
}

std::string TVLDSCapDeviceList::IdentifierOfName(const std::string& uniqueName) const {
  const auto* i = FindName(uniqueName);
  return i ? i->Identifier : std::string();
}

std::string TVLDSCapDeviceList::NameOfIdentifier(const std::string& identifier) const {
  const auto* i = FindIdentifier(identifier);
  return i ? i->UniqueName : std::string();
}

int TVLDSCapDeviceList::NameUseCount(const std::string& trimmedName) const {
  int n = 1;
  for (const auto& i : FItems)
    if (i->TrimmedName == trimmedName) ++n;
  return n;
}

// ---- device property ----

TDSDevice::TDSDevice(TLPComponent* owner, std::function<void()> onChange)
    : TLPPersistent(owner), FOnChange(std::move(onChange)) {
  DefineProperty("DeviceName", [this](const TStoredValue& v) { SetDeviceName(v.AsString()); });
  // "Data" restores the pair without looking it up, so a choice survives while its device is
  // absent; "DeviceName" goes through the lookup in SetDeviceName.
  DefineProperty("Data", [this](const TStoredValue& v) { ReadData(StoredPair(v)); });
}

std::string TDSDevice::DeviceName() const {
  auto h = Lock().WriteLock();
  return FDeviceName;
}
std::string TDSDevice::DeviceIdentifier() const {
  auto h = Lock().WriteLock();
  return FDeviceIdentifier;
}
std::string TDSDevice::ChosenFriendlyName() const {
  auto h = Lock().WriteLock();
  if (FPreferredFriendlyPending) {
    // Cleared before the lookup, so devices are listed at most once per ChooseDevice. If none is
    // marked as preferred, the name stays as ChooseDevice left it.
    FPreferredFriendlyPending = false;
    TVLDSCapDeviceList current;
    current.FillCategory(Category());
    for (int i = 0; i < current.Count(); ++i)
      if (current.Items(i).UniqueName == current.PreferredName()) FChosenFriendlyName = current.Items(i).RawName;
  }
  return FChosenFriendlyName;
}
std::string TDSDevice::ChosenDisplayName() const {
  auto h = Lock().WriteLock();
  return FChosenDisplayName;
}

void TDSDevice::SetDeviceName(const std::string& name) {
  // The setter goes on even when a stop is pending on the lock.
  auto h = Lock().WriteLock();
  if (name == FDeviceName) return;
  // An empty name and "none" in any case both become "None" with no identifier, and this path does
  // not call Changed.
  std::string text = SameTextIgnoringCase(name, "NONE") ? std::string() : name;
  if (text.empty()) {
    FDeviceName = "None";
    FDeviceIdentifier.clear();
    return;
  }
  if (SameTextIgnoringCase(text, "DEFAULT")) {
    FDeviceIdentifier.clear();
    // The caller's spelling is kept, which is why later tests for "DEFAULT" ignore case.
    FDeviceName = text;
    Changed();
    return;
  }
  TVLDSCapDeviceList list;
  list.FillCategory(Category());
  FDeviceIdentifier = list.IdentifierOfName(text);
  // A name that is not listed falls back to "None", and Changed is still called.
  FDeviceName = FDeviceIdentifier.empty() ? std::string("None") : text;
  Changed();
}

void TDSDevice::ReadData(const std::pair<std::string, std::string>& data) {
  auto h = Lock().WriteLock();
  // If the lock is not granted, the old pair stays whole.
  if (!h) return;
  FDeviceIdentifier = data.first;
  FDeviceName = data.second;
}

bool TDSDevice::WriteData(std::pair<std::string, std::string>& data) const {
  auto h = Lock().WriteLock();
  // False means there is no pair to store, and data is left untouched; Assign relies on this to
  // copy the default choice by name alone.
  if (SameTextIgnoringCase(FDeviceName, "DEFAULT")) return false;
  data = {FDeviceIdentifier, FDeviceName};
  return true;
}

void TDSDevice::ListDeviceNames(std::vector<std::string>& names) {
  TVLDSCapDeviceList list;
  list.FillCategory(Category());
  names.clear();
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.Items(i).UniqueName);
}

// Mode 1 gives identifiers, mode 2 gives "Speakers - @device:pulse:x", and other values give the
// unique names.
int TDSDevice::ListDevices(std::vector<std::string>& out, int mode) {
  TVLDSCapDeviceList list;
  list.FillCategory(Category());
  out.clear();
  for (int i = 0; i < list.Count(); ++i) {
    const auto& d = list.Items(i);
    if (mode == 1)
      out.push_back(d.Identifier);
    else if (mode == 2)
      out.push_back(d.UniqueName + " - " + d.Identifier);
    else
      out.push_back(d.UniqueName);
  }
  return 1;
}

TDSMonikerPtr TDSDevice::ChooseDevice() {
  auto h = Lock().WriteLock();
  TVLDSCapDeviceList list;
  TDSMonikerPtr moniker;
  if (!SameTextIgnoringCase(FDeviceName, "DEFAULT")) {
    list.FillCategory(Category());
    // The identifier goes first because the " (n)" in a name depends on which other devices are
    // present. The name is the fallback for a device whose identifier has changed.
    moniker = list.MonikerOfIdentifier(FDeviceIdentifier);
    if (!moniker) moniker = list.MonikerOfName(FDeviceName);
  } else {
    // The preferred device: what the system opens by default. Nothing is listed for it, so
    // that playing on it starts no device provider; the friendly name of the device that the
    // system marks as its default is looked up when it is asked for.
    moniker = std::make_shared<TDSDeviceMoniker>(Category(), std::string());
  }
  if (!moniker) moniker = ChooseAlternative(list);
  // When nothing is found, the names of the last chosen device remain until ClearChosenDevice.
  if (moniker) {
    FChosenFriendlyName = moniker->FriendlyName();
    FChosenDisplayName = moniker->DisplayName();
    FPreferredFriendlyPending = moniker->IsPreferred();
  }
  return moniker;
}

unsigned TDSDevice::DeviceRate() {
  auto h = Lock().WriteLock();
  TVLDSCapDeviceList list;
  list.FillCategory(Category());
  TDSMonikerPtr moniker;
  if (SameTextIgnoringCase(FDeviceName, "DEFAULT")) {
    // The default has to be listed here, unlike in ChooseDevice, because a preferred moniker has
    // no device to ask for its rate. With no entry marked as preferred the result is 0.
    moniker = list.MonikerOfName(list.PreferredName());
  } else {
    moniker = list.MonikerOfIdentifier(FDeviceIdentifier);
    if (!moniker) moniker = list.MonikerOfName(FDeviceName);
  }
  return moniker && moniker->Device() ? DSDeviceRate(moniker->Device()) : 0;
}

void TDSDevice::ClearChosenDevice() {
  auto h = Lock().WriteLock();
  FChosenFriendlyName.clear();
  FChosenDisplayName.clear();
  // Without this, the next ChosenFriendlyName would list the devices and fill the name again.
  FPreferredFriendlyPending = false;
}

// Copies the choice only: the names of the last chosen device are not taken over, and Changed is
// not called.
void TDSDevice::Assign(const TLPPersistent& source) {
  const auto* other = dynamic_cast<const TDSDevice*>(&source);
  if (!other || other == this) return;
  std::pair<std::string, std::string> data;
  if (other->WriteData(data)) {
    ReadData(data);
  } else {
    auto h = Lock().WriteLock();
    FDeviceName = other->DeviceName();
    FDeviceIdentifier.clear();
  }
}

// ---- alternative ----

TDSDeviceItem::TDSDeviceItem(TLPCollectionBase* collection) : TLPCollectionItem(collection) {
  DefineProperty("DeviceName", [this](const TStoredValue& v) { SetDeviceName(v.AsString()); });
  DefineProperty("Data", [this](const TStoredValue& v) { ReadData(StoredPair(v)); });
}

void TDSDeviceItem::ReadData(const std::pair<std::string, std::string>& data) {
  FDeviceIdentifier = data.first;
  FDeviceName = data.second;
}

bool TDSDeviceItem::WriteData(std::pair<std::string, std::string>& data) const {
  // Without an identifier there is nothing to store, even if the item has a name.
  if (FDeviceIdentifier.empty()) return false;
  data = {FDeviceIdentifier, FDeviceName};
  return true;
}

void TDSDeviceItem::Assign(const TLPCollectionItem& source) {
  // A source of another type leaves the item as it was.
  if (const auto* other = dynamic_cast<const TDSDeviceItem*>(&source)) {
    FDeviceName = other->FDeviceName;
    FDeviceIdentifier = other->FDeviceIdentifier;
  }
}
