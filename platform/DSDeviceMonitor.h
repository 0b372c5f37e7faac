// The sound devices of a class ("Audio/Sink", "Audio/Source") as the system's device
// providers list them, and the element that opens one of them.
#pragma once

#include <string>
#include <vector>

#include "platform/DSPlatform.h"

// One device as a provider of the system lists it.
struct TListedDevice {
  std::string Provider;     // "pulse", "pipewire", "alsa", ...
  std::string OwnName;      // its name within the provider; empty when it has none
  std::string DisplayName;  // the friendly name
  bool Preferred = false;   // marked as the system's default device
  GstDevice* Device = nullptr;
};

// One listing: holds a reference to each device it lists until it goes.
class TDSDeviceListing {
 public:
  TDSDeviceListing() = default;
  ~TDSDeviceListing();
  TDSDeviceListing(TDSDeviceListing&& other) noexcept : FDevices(std::move(other.FDevices)) {}
  TDSDeviceListing(const TDSDeviceListing&) = delete;
  TDSDeviceListing& operator=(const TDSDeviceListing&) = delete;
  const std::vector<TListedDevice>& Devices() const { return FDevices; }

 private:
  friend TDSDeviceListing DSListDevices(const char* deviceClass);
  std::vector<TListedDevice> FDevices;
};

// Asks every device provider of the class for its devices (empty when none answers).
TDSDeviceListing DSListDevices(const char* deviceClass);
// How many listings this process has made so far. A listing starts the system's device
// providers, which load their libraries and connect to their sound systems.
unsigned DSListingsMade();
// A new element (a floating reference) that plays to or records from the device; none
// when the device cannot make one.
GstElement* DSCreateDeviceElement(GstDevice* device, const char* name);
// A new element of the named kind (a floating reference); none when there is no such kind.
GstElement* DSCreateElement(const char* factory, const char* name);
// The rate (samples a second) the device plays at, as far as its provider says: a single
// rate in its formats (PipeWire, WASAPI), else its "audio.rate" property; 0 when it does
// not say (PulseAudio lists any rate and converts itself).
unsigned DSDeviceRate(GstDevice* device);
// Whether a renderer has a device to play on: it opens its device on the way to READY (the
// system's preferred output settles on a stand-in that plays nowhere when none opens). One
// without a device is left in NULL, so that the next try looks again.
bool DSRendererHasDevice(GstElement* renderer);
