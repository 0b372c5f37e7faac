// Additional filters (element factories), their stored form, upstream removal and the
// capture builder's rendering, on real elements.
#include <gtest/gtest.h>

#include <gst/base/gstbasetransform.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/DescriptionReader.h"
#include "graph/DSGraphProperty.h"
#include "tests/common/TestSupport.h"
#include "tests/graph/GraphTestOwner.h"

using testsupport::PumpUntil;

namespace {

// Three element factories of this program: two share a long name, one has a blank one.
void RegisterTestFactories() {
  // GLib type names are unique within a process, so a second registration of the same names would
  // fail. The flag lets each test that needs the factories call this function, in whatever order
  // the tests run.
  static bool done = false;
  if (done) return;
  done = true;
  struct TType {
    const char* TypeName;
    const char* Factory;
    GClassInitFunc Init;
  };
  // The blanks around the second twin's long name are deliberate: the two names are equal only
  // once trimmed. The third name is nothing but blanks, so trimming leaves it empty.
  const TType types[] = {
      {"BandstopTwinA", "bandstoptwina",
       [](gpointer k, gpointer) { gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(k), "Bandstop Twin", "Filter", "test", "test"); }},
      {"BandstopTwinB", "bandstoptwinb",
       [](gpointer k, gpointer) { gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(k), " Bandstop Twin ", "Filter", "test", "test"); }},
      {"BandstopBlank", "bandstopblank",
       [](gpointer k, gpointer) { gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(k), "   ", "Filter", "test", "test"); }},
  };
  for (const auto& t : types) {
    // The types add no fields, so the sizes are those of GstElement itself. The lambdas capture
    // nothing, which is what lets them convert to the plain function pointer that GLib calls when
    // the class is first set up.
    GType type = g_type_register_static_simple(GST_TYPE_ELEMENT, t.TypeName, sizeof(GstElementClass), t.Init,
                                               sizeof(GstElement), nullptr, GTypeFlags(0));
    // The null plugin makes these factories static ones of the program. Rank none keeps them out
    // of automatic element selection, so they can't turn up in another test's pipeline.
    gst_element_register(nullptr, t.Factory, GST_RANK_NONE, type);
  }
}

size_t CountFilters(TDSGraph& g) { return g.GraphBuilder()->Filters().size(); }

bool HasFilter(TDSGraph& g, const std::string& name) { return static_cast<bool>(g.GraphBuilder()->FindFilterByName(name)); }

TEST(GraphFilters, EnumerationListsFactoriesWithNumberedRepeats) {
  RegisterTestFactories();
  auto entries = TDSFilterEnumeration::Build();
  std::set<std::string> names;
  for (const auto& e : entries) {
    EXPECT_TRUE(names.insert(e.Name).second) << "listed twice: " << e.Name;
    EXPECT_FALSE(e.Name.empty());
  }
  // Looks an entry up by its factory name, which DisplayName holds, and gives the user-facing
  // Name. The text for a missing entry avoids reading past the end and shows up clearly in a
  // failed comparison.
  auto find = [&](const std::string& factory) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const TDSFilterEntry& e) { return e.DisplayName == factory; });
    return it == entries.end() ? std::string("<missing>") : it->Name;
  };
  EXPECT_EQ(find("volume"), "Volume");
  EXPECT_EQ(find("bandstoptwina"), "Bandstop Twin");
  EXPECT_EQ(find("bandstoptwinb"), "Bandstop Twin (2)");  // trimmed, then numbered
  // A factory whose name trims to nothing is left out of the list, which also keeps the loop's
  // check for empty names true.
  EXPECT_EQ(find("bandstopblank"), "<missing>");
}

TEST(GraphFilters, FilterNameSetterLooksUpTheFactory) {
  RegisterTestFactories();
  TGraphTestOwner owner;
  TDSFilterItem* item = owner.Graph.AdditionalFilters().Add();
  EXPECT_EQ(item->FilterName(), "None");
  struct TCase {
    const char* Set;
    const char* Name;
    const char* Moniker;
  };
  // The cases run in order on one item, so each starts from what the one before left. The third
  // expects the name set by the second; moving or removing a case changes what its successor must
  // expect. An empty name differs from an unknown one: it clears the name as well as the moniker.
  const TCase cases[] = {
      {"Volume", "Volume", "volume"},
      {"Bandstop Twin (2)", "Bandstop Twin (2)", "bandstoptwinb"},
      {"No Such Filter", "Bandstop Twin (2)", ""},  // no match: the name stays, the moniker goes
      {"", "", ""},
      {"Identity", "Identity", "identity"},
  };
  for (const auto& c : cases) {
    item->SetFilterName(c.Set);
    EXPECT_EQ(item->FilterName(), c.Name) << "set " << c.Set;
    EXPECT_EQ(item->FilterMonikerName(), c.Moniker) << "set " << c.Set;
  }
}

