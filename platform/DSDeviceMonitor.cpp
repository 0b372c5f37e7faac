#include "platform/DSDeviceMonitor.h"

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <set>

#include "framework/SLText.h"
#include "platform/DeviceIdentity.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <mmdeviceapi.h>
#endif

namespace {

std::atomic<unsigned> ListingsMade{0};

// "pulse" for a GstPulseDevice, "alsa" for a GstAlsaDevice, ...
std::string ProviderOf(GstDevice* device) {
  std::string type = G_OBJECT_TYPE_NAME(device);
  if (type.rfind("Gst", 0) == 0) type = type.substr(3);
  if (type.size() > 6 && type.compare(type.size() - 6, 6, "Device") == 0) type = type.substr(0, type.size() - 6);
  return LowerCase(type);
}

std::string StringProperty(GstDevice* device, const char* name) {
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(device), name)) return {};
  GParamSpec* pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(device), name);
  if (pspec->value_type != G_TYPE_STRING) return {};
  gchar* v = nullptr;
  g_object_get(device, name, &v, nullptr);
  std::string r = v ? v : "";
  g_free(v);
  return r;
}

// What the provider publishes about the device, as text (true/false as "true"/"false").
TDeviceProperties PropertiesOf(GstDevice* device) {
  TDeviceProperties properties;
  GstStructure* props = gst_device_get_properties(device);
  if (!props) return properties;
  gst_structure_foreach(
      props,
      [](GQuark field, const GValue* value, gpointer user) -> gboolean {
        auto& out = *static_cast<TDeviceProperties*>(user);
        if (G_VALUE_HOLDS_STRING(value)) {
          if (const gchar* text = g_value_get_string(value)) out[g_quark_to_string(field)] = text;
        } else if (G_VALUE_HOLDS_BOOLEAN(value)) {
          out[g_quark_to_string(field)] = g_value_get_boolean(value) ? "true" : "false";
        } else if (gchar* text = gst_value_serialize(value)) {
          out[g_quark_to_string(field)] = text;
          g_free(text);
        }
        return TRUE;
      },
      &properties);
  gst_structure_free(props);
  return properties;
}

#if defined(_WIN32)
// The id string of the system's default endpoint for the class ("Audio/Sink": rendering,
// "Audio/Source": capture), the one its endpoints are keyed by; empty when there is none.
// GStreamer's wasapi provider lists the endpoints without saying which is the default.
std::string DefaultEndpointId(const char* cls) {
  const std::string c = cls;
  if (c != "Audio/Sink" && c != "Audio/Source") return {};
  // COM on this thread for the call: a thread that has it already (in either model) keeps it.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::string id;
  IMMDeviceEnumerator* enumerator = nullptr;
  if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                 reinterpret_cast<void**>(&enumerator)))) {
    IMMDevice* endpoint = nullptr;
    if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(c == "Audio/Sink" ? eRender : eCapture, eConsole, &endpoint))) {
      LPWSTR wide = nullptr;
      if (SUCCEEDED(endpoint->GetId(&wide)) && wide) {
        if (gchar* text = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(wide), -1, nullptr, nullptr, nullptr)) {
          id = text;
          g_free(text);
        }
        CoTaskMemFree(wide);
      }
      endpoint->Release();
    }
    enumerator->Release();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return id;
}
#endif
}  // namespace

TDSDeviceListing::~TDSDeviceListing() {
  for (const TListedDevice& d : FDevices) gst_object_unref(d.Device);
}

