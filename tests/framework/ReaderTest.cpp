// The stored-description reader with registered test components: creation in stored order,
// values through setters in order, events after values, loaded notifications after
// everything, pin links by name in both orders, collections, and errors that name the line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/DescriptionReader.h"
#include "framework/OWPins.h"
#include "framework/SLExceptions.h"

namespace {

// Shared by all components of a test, so that it shows the order of calls across them. SetUp
// empties it before each test.
std::vector<std::string> Log;

class TTestItem : public TLPCollectionItem {
 public:
  explicit TTestItem(TLPCollectionBase* c) : TLPCollectionItem(c) {
    DefineProperty("Name", [this](const TStoredValue& v) { Name = v.AsString(); });
    DefineProperty("Gain", [this](const TStoredValue& v) { Gain = v.AsDouble(); });
  }
  // The cast is unchecked, so the other item must be a TTestItem too. Just the values are copied;
  // the item keeps its own collection and index.
  void Assign(const TLPCollectionItem& other) override {
    auto& o = static_cast<const TTestItem&>(other);
    Name = o.Name;
    Gain = o.Gain;
  }
  std::string Name;
  double Gain = 0;
};

// A chain part: an input and an output pin; whatever reaches the input goes on downstream.
class TTestPart : public TLPComponent {
 public:
  TTestPart() {
    // Reads OutputPin at delivery time, since that pin is made after this handler. Answering with
    // the downstream result lets the or-ed answer travel back up the chain.
    InputPin = std::make_unique<TALOWAudioSinkPin>(this, "InputPin", [this](const TOWOperationPtr& op) {
      Received.push_back(op);
      return OutputPin->Notify(op);
    });
    OutputPin = std::make_unique<TALOWAudioSourcePin>(this, "OutputPin", nullptr);
    // Makes the pins reachable through dotted names, so that a stored "InputPin.Form" goes to the
    // pin's own property.
    DefineChild("InputPin", InputPin.get());
    DefineChild("OutputPin", OutputPin.get());
    DefineProperty("Alpha", [this](const TStoredValue& v) {
      Alpha = v.AsDouble();
      // Throws before the log entry, so a refused value leaves no trace in Log. The reader puts
      // the line and "b.Alpha: " in front of this message.
      if (Alpha < 0) throw ESLException("Alpha must not be negative");
      Log.push_back(Name() + ".Alpha");
    });
    DefineProperty("FreqLow", [this](const TStoredValue& v) {
      FreqLow = v.AsDouble();
      Log.push_back(Name() + ".FreqLow");
    });
    DefineProperty("FreqHigh", [this](const TStoredValue& v) {
      FreqHigh = v.AsDouble();
      Log.push_back(Name() + ".FreqHigh");
    });
    DefineProperty("Enabled", [this](const TStoredValue& v) { Enabled = v.AsBoolean(); });
    DefineProperty("Count", [this](const TStoredValue& v) { Count = v.AsInteger(); });
    DefineProperty("Names", [this](const TStoredValue& v) { Names = v.AsStringList(); });
    DefineProperty("Data", [this](const TStoredValue& v) { Data = v.AsData(); });
    // The items are read by the collection itself; the name passed along is the path of the
    // collection within the description.
    DefineProperty("Filters", [this](const TStoredValue& v) { Filters.ReadStored(v, Name() + ".Filters"); });
    // A stored BuffersAhead is accepted and dropped, where an undefined name would stop the read
    // with "unknown property".
    DefineIgnored("BuffersAhead");
    DefineEvent("OnPing", [this](const TNotifyEvent& e) {
      OnPing = e;
      Log.push_back(Name() + ".OnPing");
    });
  }
  std::string ClassName() const override { return "TTestPart"; }
  // Loading() is still true during the first call, so " twice?" marks a call made outside loading.
  // The links are sampled before the base call, which ends loading and runs ComponentReady;
  // without that call a component read from a description would not become ready.
  void Loaded() override {
    Log.push_back(Name() + ".Loaded" + (Loading() ? "" : " twice?"));
    LinkedAtLoad = InputPin->IsConnected() || OutputPin->IsConnected();
    TLPComponent::Loaded();
  }
  void ComponentReady() override {
    ++ReadyRuns;
    Log.push_back(Name() + ".Ready");
  }

