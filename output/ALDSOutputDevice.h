// The audio output's device choice: DeviceName ("Default", "None" or a listed output) and the
// AlternativeDevices tried, by identifier, when that device cannot be found.
#pragma once

#include "output/DSCaptureDevice.h"

class TDSAudioOutputDeviceItem : public TDSDeviceItem {
 public:
  explicit TDSAudioOutputDeviceItem(TLPCollectionBase* collection) : TDSDeviceItem(collection) {}
  std::string ClassName() const override { return "TDSAudioOutputDeviceItem"; }
  // Empty clears both names; a listed output sets both; an unknown name keeps the old name
  // and leaves the identifier empty. No callback.
  void SetDeviceName(const std::string& name) override;
};

class TDSAudioOutputDeviceItems : public TLPCollection<TDSAudioOutputDeviceItem> {
 public:
  // A new item is preset to the output used least often by the existing items (the first such
  // in listing order; counted by identifier), or to an empty name when there is no output.
  TDSAudioOutputDeviceItem* Add();
  TLPCollectionItem* AddItem() override { return Add(); }
  // Copies the items as they are (no preset).
  void Assign(const TDSAudioOutputDeviceItems& other);
};

class TDSAudioOutputDevice : public TDSDevice {
 public:
  TDSAudioOutputDevice(TLPComponent* owner, std::function<void()> onChange);
  std::string ClassName() const override { return "TDSAudioOutputDevice"; }
  TGUID Category() const override { return CLSID_AudioRendererCategory; }

  TDSAudioOutputDeviceItems& AlternativeDevices() { return FAlternativeDevices; }
  const TDSAudioOutputDeviceItems& AlternativeDevices() const { return FAlternativeDevices; }
  void SetAlternativeDevices(const TDSAudioOutputDeviceItems& items) { FAlternativeDevices.Assign(items); }
  void Assign(const TLPPersistent& source) override;

 protected:
  TDSMonikerPtr ChooseAlternative(TVLDSCapDeviceList& list) override;

 private:
  TDSAudioOutputDeviceItems FAlternativeDevices;
};