TDSDeviceListing DSListDevices(const char* cls) {
  DSPlatformInitialize();
  TDSDeviceListing listing;
  std::vector<TListedDevice>& listed = listing.FDevices;
  // The devices are asked of GStreamer's device providers one by one, as a device monitor
  // would ask them, but GStreamer's PipeWire provider is never started and stopped: in
  // PipeWire 0.3.65 its stop can free memory twice (a monitor started and stopped 100 times
  // against a PipeWire server did so in every run). It is only asked for a one-off listing,
  // and only when the PulseAudio provider lists no device: pipewire-pulse shows it every
  // PipeWire device already.
  struct TProvider {
    std::string Name;
    GstDeviceProviderFactory* Factory;
    GstDeviceProvider* Provider;
    bool Started;
  };
  const std::string pipewireProvider = "pipewiredeviceprovider";
  std::vector<TProvider> providers;
  GList* factories = gst_device_provider_factory_list_get_device_providers(GST_RANK_MARGINAL);
  for (GList* f = factories; f; f = f->next) {
    auto* factory = GST_DEVICE_PROVIDER_FACTORY(f->data);
    const std::string name = GST_OBJECT_NAME(factory);
    if (!gst_device_provider_factory_has_classes(factory, cls)) continue;
    if (std::any_of(providers.begin(), providers.end(), [&](const TProvider& p) { return p.Name == name; })) continue;
    // The PipeWire provider is made only for its one-off listing: making it loads the PipeWire
    // libraries, which a listing that the PulseAudio provider answers never needs.
    if (name == pipewireProvider) {
      providers.push_back({name, GST_DEVICE_PROVIDER_FACTORY(gst_object_ref(factory)), nullptr, false});
      continue;
    }
    if (GstDeviceProvider* provider = gst_device_provider_factory_get(factory))
      providers.push_back({name, nullptr, provider, false});
  }
  gst_plugin_feature_list_free(factories);

  std::set<std::string> hidden;  // providers whose devices another one shows (as a monitor hides them)
  for (TProvider& p : providers) {
    if (p.Name == pipewireProvider) continue;
    p.Started = gst_device_provider_start(p.Provider);
    if (!p.Started) continue;
    gchar** names = gst_device_provider_get_hidden_providers(p.Provider);
    for (gchar** n = names; n && *n; ++n) hidden.insert(*n);
    g_strfreev(names);
  }
  bool fromPulse = false;
  auto take = [&](GstDeviceProvider* provider) {
    GList* devices = gst_device_provider_get_devices(provider);
    for (GList* l = devices; l; l = l->next) {
      GstDevice* device = GST_DEVICE(l->data);
      if (!gst_device_has_classes(device, cls)) continue;
      gchar* display = gst_device_get_display_name(device);
      const std::string provider = ProviderOf(device);
      const TDeviceProperties properties = PropertiesOf(device);
      listed.push_back({provider, StableDeviceName(provider, StringProperty(device, "internal-name"), properties),
                        display ? display : "", IsMarkedDefault(properties), GST_DEVICE(gst_object_ref(device))});
      g_free(display);
      fromPulse = fromPulse || listed.back().Provider == "pulse";
    }
    g_list_free_full(devices, gst_object_unref);
  };
  for (const TProvider& p : providers)
    if (p.Started && !hidden.count(p.Name)) take(p.Provider);
  for (TProvider& p : providers)
    if (p.Name == pipewireProvider && !fromPulse && !hidden.count(p.Name)) {
      p.Provider = gst_device_provider_factory_get(p.Factory);
      if (p.Provider) take(p.Provider);  // a one-off listing
    }

#if defined(_WIN32)
  // The wasapi provider marks no default: the system's default endpoint is marked by its id.
  if (std::none_of(listed.begin(), listed.end(), [](const TListedDevice& d) { return d.Preferred; })) {
    const std::string preferred = DefaultEndpointId(cls);
    for (TListedDevice& d : listed)
      if (!preferred.empty() && d.Provider == "wasapi" && d.OwnName == preferred) d.Preferred = true;
  }
#endif

  for (const TProvider& p : providers) {
    if (p.Started) gst_device_provider_stop(p.Provider);
    if (p.Provider) gst_object_unref(p.Provider);
    if (p.Factory) gst_object_unref(p.Factory);
  }
  ListingsMade.fetch_add(1, std::memory_order_relaxed);
  return listing;
}

unsigned DSListingsMade() { return ListingsMade.load(std::memory_order_relaxed); }

GstElement* DSCreateDeviceElement(GstDevice* device, const char* name) {
  return device ? gst_device_create_element(device, name) : nullptr;
}

GstElement* DSCreateElement(const char* factory, const char* name) {
  DSPlatformInitialize();
  return gst_element_factory_make(factory, name);
}

// Whether the renderer has a device to play on. A device's element opens its device on the
// way to READY; the system's preferred output settles there on the first sink that opens, or
// on a stand-in that plays nowhere (a "fake" sink) when none does. The renderer comes from
// NULL (a stopped graph) and goes back there when it has no device, so that the next try
// looks again.
bool DSRendererHasDevice(GstElement* renderer) {
  gst_element_set_state(renderer, GST_STATE_NULL);
  if (gst_element_set_state(renderer, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(renderer, GST_STATE_NULL);
    return false;
  }
  if (!GST_IS_BIN(renderer)) return true;
  int sinks = 0, standIns = 0;
  GstIterator* it = gst_bin_iterate_sinks(GST_BIN(renderer));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
    ++sinks;
    if (factory && g_str_has_prefix(GST_OBJECT_NAME(factory), "fake")) ++standIns;
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  if (sinks > 0 && standIns == sinks) {
    gst_element_set_state(renderer, GST_STATE_NULL);
    return false;
  }
  return true;
}

unsigned DSDeviceRate(GstDevice* device) {
  if (!device) return 0;
  unsigned rate = 0;
  bool several = false;
  if (GstCaps* caps = gst_device_get_caps(device)) {
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
      const GstStructure* s = gst_caps_get_structure(caps, i);
      if (!gst_structure_has_name(s, "audio/x-raw")) continue;
      int r = 0;
      if (!gst_structure_get_int(s, "rate", &r) || r <= 0) {
        several = true;  // a range or a list
        continue;
      }
      if (rate != 0 && rate != unsigned(r)) several = true;
      rate = unsigned(r);
    }
    gst_caps_unref(caps);
  }
  if (rate != 0 && !several) return rate;
  const TDeviceProperties props = PropertiesOf(device);
  const auto it = props.find("audio.rate");
  if (it != props.end()) {
    const unsigned long r = std::strtoul(it->second.c_str(), nullptr, 10);
    if (r >= 8000 && r <= 768000) return static_cast<unsigned>(r);
  }
  return 0;
}