  double Alpha = 0, FreqLow = 0, FreqHigh = 0;
  bool Enabled = false;
  int64_t Count = 0;
  std::vector<std::string> Names;
  std::pair<std::string, std::string> Data;
  TLPCollection<TTestItem> Filters;
  TNotifyEvent OnPing;
  int ReadyRuns = 0;
  bool LinkedAtLoad = false;
  std::vector<TOWOperationPtr> Received;
  std::unique_ptr<TALOWAudioSinkPin> InputPin;
  std::unique_ptr<TALOWAudioSourcePin> OutputPin;
};

class TTestForm : public TLPStreamRoot {
 public:
  TTestForm() {
    DefineProperty("Caption", [this](const TStoredValue& v) { Caption = v.AsString(); });
    // The name is what "@PingHandler" in a description is looked up by; an event is bound to this
    // function, and its sender is recorded.
    DefineMethod("PingHandler", [this](TObject* sender) { Pinged.push_back(sender); });
  }
  // The children go while the form is still whole. By the time a base destructor runs, Caption,
  // Pinged and the overrides of this class are gone.
  ~TTestForm() override { DestroyChildren(); }
  void Loaded() override { Log.push_back("Form1.Loaded"); }
  // The cast gives null for a child of another class, so a test can assert on the result before
  // using it.
  TTestPart* Part(const std::string& name) const { return dynamic_cast<TTestPart*>(FindChild(name)); }

  std::string Caption;
  std::vector<TObject*> Pinged;
};

class ReaderTest : public ::testing::Test {
 protected:
  // The class table belongs to TLPStreamRoot and not to a form, so one registration serves all the
  // tests of the suite.
  static void SetUpTestSuite() {
    TLPStreamRoot::RegisterClass("TTestPart", [](TLPStreamRoot&, const std::string&) {
      return std::unique_ptr<TLPStreamable>(new TTestPart());
    });
  }
  void SetUp() override { Log.clear(); }
  std::unique_ptr<TTestForm> Read(const std::string& text) {
    // The form is owned here while it is read, so when the reader throws, the form and the
    // children made so far are destroyed on the way out.
    auto form = std::make_unique<TTestForm>();
    TLPDescriptionReader::Read(*form, text, "test.window");
    return form;
  }
};

// Each link is stored at both of its ends, and player1 and out1 name pins of band1 before band1 is
// read. The reader has to keep such names until the pin appears and must not link twice when the
// other end is read.
const char* const ChainOnBothEnds = R"(object Form1: TTestForm
  Caption = "Bandstop \"test\""
  object player1: TTestPart
    OutputPin.Form = Form1
    OutputPin.SinkPins = ["Form1.band1.InputPin"]
  end
  object out1: TTestPart
    InputPin.Form = Form1
    InputPin.SourcePin = "Form1.band1.OutputPin"
  end
  object band1: TTestPart
    Alpha = 1
    FreqLow = 1500
    FreqHigh = 3.5e3
    OnPing = @PingHandler
    InputPin.Form = Form1
    InputPin.SourcePin = "Form1.player1.OutputPin"
    OutputPin.Form = Form1
    OutputPin.SinkPins = ["Form1.out1.InputPin"]
  end
end
)";

