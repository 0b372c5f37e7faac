#include "platform/DeviceIdentity.h"

#include <initializer_list>

namespace {
const std::string* Find(const TDeviceProperties& properties, const char* key) {
  const auto it = properties.find(key);
  return it == properties.end() || it->second.empty() ? nullptr : &it->second;
}
}  // namespace

std::string StableDeviceName(const std::string& provider, const std::string& internalName,
                             const TDeviceProperties& properties) {
  if (!internalName.empty()) return internalName;
  // Windows: the endpoint's id string, the same in every run ("{0.0.0.00000000}.{guid}").
  // wasapi2 publishes it as device.id, wasapi as device.strid.
  if (provider == "wasapi2")
    if (const std::string* id = Find(properties, "device.id")) return *id;
  if (provider == "wasapi")
    if (const std::string* id = Find(properties, "device.strid")) return *id;
  // node.name: a PipeWire node (its object.serial is given anew in every run).
  for (const char* key : {"node.name", "device.name", "api.alsa.path", "object.path", "device.strid", "device.id"})
    if (const std::string* name = Find(properties, key)) return *name;
  return {};
}

bool IsMarkedDefault(const TDeviceProperties& properties) {
  // PulseAudio and PipeWire say is-default; the Windows providers device.default.
  for (const char* key : {"is-default", "device.default"})
    if (const std::string* v = Find(properties, key); v && (*v == "true" || *v == "1")) return true;
  return false;
}