TEST(GraphFilters, AddAdditionalFiltersNamesThemAndSkipsNone) {
  TGraphTestOwner owner;
  auto& g = owner.Graph;
  auto& items = g.AdditionalFilters();
  items.Add()->SetFilterName("Volume");
  items.Add();  // "None"
  // ReadData takes the factory name and the shown name as a pair, without the lookup that
  // SetFilterName does, so an item can name a factory that isn't installed.
  items.Add()->ReadData({"nosuchfactory", "Ghost"});  // stored, but gone from this machine
  items.Add()->SetFilterName("Identity");
  ASSERT_TRUE(g.CreateGraph());
  // The result is false because of the ghost item alone. The call still goes on past it, as the
  // Identity filter behind it shows.
  EXPECT_FALSE(g.AddAdditionalFilters());
  EXPECT_TRUE(HasFilter(g, "Volume(Additional 1)"));
  // The number is the item's place in the collection, counted from 1, and skipped items use up
  // theirs: Identity is the second filter added but the fourth item.
  EXPECT_TRUE(HasFilter(g, "Identity(Additional 4)"));
  // Four items, less the "None" one and the ghost.
  EXPECT_EQ(CountFilters(g), 2u);
  GstElement* volume = g.GraphBuilder()->FindFilterByName("Volume(Additional 1)").Get();
  EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(volume)), "volume");
}

TEST(GraphFilters, AddAdditionalFiltersWithOnlyRealFactoriesSucceeds) {
  TGraphTestOwner owner;
  owner.Graph.AdditionalFilters().Add()->SetFilterName("Volume");
  ASSERT_TRUE(owner.Graph.CreateGraph());
  EXPECT_TRUE(owner.Graph.AddAdditionalFilters());
  EXPECT_TRUE(HasFilter(owner.Graph, "Volume(Additional 1)"));
}

TEST(GraphFilters, StoredDataIsReadFromTheDescriptionAndWrittenUnlessNone) {
  TGraphTestOwner owner;
  const char* text =
      "object owner: TGraphTestOwner\n"
      "  Graph.Register = True\n"
      "  Graph.AdditionalFilters = <\n"
      "    item\n"
      "      Data = data(\"volume\", \"Volume\")\n"
      "    end\n"
      "    item\n"
      "    end\n"
      "  >\n"
      "end\n";
  TStoredObject stored = TLPDescriptionReader::Parse(text);
  // The reader only yields properties; this step puts each into the live owner, reaching the graph
  // through the child that the owner defined as "Graph".
  for (const auto& p : stored.Properties) ApplyStoredProperty(owner, p, stored.Name);
  EXPECT_TRUE(owner.Graph.Register());
  auto& items = owner.Graph.AdditionalFilters();
  // The second item has no Data line, yet it counts as an item and keeps the default "None".
  ASSERT_EQ(items.Count(), 2);
  std::pair<std::string, std::string> data;
  ASSERT_TRUE(items.Items(0)->StoredData(data));
  EXPECT_EQ(data, std::make_pair(std::string("volume"), std::string("Volume")));
  EXPECT_FALSE(items.Items(1)->StoredData(data));  // "None" is not stored
  items.Items(1)->ReadData({"", "NONE"});
  EXPECT_FALSE(items.Items(1)->StoredData(data));  // in any case
  // With the name emptied, DisplayName falls back to "Filter" and the item's place counted from 1,
  // so index 1 reads "Filter 2".
  items.Items(1)->SetFilterName("");
  EXPECT_EQ(items.Items(0)->DisplayName(), "Volume");
  EXPECT_EQ(items.Items(1)->DisplayName(), "Filter 2");
}

TEST(GraphFilters, AssigningTheCollectionCopiesItems) {
  TGraphTestOwner a, b;
  a.Graph.AdditionalFilters().Add()->SetFilterName("Volume");
  b.Graph.SetAdditionalFilters(a.Graph.AdditionalFilters());
  // The source is changed after the assignment: if the two collections shared their items, the
  // checks on b below would see "Identity".
  a.Graph.AdditionalFilters().Items(0)->SetFilterName("Identity");
  ASSERT_EQ(b.Graph.AdditionalFilters().Count(), 1);
  EXPECT_EQ(b.Graph.AdditionalFilters().Items(0)->FilterName(), "Volume");
  EXPECT_EQ(b.Graph.AdditionalFilters().Items(0)->FilterMonikerName(), "volume");
}

