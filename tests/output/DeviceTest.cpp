// Output device listing and choice against the private sound server (PulseAudio, or PipeWire
// with pipewire-pulse): two null sinks share the description "BandstopNull", so the second is
// listed as "BandstopNull (2)". On PipeWire GStreamer lists every sink twice, once per
// provider; each must still be one entry. A stream on "Default" lists nothing.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "output/ALDSOutputDevice.h"
#include "tests/common/OutputFixture.h"
#include "tests/common/PulseRig.h"
#include "tests/common/TestSupport.h"

using namespace testsupport;

namespace {

const std::string IdA = "@device:pulse:bandstop_a";
const std::string IdB = "@device:pulse:bandstop_b";

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseAvailable()) GTEST_SKIP() << "no sound server (PULSE_SERVER unset or not answering)";
    auto sinks = PulseSinks();
    bool a = false, b = false;
    for (const auto& s : sinks) {
      a = a || s.name == "bandstop_a";
      b = b || s.name == "bandstop_b";
    }
    if (!a || !b) GTEST_SKIP() << "the server lacks the test sinks bandstop_a and bandstop_b";
    SetDefaultSink("bandstop_a");
  }
  TLPComponent owner;
  int changes = 0;
  TDSAudioOutputDevice device{&owner, [this] { ++changes; }};
};

std::string DeviceProperty(GstElement* e) {
  gchar* d = nullptr;
  g_object_get(e, "device", &d, nullptr);
  std::string r = d ? d : "";
  g_free(d);
  return r;
}

}  // namespace

TEST_F(DeviceTest, ListsUniqueNamesWithStableIdentifiers) {
  TVLDSCapDeviceList list;
  list.FillCategory(CLSID_AudioRendererCategory);
  ASSERT_GE(list.Count(), 2);
  EXPECT_EQ(list.IdentifierOfName("BandstopNull"), IdA);
  EXPECT_EQ(list.IdentifierOfName("BandstopNull (2)"), IdB);
  EXPECT_EQ(list.NameOfIdentifier(IdB), "BandstopNull (2)");
  EXPECT_EQ(list.NameUseCount("BandstopNull"), 3);
  EXPECT_EQ(list.PreferredName(), "BandstopNull");
  ASSERT_TRUE(list.MonikerOfName("BandstopNull (2)"));
  EXPECT_EQ(list.MonikerOfName("BandstopNull (2)")->DisplayName(), IdB);
  EXPECT_EQ(list.MonikerOfIdentifier(IdA)->FriendlyName(), "BandstopNull");
  EXPECT_FALSE(list.MonikerOfName("BandstopNull (3)"));
  EXPECT_FALSE(list.MonikerOfIdentifier("@device:pulse:nothing"));
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.Items(i).DeviceKind, 0);

  // A second listing gives the same names and identifiers in the same order.
  TVLDSCapDeviceList again;
  again.FillCategory(CLSID_AudioRendererCategory);
  ASSERT_EQ(again.Count(), list.Count());
  for (int i = 0; i < list.Count(); ++i) {
    EXPECT_EQ(again.Items(i).Identifier, list.Items(i).Identifier);
    EXPECT_EQ(again.Items(i).UniqueName, list.Items(i).UniqueName);
  }

  // The listed device opens as a renderer that plays to exactly that sink.
  GstElement* e = nullptr;
  ASSERT_EQ(list.MonikerOfIdentifier(IdB)->BindToObject(&e, "Audio Render"), S_OK);
  gst_object_ref_sink(e);
  EXPECT_EQ(DeviceProperty(e), "bandstop_b");
  gst_object_unref(e);

  // Each sink of the server is one entry, whichever providers list it, and a stored
  // identifier of the other provider finds the same entry.
  const auto sinks = PulseSinks();
  int serverEntries = 0;
  for (int i = 0; i < list.Count(); ++i) {
    const std::string& id = list.Items(i).Identifier;
    if (id.rfind("@device:pulse:", 0) == 0 || id.rfind("@device:pipewire:", 0) == 0) ++serverEntries;
  }
  EXPECT_EQ(serverEntries, static_cast<int>(sinks.size()));
  for (const auto& sink : sinks) {
    SCOPED_TRACE(sink.name);
    const std::string shown = list.NameOfIdentifier("@device:pulse:" + sink.name);
    EXPECT_NE(shown, "");
    EXPECT_EQ(list.NameOfIdentifier("@device:pipewire:" + sink.name), shown);
  }
  EXPECT_EQ(list.MonikerOfIdentifier("@device:pipewire:bandstop_b"), list.MonikerOfIdentifier(IdB));

  TVLDSCapDeviceList none;
  none.FillCategory(TGUID{});
  EXPECT_EQ(none.Count(), 0);

  std::vector<std::string> names;
  EXPECT_EQ(device.ListDevices(names, 2), 1);
  EXPECT_NE(std::find(names.begin(), names.end(), "BandstopNull (2) - " + IdB), names.end());

  // The unique names alone, in listing order, as mode 0 gives them.
  std::vector<std::string> unique, mode0;
  device.ListDeviceNames(unique);
  device.ListDevices(mode0, 0);
  EXPECT_EQ(unique, mode0);
  ASSERT_EQ(static_cast<int>(unique.size()), list.Count());
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(unique[i], list.Items(i).UniqueName);
}