TEST_F(ReaderTest, LinksByNameInBothOrders) {
  struct TCase {
    const char* Label;
    const char* Text;
  } cases[] = {
      {"stored on both ends", ChainOnBothEnds},
      {"named before the pin exists", R"(object Form1: TTestForm
  object player1: TTestPart
    OutputPin.Form = Form1
    OutputPin.SinkPins = ["Form1.band1.InputPin"]
  end
  object out1: TTestPart
    InputPin.Form = Form1
    InputPin.SourcePin = "Form1.band1.OutputPin"
  end
  object band1: TTestPart
    InputPin.Form = Form1
    OutputPin.Form = Form1
  end
end)"},
      {"named after the pin exists", R"(object Form1: TTestForm
  object player1: TTestPart
    OutputPin.Form = Form1
  end
  object out1: TTestPart
    InputPin.Form = Form1
  end
  object band1: TTestPart
    InputPin.Form = Form1
    InputPin.SourcePin = "Form1.player1.OutputPin"
    OutputPin.Form = Form1
    OutputPin.SinkPins = ["Form1.out1.InputPin"]
  end
end)"},
      {"link read before the pin's form", R"(object Form1: TTestForm
  object player1: TTestPart
    OutputPin.SinkPins = ["Form1.band1.InputPin"]
    OutputPin.Form = Form1
  end
  object out1: TTestPart
    InputPin.Form = Form1
  end
  object band1: TTestPart
    InputPin.SourcePin = "Form1.player1.OutputPin"
    InputPin.Form = Form1
    OutputPin.SinkPins = ["Form1.out1.InputPin"]
    OutputPin.Form = Form1
  end
end)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    Log.clear();
    // The form ends with the loop pass, so the full pin names, which are the same in all cases,
    // are free again for the next one.
    auto form = Read(c.Text);
    TTestPart *player = form->Part("player1"), *band = form->Part("band1"), *out = form->Part("out1");
    ASSERT_TRUE(player && band && out);
    // Both links are checked from the sink's side, which knows its one source; the sink count
    // below then rules out a doubled link.
    EXPECT_EQ(band->InputPin->SourcePin(), player->OutputPin.get());
    EXPECT_EQ(out->InputPin->SourcePin(), band->OutputPin.get());
    EXPECT_EQ(player->OutputPin->SinkPins().size(), 1u) << "a link stored on both ends is made once";
    EXPECT_TRUE(player->LinkedAtLoad && band->LinkedAtLoad && out->LinkedAtLoad)
        << "every link exists before any loaded notification";
    EXPECT_EQ(TOWPin::FindPin("Form1.band1.InputPin"), band->InputPin.get());

    // The operation goes from player1 through band1, whose input handler passes it on, to out1.
    // Receiving it once, with the same pointer, shows that both links work and neither is doubled.
    auto op = MakeOperation<TOWStartPumpOperation>();
    player->OutputPin->Notify(op);
    ASSERT_EQ(out->Received.size(), 1u) << "an operation goes down the whole chain";
    EXPECT_EQ(out->Received[0], op);
  }
}

TEST_F(ReaderTest, ValuesInStoredOrderThenEventsThenLoadedThenReady) {
  auto form = Read(ChainOnBothEnds);
  EXPECT_EQ(form->Caption, "Bandstop \"test\"");
  TTestPart* band = form->Part("band1");
  EXPECT_EQ(band->Alpha, 1.0);
  EXPECT_EQ(band->FreqLow, 1500.0);
  EXPECT_EQ(band->FreqHigh, 3500.0);
  // Just band1 has values that are logged. Loaded and Ready come in pairs per component in stored
  // order, player1, out1, band1, and the form is told last, when its children are ready.
  const std::vector<std::string> expected = {
      "band1.Alpha",    "band1.FreqLow", "band1.FreqHigh", "band1.OnPing",  "player1.Loaded", "player1.Ready",
      "out1.Loaded",    "out1.Ready",    "band1.Loaded",   "band1.Ready",   "Form1.Loaded"};
  EXPECT_EQ(Log, expected);
  ASSERT_TRUE(band->OnPing);
  // Calls the bound event as a component would, and the form's handler must see the component
  // passed as sender.
  band->OnPing(band);
  ASSERT_EQ(form->Pinged.size(), 1u);
  EXPECT_EQ(form->Pinged[0], band);
  // A repeated Loaded outside loading is harmless: it logs again but must not run ComponentReady a
  // second time.
  band->Loaded();
  EXPECT_EQ(band->ReadyRuns, 1) << "ComponentReady runs once";
}