// source ! identity ! volume ! fakesink in the holder's graph.
struct TChain {
  // These pointers own nothing; the graph keeps the elements alive. Once RemoveUpstream has taken
  // an element out, its pointer here may dangle, so the tests look for removed elements by name.
  GstElement *Src, *Identity, *Volume, *Sink;
  explicit TChain(TDSGraph& g) {
    Src = MakeElement("audiotestsrc", "src");
    Identity = MakeElement("identity", "ident");
    Volume = MakeElement("volume", "vol");
    Sink = MakeElement("fakesink", "sink");
    for (GstElement* e : {Src, Identity, Volume, Sink}) g.GraphBuilder()->AddFilter(e, "");
    // Linking comes after adding because GStreamer links elements only when they share a parent
    // bin.
    gst_element_link_many(Src, Identity, Volume, Sink, nullptr);
  }
};

bool SinkPadLinked(GstElement* e) {
  // The element must have a pad called "sink", so this can't be asked of a source. The lookup
  // returns a new reference, released below.
  GstPad* pad = gst_element_get_static_pad(e, "sink");
  bool linked = gst_pad_is_linked(pad);
  gst_object_unref(pad);
  return linked;
}

TEST(GraphFilters, RemoveUpstreamOnFilterWithoutInputsRemovesNothing) {
  TGraphTestOwner owner;
  ASSERT_TRUE(owner.Graph.CreateGraph());
  TChain chain(owner.Graph);
  owner.Graph.RemoveUpstream(chain.Src);
  EXPECT_EQ(CountFilters(owner.Graph), 4u);
  EXPECT_TRUE(SinkPadLinked(chain.Identity));  // its output stays connected
}

TEST(GraphFilters, RemoveUpstreamRemovesEveryFeedingFilter) {
  TGraphTestOwner owner;
  ASSERT_TRUE(owner.Graph.CreateGraph());
  TChain chain(owner.Graph);
  // Volume itself stays. Its direct neighbour ident goes and so does src behind it, so the removal
  // follows the whole chain.
  owner.Graph.RemoveUpstream(chain.Volume);
  EXPECT_FALSE(HasFilter(owner.Graph, "src"));
  EXPECT_FALSE(HasFilter(owner.Graph, "ident"));
  EXPECT_TRUE(HasFilter(owner.Graph, "vol"));
  EXPECT_TRUE(HasFilter(owner.Graph, "sink"));
  EXPECT_FALSE(SinkPadLinked(chain.Volume));
  EXPECT_TRUE(SinkPadLinked(chain.Sink));  // downstream stays connected
}

// A bin with one ghost pad around a chain described in GStreamer's launch syntax.
GstElement* Bin(const char* description, const char* name) {
  GError* err = nullptr;
  // TRUE asks for ghost pads on the chain's unlinked ends, without which the bin could not be
  // linked from outside.
  GstElement* bin = gst_parse_bin_from_description(description, TRUE, &err);
  // g_error aborts the program, so the code below can rely on a bin.
  if (!bin) g_error("%s", err->message);
  gst_object_set_name(GST_OBJECT(bin), name);
  // The bin goes back with its floating reference, which the caller has to sink.
  return bin;
}

// The converters in the graph after rendering, and whether each passes its stream through.
std::vector<std::pair<std::string, bool>> Converters(TDSGraph& g) {
  std::vector<std::pair<std::string, bool>> found;
  for (const auto& e : g.GraphBuilder()->Filters()) {
    GstElementFactory* factory = gst_element_get_factory(e.Get());
    // An element that was not made by a factory gets an empty name and is passed over.
    std::string name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
    // Both of these derive from GstBaseTransform, which the cast below needs; another name added
    // here must do so too.
    if (name == "audioconvert" || name == "audioresample")
      found.emplace_back(name, gst_base_transform_is_passthrough(GST_BASE_TRANSFORM(e.Get())) != FALSE);
  }
  // Sorting by name makes the result independent of the order in which the graph lists its
  // elements.
  std::sort(found.begin(), found.end());
  return found;
}

