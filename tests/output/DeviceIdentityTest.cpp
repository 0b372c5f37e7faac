// Devices as each provider publishes them: the stable name the device list keys them by and
// whether the provider marks them as the default device. The Windows providers' properties
// are fed as they publish them; on Windows their real endpoints are listed as well.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/DSDeviceMonitor.h"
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

#if defined(_WIN32)
// The system's own endpoints (under wine: one per sink of the sound server that wine's driver
// reaches) are keyed by their endpoint id strings, the same in a second listing; one is the
// default, and each opens as a renderer.
TEST(DeviceIdentityTest, WindowsEndpointsAreKeyedByTheirIdStrings) {
  auto wasapi = [](const TDSDeviceListing& listing) {
    std::vector<const TListedDevice*> found;
    for (const TListedDevice& d : listing.Devices())
      if (d.Provider == "wasapi") found.push_back(&d);
    return found;
  };
  const TDSDeviceListing first = DSListDevices("Audio/Sink");
  const auto endpoints = wasapi(first);
  if (endpoints.empty()) GTEST_SKIP() << "the system lists no sound endpoint";
  const std::regex id(R"(\{[0-9]\.[0-9]\.[0-9]\.[0-9]{8}\}\.\{[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}\})");
  std::set<std::string> names;
  int preferred = 0;
  for (const TListedDevice* d : endpoints) {
    SCOPED_TRACE(d->DisplayName);
    EXPECT_TRUE(std::regex_match(d->OwnName, id)) << d->OwnName;
    EXPECT_TRUE(names.insert(d->OwnName).second) << "listed twice: " << d->OwnName;
    preferred += d->Preferred ? 1 : 0;
    GstElement* renderer = DSCreateDeviceElement(d->Device, "renderer");
    ASSERT_NE(renderer, nullptr);
    gst_object_ref_sink(renderer);
    EXPECT_TRUE(DSRendererHasDevice(renderer));
    gst_element_set_state(renderer, GST_STATE_NULL);
    gst_object_unref(renderer);
  }
  EXPECT_EQ(preferred, 1);
  // The second listing is held while its devices are read (they live in it).
  const TDSDeviceListing second = DSListDevices("Audio/Sink");
  std::set<std::string> again;
  for (const TListedDevice* d : wasapi(second)) again.insert(d->OwnName);
  EXPECT_EQ(again, names);
}
#endif

}  // namespace
