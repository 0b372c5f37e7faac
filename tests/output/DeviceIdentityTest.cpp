// Devices as each provider publishes them: the stable name the device list keys them by and
// whether the provider marks them as the default device. The Windows providers' properties
// are fed as they publish them, since those providers do not exist here.
#include <gtest/gtest.h>

#include "platform/DeviceIdentity.h"

namespace {

struct TCase {
  const char* what;
  std::string provider;
  std::string internalName;
  TDeviceProperties properties;
  std::string stableName;
  bool isDefault;
};

const TCase kCases[] = {
    {"PulseAudio sink", "pulse", "alsa_output.pci-0000_00_1b.0.analog-stereo",
     {{"device.api", "alsa"}, {"is-default", "true"}, {"device.description", "Built-in Audio"}},
     "alsa_output.pci-0000_00_1b.0.analog-stereo", true},
    {"PipeWire node: its name, never its serial", "pipewire", "",
     {{"object.serial", "57"}, {"node.name", "bandstop_null_a"}, {"node.description", "BandstopNull"},
      {"is-default", "false"}},
     "bandstop_null_a", false},
    {"wasapi2 endpoint", "wasapi2", "",
     {{"device.api", "wasapi2"},
      {"device.id", "{0.0.0.00000000}.{6c1f4a6e-7e52-4b9c-9d3f-2a0e5c8b1d11}"},
      {"device.default", "true"},
      {"wasapi2.device.description", "Speakers (Realtek(R) Audio)"},
      {"device.name", "Speakers"}},
     "{0.0.0.00000000}.{6c1f4a6e-7e52-4b9c-9d3f-2a0e5c8b1d11}", true},
    {"wasapi endpoint", "wasapi", "",
     {{"device.api", "wasapi"},
      {"device.strid", "{0.0.0.00000000}.{0b9e1c55-3f0a-4e2d-8a61-77c2d0e4a9f3}"},
      {"device.default", "false"},
      {"wasapi.device.description", "Headphones (USB Audio)"},
      {"device.name", "Headphones"}},
     "{0.0.0.00000000}.{0b9e1c55-3f0a-4e2d-8a61-77c2d0e4a9f3}", false},
    {"ALSA device", "alsa", "", {{"device.api", "alsa"}, {"api.alsa.path", "hw:0,0"}}, "hw:0,0", false},
    {"nothing stable published", "osxaudio", "", {{"device.class", "sound"}, {"is-default", "no"}}, "", false},
};

TEST(DeviceIdentityTest, EachProvidersDeviceHasItsStableNameAndDefaultMark) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StableDeviceName(c.provider, c.internalName, c.properties), c.stableName);
    EXPECT_EQ(IsMarkedDefault(c.properties), c.isDefault);
  }
}

}  // namespace