// The converters always go in, since a sink may take other formats once its device is open
// than it offered while closed (WASAPI's shared mode takes only the mixer's format): here a
// sink's caps filter narrows to another format after the link, before the graph runs. Where
// the sink takes the stream's format, they pass it through untouched.
TEST(GraphFilters, RenderStreamConvertsToWhatTheSinkTakesWhenItRuns) {
  // The limit of 20 buffers ends the stream by itself; without it no completion event would come
  // and the wait below would time out.
  const char* source = "audiotestsrc num-buffers=20 ! capsfilter caps=audio/x-raw,format=S16LE,rate=44100,channels=2";
  struct TCase {
    const char* Name;
    const char* CapsAtLink;
    const char* CapsWhenRunning;  // nullptr: unchanged
    bool Passthrough;
  };
  // One Passthrough flag stands for both converters, so a converting case has to change the sample
  // format and the rate together. In the third case audioconvert turns S16LE into F32LE and
  // audioresample turns 44100 into 48000. A case that changed the rate alone would leave
  // audioconvert passing through.
  const TCase cases[] = {
      {"same format", "audio/x-raw,format=S16LE,rate=44100,channels=2", nullptr, true},
      {"other format, rate and channels", "audio/x-raw,format=F32LE,rate=22050,channels=1", nullptr, false},
      {"narrowed when opened", "audio/x-raw", "audio/x-raw,format=F32LE,rate=48000,channels=2", false},
      {"narrowed to the same format", "audio/x-raw", "audio/x-raw,format=S16LE,rate=44100,channels=2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TGraphTestOwner owner;
    auto& g = owner.Graph;
    ASSERT_TRUE(g.CreateGraph());
    ASSERT_TRUE(g.CreateCaptureBuilder());
    ASSERT_TRUE(g.ObtainMediaControl());
    // Sinking the floating reference gives the test one of its own, so the bin stays valid across
    // RenderStream and until the unref below, whatever the graph does with it.
    GstElement* src = GST_ELEMENT(gst_object_ref_sink(Bin(source, "source")));
    std::string sinkText = std::string("capsfilter name=accepts caps=") + c.CapsAtLink + " ! fakesink";
    GstElement* sink = GST_ELEMENT(gst_object_ref_sink(Bin(sinkText.c_str(), "renderer")));
    EXPECT_EQ(g.CaptureBuilder()->RenderStream(src, sink), S_OK);
    if (c.CapsWhenRunning) {
      // The filter sits inside the sink's bin and is found by the name given in the launch text.
      // This lookup returns a reference, and the property takes its own on the caps, so both are
      // released here.
      GstElement* accepts = gst_bin_get_by_name(GST_BIN(sink), "accepts");
      GstCaps* caps = gst_caps_from_string(c.CapsWhenRunning);
      g_object_set(accepts, "caps", caps, nullptr);
      gst_caps_unref(caps);
      gst_object_unref(accepts);
    }
    gst_object_unref(src);
    gst_object_unref(sink);
    // The source bin, the sink bin and the two converters. Elements inside the bins don't count.
    EXPECT_EQ(CountFilters(g), 4u);
    ASSERT_TRUE(g.AttachEvents());
    ASSERT_TRUE(g.RunGraph());
    // The events reach the owner while the loop is pumped, for at most five seconds. Stopping here
    // on a timeout also protects the read of Events[0] below.
    ASSERT_TRUE(PumpUntil([&] { return !owner.Events.empty(); }, 5000));
    // The first event must be the completion: a failed format negotiation would arrive first as
    // another code, and its text is printed.
    EXPECT_EQ(owner.Events[0].Code, EC_COMPLETE) << owner.Events[0].ErrorText;  // the data went through
    using TConverters = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(Converters(g), (TConverters{{"audioconvert", c.Passthrough}, {"audioresample", c.Passthrough}}));
    g.StopGraph(true);
  }
}

TEST(GraphFilters, RenderStreamRefusesWhatCannotBeConverted) {
  TGraphTestOwner owner;
  auto& g = owner.Graph;
  ASSERT_TRUE(g.CreateGraph());
  ASSERT_TRUE(g.CreateCaptureBuilder());
  GstElement* src = GST_ELEMENT(gst_object_ref_sink(MakeElement("audiotestsrc")));
  // The sink takes video only, so no audio converter can bridge the two.
  GstElement* sink = GST_ELEMENT(gst_object_ref_sink(Bin("capsfilter caps=video/x-raw ! fakesink", "renderer")));
  EXPECT_EQ(g.CaptureBuilder()->RenderStream(src, sink), VFW_E_CANNOT_CONNECT);
  // The two left are the source and the sink, which stay in the graph although the connection
  // failed.
  EXPECT_EQ(CountFilters(g), 2u);  // the converters were taken out again
  gst_object_unref(src);
  gst_object_unref(sink);
}

}  // namespace