// Setting AlternativeDevices copies another list's items: they are tried like the output's
// own, and the copy stays as it was when the other list changes.
TEST_F(DeviceTest, AssignedAlternativesAreTriedByIdentifier) {
  TDSAudioOutputDevice other{&owner, [] {}};
  other.AlternativeDevices().Add()->ReadData({"@device:pulse:gone2", "Gone Too"});
  other.AlternativeDevices().Add()->ReadData({IdB, "Old Name"});
  device.ReadData({"@device:pulse:gone", "Gone"});
  device.SetAlternativeDevices(other.AlternativeDevices());
  other.AlternativeDevices().Clear();
  ASSERT_EQ(device.AlternativeDevices().Count(), 2);
  EXPECT_EQ(device.AlternativeDevices().Items(1)->DeviceIdentifier(), IdB);
  device.ClearChosenDevice();
  TDSMonikerPtr m = device.ChooseDevice();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->DisplayName(), IdB);
  EXPECT_EQ(changes, 0) << "the alternatives are no change of the chosen name";
}

// A PipeWire system without pipewire-pulse: the PulseAudio provider reaches no server and
// lists nothing, so the PipeWire provider is asked once and lists the same sinks under the
// same names; an identifier stored from the PulseAudio provider still finds its sink.
TEST_F(DeviceTest, PipeWireAloneListsTheSameSinks) {
  if (!ServerIsPipeWire()) GTEST_SKIP() << "needs a PipeWire server";
  GstPluginFeature* factory = gst_registry_lookup_feature(gst_registry_get(), "pipewiredeviceprovider");
  if (!factory) GTEST_SKIP() << "GStreamer's PipeWire plugin is not installed";
  gst_object_unref(factory);

  const char* server = std::getenv("PULSE_SERVER");
  if (!server) GTEST_SKIP() << "PULSE_SERVER is not set";
  const std::string pulseServer = server;
  setenv("PULSE_SERVER", "unix:/nonexistent/bandstop-no-server", 1);
  TVLDSCapDeviceList list;
  list.FillCategory(CLSID_AudioRendererCategory);
  setenv("PULSE_SERVER", pulseServer.c_str(), 1);

  int fromPulse = 0;
  for (int i = 0; i < list.Count(); ++i) fromPulse += list.Items(i).Identifier.rfind("@device:pulse:", 0) == 0;
  EXPECT_EQ(fromPulse, 0) << "the PulseAudio provider should have reached no server";
  EXPECT_EQ(list.NameOfIdentifier("@device:pipewire:bandstop_a"), "BandstopNull");
  EXPECT_EQ(list.NameOfIdentifier("@device:pipewire:bandstop_b"), "BandstopNull (2)");
  ASSERT_TRUE(list.MonikerOfIdentifier(IdB));
  EXPECT_EQ(list.MonikerOfIdentifier(IdB), list.MonikerOfIdentifier("@device:pipewire:bandstop_b"));
  EXPECT_EQ(list.MonikerOfIdentifier(IdB)->FriendlyName(), "BandstopNull");

  // With the server reachable again the PulseAudio provider answers as before.
  TVLDSCapDeviceList again;
  again.FillCategory(CLSID_AudioRendererCategory);
  EXPECT_EQ(again.IdentifierOfName("BandstopNull (2)"), IdB);
}