TEST_F(ReaderTest, ComponentReadyRunsOnceAfterConstructionOutsideLoading) {
  // A base constructor cannot reach an override in a derived class, so ComponentReady has to be
  // run after construction is complete, before MakeComponent returns.
  auto part = MakeComponent<TTestPart>();
  EXPECT_EQ(part->ReadyRuns, 1);
  EXPECT_FALSE(part->Loading());
  part->Loaded();
  EXPECT_EQ(part->ReadyRuns, 1);
  {
    // Components made while this scope is alive start in the loading state, as they do when the
    // reader makes them.
    TLPComponent::TLoadingScope loading;
    auto loaded = MakeComponent<TTestPart>();
    EXPECT_TRUE(loaded->Loading());
    EXPECT_EQ(loaded->ReadyRuns, 0) << "while a description is read, ComponentReady waits for Loaded";
    loaded->Loaded();
    EXPECT_EQ(loaded->ReadyRuns, 1);
  }
}

TEST_F(ReaderTest, ReadsEveryKindOfValue) {
  // Besides the plain kinds this covers a bare word in a list, where b reads as "b", a doubled
  // backslash that becomes one, and an item without a Gain.
  auto form = Read(R"(object Form1: TTestForm
  # a comment line
  object band1: TTestPart
    Enabled = True
    Count = -0042
    BuffersAhead = 12
    Names = ["a", b, "c\\d"]
    Data = data("@device:pulse:null1", "Null sink")
    Filters = <
      item
        Name = "first"
        Gain = 0.5
      end
      item
        Name = "second"
      end
    >
  end
end)");
  TTestPart* band = form->Part("band1");
  EXPECT_TRUE(band->Enabled);
  // As octal, 0042 would be 34, so the result -42 shows that the zeros are skipped and the sign is
  // kept.
  EXPECT_EQ(band->Count, -42) << "leading zeros are decimal";
  EXPECT_EQ(band->Names, (std::vector<std::string>{"a", "b", "c\\d"}));
  EXPECT_EQ(band->Data, (std::pair<std::string, std::string>{"@device:pulse:null1", "Null sink"}));
  ASSERT_EQ(band->Filters.Count(), 2);
  EXPECT_EQ(band->Filters.Items(0)->Name, "first");
  EXPECT_EQ(band->Filters.Items(0)->Gain, 0.5);
  // An item's index is its place in the collection, counted from 0, so the second item has 1.
  EXPECT_EQ(band->Filters.Items(1)->Index(), 1);

  // Assign must make items of its own: deleting from the copy leaves the source with both of its
  // items.
  TLPCollection<TTestItem> copy;
  copy.Assign(band->Filters);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(1)->Name, "second");
  // Deleting the first item moves "second" from index 1 to 0, so the index has to follow the
  // removal.
  copy.Delete(0);
  EXPECT_EQ(copy.Items(0)->Index(), 0);
  EXPECT_EQ(band->Filters.Count(), 2);
}

