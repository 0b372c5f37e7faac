// A stored description creates band1 by class name, applies its properties through the
// setters and links its pins by full name.
#include <gtest/gtest.h>

#include "filter/ALBandStop.h"
#include "framework/DescriptionReader.h"
#include "framework/SLExceptions.h"
#include "tests/filter/FilterRig.h"

using namespace filterrig;

namespace {

class TTestForm : public TLPStreamRoot {
 public:
  // Runs before the base destructor, so the children go while the form is still a whole TTestForm.
  ~TTestForm() override { DestroyChildren(); }
};

// Registers a factory that names the new component and gives its one pin the root's name, the
// first part of full names such as "Form1.out1.InputPin".
template <typename T>
void RegisterTestClass(const std::string& className) {
  TLPStreamRoot::RegisterClass(className, [](TLPStreamRoot& root, const std::string& name) {
    auto c = std::make_unique<T>();
    c->SetName(name);
    // The branch not taken is never instantiated for T, so a source needs no InputPin and a sink
    // no OutputPin().
    if constexpr (std::is_same_v<T, TTestSource>)
      c->OutputPin().SetForm(root.RootName());
    else
      c->InputPin->SetForm(root.RootName());
    return std::unique_ptr<TLPStreamable>(std::move(c));
  });
}

// player1 and band1 each name a pin of an object that comes later in the text, so links can't be
// resolved while reading straight down.
const char* const kDescription = R"(
object Form1: TTestForm
  object player1: TTestSource
    OutputPin.SinkPins = ["Form1.band1.InputPin"]
  end
  object band1: TALBandStop
    Enabled = False
    Alpha = 2.5
    FreqLow = 1000
    FreqHigh = 4000.5
    NumTaps = 40
    WindowType = wtKaiser
    OutputPin.SinkPins = ["Form1.out1.InputPin"]
  end
  object out1: TTestSink
  end
end
)";

}  // namespace

TEST(StoredTest, DescriptionCreatesAndLinksBand1) {
  // Registration has to come before Read, which creates the children by class name; the form
  // itself is passed in ready made.
  RegisterFilterClasses();
  RegisterTestClass<TTestSource>("TTestSource");
  RegisterTestClass<TTestSink>("TTestSink");
  ASSERT_TRUE(TLPStreamRoot::IsClassRegistered("TALBandStop"));

  TTestForm form;
  TLPDescriptionReader::Read(form, kDescription, "test description");
  auto* band = dynamic_cast<TALBandStop*>(form.FindChild("band1"));
  auto* player = dynamic_cast<TTestSource*>(form.FindChild("player1"));
  auto* out = dynamic_cast<TTestSink*>(form.FindChild("out1"));
  ASSERT_TRUE(band && player && out);

  EXPECT_EQ(band->Name(), "band1");
  EXPECT_FALSE(band->Enabled());
  EXPECT_EQ(band->Alpha(), 2.5);
  EXPECT_EQ(band->FreqLow(), 1000);
  EXPECT_EQ(band->FreqHigh(), 4000.5);
  // The stored 40 reads back as 41, so the value went through the setter and not straight into a
  // field.
  EXPECT_EQ(band->NumTaps(), 41);
  EXPECT_EQ(band->WindowType(), TSLWindowType::wtKaiser);
  EXPECT_EQ(band->InputPin()->FullName(), "Form1.band1.InputPin");
  // The text names only sink pins; the link must also show from the sink's side.
  EXPECT_EQ(band->InputPin()->SourcePin(), &player->OutputPin());
  EXPECT_EQ(out->InputPin->SourcePin(), band->OutputPin());

  // The chain works: a start reaches the output and designs for the stream.
  player->OutputPin().Notify(MakeOperation<TOWStartWaveOperation>(MakePcmFormat(44100, 16, 2, 3), 44100.0, false));
  // band1 is stored with Enabled = False, yet it passes the start on and designs its taps.
  EXPECT_EQ(out->Count<TOWStartWaveOperation>(), 1);
  std::vector<double> want;
  // Exact equality needs the same inputs: the adjusted 41 taps and the 44100 of the format sent
  // above.
  DesignBandStop(want, 41, TSLWindowType::wtKaiser, 1000, 4000.5, 44100, 2.5);
  EXPECT_EQ(band->CurrentTaps(), want);
}

TEST(StoredTest, UnknownWindowTypeIsReportedWithItsLine) {
  RegisterFilterClasses();
  TTestForm form;
  try {
    TLPDescriptionReader::Read(form, "object Form2: TTestForm\n  object band2: TALBandStop\n    WindowType = wtTriangle\n  end\nend\n",
                               "bad description");
    FAIL() << "no error";
  } catch (const ESLException& e) {
    EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("wtTriangle"), std::string::npos) << e.what();
  }
}