TEST_F(DeviceTest, ListingAgainAndAgainGivesTheSameDevices) {
  // The output lists the devices at every stream start. On PipeWire, GStreamer's device
  // monitor started and stopped some hundred times frees memory twice (its PipeWire provider)
  // and the process aborts; the list must survive that many and stay the same.
  TVLDSCapDeviceList first;
  first.FillCategory(CLSID_AudioRendererCategory);
  ASSERT_GE(first.Count(), 2);
  for (int round = 0; round < 300; ++round) {
    TVLDSCapDeviceList list;
    list.FillCategory(CLSID_AudioRendererCategory);
    ASSERT_EQ(list.Count(), first.Count()) << "round " << round;
    for (int i = 0; i < list.Count(); ++i) {
      ASSERT_EQ(list.Items(i).Identifier, first.Items(i).Identifier) << "round " << round;
      ASSERT_EQ(list.Items(i).UniqueName, first.Items(i).UniqueName) << "round " << round;
    }
    ASSERT_EQ(list.PreferredName(), "BandstopNull") << "round " << round;
  }
}

TEST(DeviceList, NameRules) {
  // Blank names are left out, names are trimmed, repeats are counted per trimmed name.
  TVLDSCapDeviceList list;
  struct TCase {
    const char* raw;
    const char* id;
    const char* unique;  // nullptr: not listed
  };
  const TCase cases[] = {
      {"Speakers", "@device:pulse:s1", "Speakers"},       {"   ", "@device:pulse:blank", nullptr},
      {"  Speakers ", "@device:pulse:s2", "Speakers (2)"}, {"", "@device:pulse:empty", nullptr},
      {"Headset", "@device:PnP:h", "Headset"},            {"Speakers", "@device:cm:s3", "Speakers (3)"},
  };
  for (const auto& c : cases) list.AddDevice(nullptr, c.id, c.raw, false);
  int listed = 0;
  for (const auto& c : cases) {
    if (!c.unique) {
      EXPECT_EQ(list.NameOfIdentifier(c.id), "") << c.id;
      continue;
    }
    const auto& item = list.Items(listed++);
    EXPECT_EQ(item.UniqueName, c.unique);
    EXPECT_EQ(item.RawName, c.raw);
    EXPECT_EQ(item.Identifier, c.id);
  }
  EXPECT_EQ(list.Count(), listed);
  EXPECT_EQ(list.Items(1).TrimmedName, "Speakers");
  EXPECT_EQ(list.Items(2).DeviceKind, 4);
  EXPECT_EQ(list.Items(3).DeviceKind, 3);
  EXPECT_EQ(DeviceKindOf("@device:ks:x"), 2);
  EXPECT_EQ(DeviceKindOf("@device:DMO:x"), 1);
  EXPECT_EQ(DeviceKindOf("@device:pulse:x"), 0);
}

TEST(DeviceList, OneEntryPerSinkWhicheverProvidersListIt) {
  // What the providers give on PipeWire with GStreamer's PipeWire plugin: each sink from both
  // providers, in any order; only the PulseAudio provider marks the default one.
  const std::vector<TListedDevice> listed = {
      {"pipewire", "bandstop_b", "BandstopNull", false, nullptr},
      {"pulse", "bandstop_a", "BandstopNull", true, nullptr},
      {"pipewire", "bandstop_a", "BandstopNull", false, nullptr},
      {"pulse", "bandstop_b", "BandstopNull", false, nullptr},
      {"pipewire", "pw_only", "Only PipeWire", false, nullptr},        // the PulseAudio provider missed it
      {"alsa", "bandstop_a", "BandstopNull", false, nullptr},          // another provider: its own entry
      {"pipewire", "", "Unnamed", false, nullptr},                     // no name of its own: never merged
      {"pipewire", "", "Unnamed", false, nullptr},
  };
  TVLDSCapDeviceList list;
  list.AddListedDevices(listed);
  struct TRow {
    const char* identifier;
    const char* other;  // the identifier under the other provider ("" for none)
    const char* unique;
  };
  const TRow rows[] = {
      {"@device:alsa:bandstop_a", "", "BandstopNull"},
      {"@device:pipewire:Unnamed", "", "Unnamed"},
      {"@device:pipewire:Unnamed", "", "Unnamed (2)"},
      {"@device:pipewire:pw_only", "@device:pulse:pw_only", "Only PipeWire"},
      {"@device:pulse:bandstop_a", "@device:pipewire:bandstop_a", "BandstopNull (2)"},
      {"@device:pulse:bandstop_b", "@device:pipewire:bandstop_b", "BandstopNull (3)"},
  };
  ASSERT_EQ(list.Count(), static_cast<int>(std::size(rows)));
  for (int i = 0; i < list.Count(); ++i) {
    SCOPED_TRACE(rows[i].identifier);
    const auto& item = list.Items(i);
    EXPECT_EQ(item.Identifier, rows[i].identifier);
    EXPECT_EQ(item.UniqueName, rows[i].unique);
    EXPECT_EQ(item.OtherIdentifiers, *rows[i].other ? std::vector<std::string>{rows[i].other} : std::vector<std::string>{});
    if (*rows[i].other) {
      EXPECT_EQ(list.NameOfIdentifier(rows[i].other), rows[i].unique);
      EXPECT_EQ(list.MonikerOfIdentifier(rows[i].other), item.Moniker);
    }
  }
  EXPECT_EQ(list.PreferredName(), "BandstopNull (2)");
  EXPECT_EQ(list.MonikerOfIdentifier("@device:pulse:bandstop_a")->DisplayName(), "@device:pulse:bandstop_a");
}

