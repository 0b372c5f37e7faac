/*
 * Keeps the audio output's device choice and its list of fallbacks. Each item stores a name with
 * the identifier found for it in a fresh device listing, so that playback can later look the
 * device up by identifier alone. The fallbacks come into play when the base class's ChooseDevice
 * finds nothing under its own name and calls ChooseAlternative, which tries them in list order.
 */
#include "output/ALDSOutputDevice.h"

#include <map>

#include "framework/SLExceptions.h"

void TDSAudioOutputDeviceItem::SetDeviceName(const std::string& name) {
  if (name == FDeviceName) return;
  if (name.empty()) {
    FDeviceName.clear();
    FDeviceIdentifier.clear();
    return;
  }
  TVLDSCapDeviceList list;
  list.FillCategory(CLSID_AudioRendererCategory);
  FDeviceIdentifier = list.IdentifierOfName(name);
  if (!FDeviceIdentifier.empty()) FDeviceName = name;
}

TDSAudioOutputDeviceItem* TDSAudioOutputDeviceItems::Add() {
  TVLDSCapDeviceList list;
  list.FillCategory(CLSID_AudioRendererCategory);
  std::map<std::string, int> uses;
  for (int i = 0; i < Count(); ++i) ++uses[Items(i)->DeviceIdentifier()];
  std::string least;
  int leastUses = 0;
  for (int i = 0; i < list.Count(); ++i) {
    const auto& d = list.Items(i);
    const int n = uses.count(d.Identifier) ? uses[d.Identifier] : 0;
    // The strict comparison keeps the earlier output on a tie: with outputs A, B and C used 1, 0
    // and 0 times, B is taken.
    if (least.empty() || n < leastUses) {
      least = d.UniqueName;
      leastUses = n;
    }
  }
  TDSAudioOutputDeviceItem* item = TLPCollection<TDSAudioOutputDeviceItem>::Add();
  item->SetDeviceName(least);
  return item;
}

void TDSAudioOutputDeviceItems::Assign(const TDSAudioOutputDeviceItems& other) {
  if (&other == this) return;
  Clear();
  // The base class's Add is called by name because this class's own Add would list the devices and
  // preset a name for each item, only for Assign to overwrite it.
  for (int i = 0; i < other.Count(); ++i) TLPCollection<TDSAudioOutputDeviceItem>::Add()->Assign(*other.Items(i));
}

TDSAudioOutputDevice::TDSAudioOutputDevice(TLPComponent* owner, std::function<void()> onChange)
    : TDSDevice(owner, std::move(onChange)) {
  DefineProperty("AlternativeDevices", [this](const TStoredValue& v) {
    FAlternativeDevices.ReadStored(v, "AlternativeDevices");
  });
}

void TDSAudioOutputDevice::Assign(const TLPPersistent& source) {
  TDSDevice::Assign(source);
  if (const auto* other = dynamic_cast<const TDSAudioOutputDevice*>(&source))
    if (other != this) FAlternativeDevices.Assign(other->FAlternativeDevices);
}

TDSMonikerPtr TDSAudioOutputDevice::ChooseAlternative(TVLDSCapDeviceList& list) {
  for (int i = 0; i < FAlternativeDevices.Count(); ++i) {
    // A list the caller has already filled is reused; while it is empty, each alternative causes a
    // new listing, so a device that has just appeared can still be found.
    if (list.Count() == 0) list.FillCategory(CLSID_AudioRendererCategory);
    if (auto m = list.MonikerOfIdentifier(FAlternativeDevices.Items(i)->DeviceIdentifier())) return m;
  }
  return {};
}
