// Which listed device is which: the rules that turn what a device provider publishes about
// a device (its properties, as text) into the device's own stable name and whether it is the
// system's default device. Kept apart from the listing so that they can be checked with the
// properties each provider publishes, on systems that do not have that provider.
#pragma once

#include <map>
#include <string>

// A device's properties as text; a true/false property reads "true" or "false".
using TDeviceProperties = std::map<std::string, std::string>;

// The device's name within its provider ("pulse", "pipewire", "wasapi2", "wasapi", "alsa",
// ...), stable across runs: the provider's own internal name where it gives one, else the
// property that provider keeps stable; empty when there is none.
std::string StableDeviceName(const std::string& provider, const std::string& internalName,
                             const TDeviceProperties& properties);

// Whether the provider marks the device as the system's default one.
bool IsMarkedDefault(const TDeviceProperties& properties);