TEST_F(DeviceTest, SettingDeviceName) {
  struct TCase {
    const char* set;
    const char* name;
    const char* id;
    int callbacks;
  };
  const TCase cases[] = {
      {"none", "None", "", 0},                        // "None" in any case: no callback
      {"BandstopNull (2)", "BandstopNull (2)", IdB.c_str(), 1},
      {"BandstopNull (2)", "BandstopNull (2)", IdB.c_str(), 0},  // unchanged: nothing happens
      {"default", "default", "", 1},                  // "Default" in any case, kept as written
      {"No Such Output", "None", "", 1},              // unknown: "None", with callback
      {"", "None", "", 0},
      {"BandstopNull", "BandstopNull", IdA.c_str(), 1},
      {"NONE", "None", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    changes = 0;
    device.SetDeviceName(c.set);
    EXPECT_EQ(device.DeviceName(), c.name);
    EXPECT_EQ(device.DeviceIdentifier(), c.id);
    EXPECT_EQ(changes, c.callbacks);
  }
}

TEST_F(DeviceTest, StoredDataAndChoiceOrder) {
  // The stored pair is restored as stored, without lookup and without callback.
  TStoredValue data;
  data.Kind = TStoredValue::TKind::Data;
  data.Data = {"@device:pulse:gone", "Gone Output"};
  ASSERT_TRUE(device.ReadProperty("Data", data));
  EXPECT_EQ(device.DeviceName(), "Gone Output");
  EXPECT_EQ(device.DeviceIdentifier(), "@device:pulse:gone");
  EXPECT_EQ(changes, 0);
  std::pair<std::string, std::string> written;
  EXPECT_TRUE(device.WriteData(written));
  EXPECT_EQ(written.first, "@device:pulse:gone");

  struct TCase {
    const char* what;
    std::string id, name;
    std::string alternative;  // identifier of one alternative ("" for none)
    std::string chosen;       // display name of the chosen device ("" for none)
  };
  const TCase cases[] = {
      {"identifier wins over the name", IdB, "BandstopNull", "", IdB},
      {"then the name", "@device:pulse:gone", "BandstopNull (2)", "", IdB},
      {"an identifier stored from the PipeWire provider", "@device:pipewire:bandstop_b", "Gone", "", IdB},
      {"then the alternatives, by identifier", "@device:pulse:gone", "Gone", IdB, IdB},
      {"nothing found", "@device:pulse:gone", "Gone", "@device:pulse:gone2", ""},
      {"Default is the preferred output", "", "DEFAULT", "", PreferredDeviceDisplayName(CLSID_AudioRendererCategory)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    device.ReadData({c.id, c.name});
    device.AlternativeDevices().Clear();
    if (!c.alternative.empty()) {
      // An alternative whose device's name has changed is still found by its identifier.
      auto* item = device.AlternativeDevices().Add();
      item->ReadData({c.alternative, "Old Name"});
    }
    device.ClearChosenDevice();
    TDSMonikerPtr m = device.ChooseDevice();
    if (c.chosen.empty()) {
      EXPECT_FALSE(m);
      EXPECT_EQ(device.ChosenDisplayName(), "");
      continue;
    }
    ASSERT_TRUE(m);
    EXPECT_EQ(m->DisplayName(), c.chosen);
    EXPECT_EQ(device.ChosenDisplayName(), c.chosen);
    EXPECT_EQ(device.ChosenFriendlyName(), "BandstopNull");
  }
  // "Default" is not stored.
  EXPECT_FALSE(device.WriteData(written));
  device.ClearChosenDevice();
  EXPECT_EQ(device.ChosenFriendlyName(), "");
}

TEST_F(DeviceTest, NewAlternativeIsPresetToTheLeastUsedOutput) {
  auto& alts = device.AlternativeDevices();
  const char* expected[] = {"BandstopNull", "BandstopNull (2)", "BandstopNull"};
  const std::string ids[] = {IdA, IdB, IdA};
  for (int i = 0; i < 3; ++i) {
    auto* item = alts.Add();
    EXPECT_EQ(item->DeviceName(), expected[i]) << i;
    EXPECT_EQ(item->DeviceIdentifier(), ids[i]) << i;
  }
  // Setting an alternative: unknown names keep the old name and clear the identifier.
  auto* item = alts.Items(0);
  item->SetDeviceName("No Such Output");
  EXPECT_EQ(item->DeviceName(), "BandstopNull");
  EXPECT_EQ(item->DeviceIdentifier(), "");
  item->SetDeviceName("BandstopNull (2)");
  EXPECT_EQ(item->DeviceIdentifier(), IdB);
  std::pair<std::string, std::string> data;
  EXPECT_TRUE(item->WriteData(data));
  EXPECT_EQ(data.first, IdB);
  item->SetDeviceName("");
  EXPECT_EQ(item->DeviceName(), "");
  EXPECT_FALSE(item->WriteData(data));
}

namespace {
class DeviceChoiceTest : public TOutputFixture {};
}  // namespace

// Playing on "Default" starts no device provider: the system's default output opens as it
// is. A named output is still found by listing, and the friendly name of the default one is
// listed when it is asked for.
TEST_F(DeviceChoiceTest, DefaultPlaysWithoutAListingANamedOutputIsListed) {
  struct TCase {
    const char* deviceName;
    const char* defaultSink;
    const char* playing;
    bool lists;
    std::string chosen;  // display name of the chosen device
  };
  const TCase cases[] = {
      {"Default", "bandstop_b", "bandstop_b", false, PreferredDeviceDisplayName(CLSID_AudioRendererCategory)},
      {"BandstopNull (2)", "bandstop_a", "bandstop_b", true, IdB},
      {"Default", "bandstop_a", "bandstop_a", false, PreferredDeviceDisplayName(CLSID_AudioRendererCategory)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceName + std::string(" with default ") + c.defaultSink);
    ASSERT_TRUE(SetDefaultSink(c.defaultSink));
    out->AudioOutputDevice().SetDeviceName(c.deviceName);
    Recorder rec(MonitorOf(c.playing), ScratchDir() + "/choice" + std::to_string(n++) + ".wav");
    ASSERT_TRUE(rec.Start());
    const unsigned before = DSListingsMade();
    src->Start(MakePcmFormat(44100, 16, 2, 3));
    ASSERT_TRUE(out->StreamActive());
    src->SendTone(1.0, 1000);
    EXPECT_TRUE(PumpUntil([&] { return out->BufferQueueCount() == 0 && !out->Delivering(); }, 15000));
    PumpFor(400);
    EXPECT_EQ(out->AudioOutputDevice().ChosenDisplayName(), c.chosen);
    EXPECT_EQ(DSListingsMade() > before, c.lists) << DSListingsMade() - before << " listings";
    if (!c.lists) {
      EXPECT_EQ(out->AudioOutputDevice().ChosenFriendlyName(), "BandstopNull");
      EXPECT_EQ(DSListingsMade(), before + 1) << "the friendly name is listed once, when asked for";
      EXPECT_EQ(out->AudioOutputDevice().ChosenFriendlyName(), "BandstopNull");
      EXPECT_EQ(DSListingsMade(), before + 1);
    }
    src->Stop();
    const WavData w = rec.Samples();
    EXPECT_GT(ToneLevelDb(MonoSamples(w), w.rate ? w.rate : 44100, 1000), -20.0);
  }
}