TEST_F(ReaderTest, ErrorsNameTheirLine) {
  std::string deep = "object Form1: TTestForm\n  object band1: TTestPart\n    Names = ";
  // The 500 brackets are never closed, so the depth limit must be reported before the end of the
  // text is reached.
  for (int i = 0; i < 500; ++i) deep += "[";
  struct TCase {
    const char* Label;
    std::string Text;
    int Line;
    const char* Says;
  } cases[] = {
      {"missing '='", "object Form1: TTestForm\n  Caption \"x\"\nend", 2, "expected '='"},
      {"unterminated string", "object Form1: TTestForm\n\n  Caption = \"x\nend", 3, "unterminated string"},
      {"unknown escape", "object Form1: TTestForm\n  Caption = \"\\q\"\nend", 2, "unknown escape"},
      {"unexpected character", "object Form1: TTestForm\n  Caption = $12\nend", 2, "unexpected character"},
      {"bad number", "object Form1: TTestForm\n  object b: TTestPart\n    Count = 12ab\n  end\nend", 3, "bad number"},
      {"number out of range", "object Form1: TTestForm\n  object b: TTestPart\n    Count = 99999999999999999999\n  end\nend",
       3, "out of range"},
      {"missing end", "object Form1: TTestForm\n  object b: TTestPart\n    Alpha = 1\n", 4, "missing 'end'"},
      {"text after the end", "object Form1: TTestForm\nend\nend", 3, "text after the last 'end'"},
      {"no object", "Caption = 1", 1, "expected 'object'"},
      {"empty text", "", 1, "expected 'object'"},
      {"unknown class", "object Form1: TTestForm\n  object b: TNoSuchClass\n  end\nend", 2, "unknown class TNoSuchClass"},
      {"unknown property", "object Form1: TTestForm\n  object b: TTestPart\n    Beta = 1\n  end\nend", 3,
       "unknown property Beta of b"},
      {"unknown sub-object property", "object Form1: TTestForm\n  object b: TTestPart\n    InputPin.Colour = 1\n  end\nend",
       3, "unknown property InputPin.Colour"},
      {"value of the wrong kind", "object Form1: TTestForm\n  object b: TTestPart\n\n    Alpha = \"high\"\n  end\nend", 4,
       "b.Alpha: expected a number"},
      {"setter refuses the value", "object Form1: TTestForm\n  object b: TTestPart\n    Alpha = -1\n  end\nend", 3,
       "b.Alpha: Alpha must not be negative"},
      {"wrong kind in a collection item",
       "object Form1: TTestForm\n  object b: TTestPart\n    Filters = <\n      item\n        Gain = \"x\"\n      end\n    >\n  end\nend",
       5, "Gain: expected a number"},
      {"unknown handler", "object Form1: TTestForm\n  object b: TTestPart\n    OnPing = @Nowhere\n  end\nend", 3,
       "unknown handler Nowhere"},
      {"unknown event", "object Form1: TTestForm\n  object b: TTestPart\n    OnPong = @PingHandler\n  end\nend", 3,
       "unknown event OnPong"},
      {"pins that cannot be linked",
       "object Form1: TTestForm\n  object a: TTestPart\n    OutputPin.Form = Form1\n  end\n  object b: TTestPart\n"
       "    OutputPin.Form = Form1\n    OutputPin.SinkPins = [\"Form1.a.OutputPin\"]\n  end\nend",
       7, "Can't connect"},
      {"a sink pin given sinks", "object Form1: TTestForm\n  object a: TTestPart\n    InputPin.SinkPins = [\"x\"]\n  end\nend",
       3, "a sink pin has no SinkPins"},
      {"objects in an object that holds none",
       "object Form1: TTestForm\n  object a: TTestPart\n    object c: TTestPart\n    end\n  end\nend", 3,
       "cannot hold objects"},
      {"nested too deeply", deep, 3, "nested too deeply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    try {
      Read(c.Text);
      // Records the failure and carries on, so one case without an error does not hide the results
      // of the later ones.
      ADD_FAILURE() << "no error";
    } catch (const ESLException& e) {
      const std::string msg = e.what();
      EXPECT_EQ(msg.rfind("test.window: line " + std::to_string(c.Line) + ": ", 0), 0u) << msg;
      EXPECT_NE(msg.find(c.Says), std::string::npos) << msg;
    }
  }
}

TEST_F(ReaderTest, AFailedReadLeavesNoLinksBehind) {
  // The read fails at the unknown class, when player1 has already asked for a pin of band1 that is
  // not going to be made. That pending link must go with the form.
  EXPECT_THROW(Read("object Form1: TTestForm\n  object player1: TTestPart\n    OutputPin.Form = Form1\n"
                    "    OutputPin.SinkPins = [\"Form1.band1.InputPin\"]\n  end\n  object x: TNoSuchClass\n  end\nend"),
               ESLException);
  // The placeholder for band1.InputPin went with player1: a new chain links cleanly.
  auto form = Read(ChainOnBothEnds);
  // The new form uses the same full names, so a leftover entry from the failed read would meet
  // these pins; the count must be the one link to band1.
  EXPECT_EQ(form->Part("player1")->OutputPin->SinkPins().size(), 1u);
}

}  // namespace
