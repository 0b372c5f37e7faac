// Devices of a category (audio outputs, audio inputs) as the system lists them: unique names,
// stable identifiers, and the device property that names one of them.
//
// A device is found over the system's device providers (platform/DSDeviceMonitor). Its identifier is
// "@device:<provider>:<device name>" (e.g. "@device:pulse:alsa_output.pci-0000_00_1b.0.analog-stereo"),
// stable across runs; its friendly name is the provider's display name, which need not be
// unique, so repeated names get " (2)", " (3)", ... in listing order.
//
// On PipeWire one sink is listed by two providers: the PulseAudio one (through
// pipewire-pulse) and the PipeWire one, both under the sink's own name (the node name; the
// node's serial number changes from run to run). Such a sink is one entry: identified as
// "@device:pulse:<name>" when the PulseAudio provider lists it, otherwise as
// "@device:pipewire:<name>", and found under either form, so a stored identifier keeps
// finding its sink when a provider comes or goes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/HResult.h"
#include "framework/LPComponent.h"
#include "framework/SLText.h"
#include "framework/TGUID.h"
#include "platform/DSDeviceMonitor.h"

// {E0F158E1-CB04-11D0-BD4E-00A0C911CE86}
constexpr TGUID CLSID_AudioRendererCategory{0xE0F158E1, 0xCB04, 0x11D0, {0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
// {33D9A762-90C8-11D0-BD43-00A0C911CE86}
constexpr TGUID CLSID_AudioInputDeviceCategory{0x33D9A762, 0x90C8, 0x11D0, {0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

// The display name that stands for the system's preferred device of a category.
std::string PreferredDeviceDisplayName(const TGUID& category);

// Names one device and opens it as an element: a listed device, or the system's preferred one.
class TDSDeviceMoniker {
 public:
  // A listed device (takes a reference of device).
  TDSDeviceMoniker(GstDevice* device, std::string displayName, std::string friendlyName);
  // The preferred device of a category; friendlyName is that of the device the system prefers
  // now, or empty when it is not known.
  TDSDeviceMoniker(const TGUID& category, std::string friendlyName);
  ~TDSDeviceMoniker();
  TDSDeviceMoniker(const TDSDeviceMoniker&) = delete;
  TDSDeviceMoniker& operator=(const TDSDeviceMoniker&) = delete;

  const std::string& DisplayName() const { return FDisplayName; }
  const std::string& FriendlyName() const { return FFriendlyName; }
  bool IsPreferred() const { return FDevice == nullptr; }
  GstDevice* Device() const { return FDevice; }
  // Creates the device's element (a floating reference) named `name`; E_FAIL when it cannot.
  HRESULT BindToObject(GstElement** element, const char* name = nullptr) const;

 private:
  GstDevice* FDevice = nullptr;
  TGUID FCategory;
  std::string FDisplayName;
  std::string FFriendlyName;
};
using TDSMonikerPtr = std::shared_ptr<TDSDeviceMoniker>;

struct TMLDSCapDeviceInfo {
  std::string Identifier;
  // Other identifiers the same device is found under (the sink under another provider).
  std::vector<std::string> OtherIdentifiers;
  std::string RawName;
  std::string TrimmedName;
  std::string UniqueName;
  TDSMonikerPtr Moniker;
  TGUID MonikerClassID;
  TGUID FilterClassID;
  int DeviceKind = 0;
};

// 4 for "PNP", 3 for "CM", 2 for "KS", 1 for "DMO" between the first and second ':' of an
// identifier (any case); 0 otherwise.
int DeviceKindOf(const std::string& identifier);

class TVLDSCapDeviceList {
 public:
  // Clears the list and lists the category's devices (an unknown category or a failing
  // listing leaves it empty).
  void FillCategory(const TGUID& category);
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  const TMLDSCapDeviceInfo& Items(int i) const { return *FItems.at(i); }

  TDSMonikerPtr MonikerOfIdentifier(const std::string& identifier) const;
  TDSMonikerPtr MonikerOfName(const std::string& uniqueName) const;
  std::string IdentifierOfName(const std::string& uniqueName) const;
  std::string NameOfIdentifier(const std::string& identifier) const;
  // 1 + the number of entries with this trimmed name.
  int NameUseCount(const std::string& trimmedName) const;
  // The unique name of the device the system prefers now; empty when none is marked.
  const std::string& PreferredName() const { return FPreferredName; }

  // Appends the devices of one listing, one entry per device (a sink that two providers list
  // is one entry), in identifier order (used by FillCategory).
  void AddListedDevices(const std::vector<TListedDevice>& listed);
  // Appends one device as listed.
  void AddDevice(GstDevice* device, const std::string& identifier, const std::string& rawName, bool preferred,
                 std::vector<std::string> otherIdentifiers = {});

 private:
  const TMLDSCapDeviceInfo* FindIdentifier(const std::string& identifier) const;
  const TMLDSCapDeviceInfo* FindName(const std::string& uniqueName) const;

  std::vector<std::unique_ptr<TMLDSCapDeviceInfo>> FItems;
  std::string FPreferredName;
};

// The generic device property of a component: "Default" (the system's preferred device),
// "None", or one listed device by unique name and identifier.
class TDSDevice : public TLPPersistent {
 public:
  TDSDevice(TLPComponent* owner, std::function<void()> onChange);
  std::string ClassName() const override { return "TDSDevice"; }

  std::string DeviceName() const;
  virtual void SetDeviceName(const std::string& name);
  std::string DeviceIdentifier() const;
  // The friendly name of the chosen device; for the preferred device, that of the device the
  // system marks as its default, listed when first asked for after the choice ("" when none
  // is marked).
  std::string ChosenFriendlyName() const;
  std::string ChosenDisplayName() const;

  virtual TGUID Category() const = 0;
  // The stored "Data" pair (identifier, name): restores both without lookup and without callback.
  virtual void ReadData(const std::pair<std::string, std::string>& data);
  // Whether "Data" is stored (DeviceName is not "Default") and its value.
  virtual bool WriteData(std::pair<std::string, std::string>& data) const;
  // The category's unique names.
  virtual void ListDeviceNames(std::vector<std::string>& names);
  // mode 0: unique names, 1: identifiers, 2: "name - identifier". Returns 1.
  virtual int ListDevices(std::vector<std::string>& list, int mode);

  // The device to open (none when nothing fits); records its friendly and display names.
  // "Default" lists no devices: it opens whatever the system plays on by default.
  TDSMonikerPtr ChooseDevice();
  void ClearChosenDevice();
  // The rate the device plays at (for "Default", the device the system marks as its
  // default), as far as its provider says; 0 when it does not say. Lists the devices.
  unsigned DeviceRate();

  void Assign(const TLPPersistent& source) override;
  void SetOnChange(std::function<void()> onChange) { FOnChange = std::move(onChange); }

 protected:
  // Tried when neither the identifier nor the name gave a device.
  virtual TDSMonikerPtr ChooseAlternative(TVLDSCapDeviceList&) { return {}; }
  void Changed() {
    if (FOnChange) FOnChange();
  }

  std::string FDeviceName = "Default";
  std::string FDeviceIdentifier;
  mutable std::string FChosenFriendlyName;
  std::string FChosenDisplayName;
  // The preferred device was chosen and its friendly name not yet looked up.
  mutable bool FPreferredFriendlyPending = false;
  std::function<void()> FOnChange;
};

// One alternative device of a collection.
class TDSDeviceItem : public TLPCollectionItem {
 public:
  explicit TDSDeviceItem(TLPCollectionBase* collection);
  const std::string& DeviceName() const { return FDeviceName; }
  virtual void SetDeviceName(const std::string& name) = 0;
  const std::string& DeviceIdentifier() const { return FDeviceIdentifier; }
  // Shown as its device name.
  const std::string& DisplayName() const { return FDeviceName; }

  virtual void ReadData(const std::pair<std::string, std::string>& data);
  // Whether "Data" is stored (the identifier is not empty) and its value.
  virtual bool WriteData(std::pair<std::string, std::string>& data) const;
  void Assign(const TLPCollectionItem& source) override;

 protected:
  std::string FDeviceName;
  std::string FDeviceIdentifier;
};
