// The filter in a chain: a source feeds band stop blocks through its pins, a sink records
// what comes out, and a plain reference convolution says what must come out.
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <string>
#include <thread>

#include "filter/ALBandStop.h"
#include "tests/filter/BandChain.h"

using namespace filterrig;

// ---- filtering against the reference, for every container and any cut of the stream ----

struct TStreamCase {
  int Bits;
  int Channels;
};

// Adds nothing to the gtest base; the fixture gives TEST_P its parameter type, and the suite below
// runs the body once for each container and channel pair.
class StreamTest : public ::testing::TestWithParam<TStreamCase> {};

TEST_P(StreamTest, OutputIsTheReferenceConvolutionWhateverTheBlockCuts) {
  const auto [bits, channels] = GetParam();
  const size_t frames = 9000;
  // Samples are interleaved, so 9000 stereo frames take 18000 values.
  const auto input = RandomSamples(frames * channels, bits, 1234 + bits + channels);
  // With 41 taps a block needs the 40 frames before it, so cuts from 1 to 21 frames make several
  // earlier blocks contribute to one output, while 1000 and 4410 exceed the history. The mixed
  // pattern runs through its 5467 frames once, then 1057 more in six blocks, and its last cut
  // shrinks from 4410 to the 2476 frames left.
  const std::vector<std::vector<size_t>> cuts = {{1}, {7}, {8}, {20}, {21}, {1000}, {4410}, {1, 7, 8, 20, 21, 1000, 4410}};
  TExpected want;
  for (const auto& pattern : cuts) {
    TChain chain(bits, channels);
    chain.Start();
    // The taps exist only after Start, so the reference is computed inside the loop, once. The
    // later chains have the same settings and rate and therefore share it; an empty Samples marks
    // that it is still to be made.
    if (want.Samples.empty()) want = ReferenceFIR(input, channels, bits, chain.Band->CurrentTaps());
    std::vector<TALAudioBufferPtr> sent;
    size_t at = 0;
    for (size_t i = 0; at < frames; ++i) {
      const size_t n = std::min(pattern[i % pattern.size()], frames - at);
      // The chain gets the same block object that is kept here, so a filter that wrote into its
      // input would show up in the comparison after the loop.
      sent.push_back(MakeBlock(chain.Format, input, at, n));
      chain.Send(sent.back());
      at += n;
    }
    std::string what = std::to_string(bits) + "-bit, " + std::to_string(channels) + " ch, blocks of " +
                       std::to_string(pattern.front()) + (pattern.size() > 1 ? " and others" : "");
    ExpectMatches(chain.Output(), want, what);
    // The sender's blocks are never changed by filtering.
    std::vector<int64_t> sentBack;
    for (const auto& b : sent) {
      auto d = Decode(std::vector<uint8_t>(b->Data(), b->Data() + b->ByteSize()), bits);
      sentBack.insert(sentBack.end(), d.begin(), d.end());
    }
    EXPECT_EQ(sentBack, input) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, StreamTest,
                         ::testing::Values(TStreamCase{8, 1}, TStreamCase{8, 2}, TStreamCase{16, 1}, TStreamCase{16, 2},
                                           TStreamCase{24, 1}, TStreamCase{24, 2}, TStreamCase{32, 1},
                                           TStreamCase{32, 2}),
                         [](const auto& info) {
                           // gtest accepts only letters, digits and underscores in these names and
                           // needs them to be unique, giving for instance 16bit_2ch.
                           return std::to_string(info.param.Bits) + "bit_" + std::to_string(info.param.Channels) + "ch";
                         });

TEST(StreamTest, StereoChannelsAreFilteredIndependently) {
  // Left carries a signal, right is silent: nothing of the left may leak into the right.
  TChain chain(16, 2);
  chain.Start();
  std::vector<int64_t> input(2 * 3000);
  // Only the even positions are written; the right channel keeps the zeros of the vector's
  // construction. A step of 0.3 radians per frame is about 2105 Hz at 44100, inside the default
  // 1500-3500 Hz band, so the left channel comes out quieter but not silent.
  for (size_t i = 0; i < 3000; ++i) input[2 * i] = static_cast<int64_t>(20000 * std::sin(i * 0.3));
  chain.SendFrames(input, 0, 3000);
  const auto out = chain.Output();
  ASSERT_EQ(out.size(), input.size());
  int leftNonZero = 0;
  for (size_t i = 0; i < 3000; ++i) {
    EXPECT_EQ(out[2 * i + 1], 0) << "right channel at frame " << i;
    leftNonZero += out[2 * i] != 0;
  }
  // The margin of 100 frames allows for outputs that are zero at the start or round to zero near a
  // crossing.
  EXPECT_GT(leftNonZero, 2900);
}

// ---- conversion rules, with taps chosen by the test ----

class TFixedTapsFilter : public TALCommonFIRFilter {
 public:
  // Read by DesignTaps when a stream starts, so it has to be filled in before the start operation
  // is sent.
  std::vector<double> Fixed;
  std::string ClassName() const override { return "TFixedTapsFilter"; }

 protected:
  // The base class hands over the vector already sized, and this override keeps that size: a
  // shorter Fixed is padded with zeros and a longer one is cut. {0.5} therefore means y = 0.5 * x
  // with no delay, as tap 0 weighs the newest frame.
  void DesignTaps(TSLAReal& taps) override {
    for (size_t i = 0; i < taps.size(); ++i) taps[i] = i < Fixed.size() ? Fixed[i] : 0.0;
  }
};

// Source, fixed-tap filter and sink joined into a running stream by the constructor. Give each
// experiment its own chain: the filter's history would carry frames from one Run into the next.
struct TFixedChain {
  TLPComponentPtr<TTestSource> Source = MakeComponent<TTestSource>();
  TLPComponentPtr<TFixedTapsFilter> Filter = MakeComponent<TFixedTapsFilter>();
  TLPComponentPtr<TTestSink> Sink = MakeComponent<TTestSink>();
  // Announced in the constructor and used again by Run to build and decode blocks; the two must
  // agree, since a block with another layout bypasses the filter.
  TWaveFormatExtensible Format;
  TFixedChain(int bits, std::vector<double> taps, int channels = 1) {
    Filter->Fixed = std::move(taps);
    Source->OutputPin().Connect(Filter->InputPin());
    Filter->OutputPin()->Connect(Sink->InputPin.get());
    Format = MakePcmFormat(44100, static_cast<uint16_t>(bits), static_cast<uint16_t>(channels),
                           DefaultChannelMask(static_cast<uint16_t>(channels)));
    // Sent last, because the start triggers the tap design and has to find both Fixed and the
    // connections in place.
    Source->OutputPin().Notify(MakeOperation<TOWStartWaveOperation>(Format, 44100.0, false));
  }
  ~TFixedChain() {
    // Taken down from the downstream end, so each component goes before the one that feeds it.
    Sink.reset();
    Filter.reset();
    Source.reset();
  }
  // Sends everything as one block and returns only what that block produced, since the sink is
  // cleared first. The sample count should be a multiple of the channel count, or the division
  // drops the incomplete last frame.
  std::vector<int64_t> Run(const std::vector<int64_t>& samples) {
    Sink->Clear();
    Source->OutputPin().SendBuffer(MakeBlock(Format, samples, 0, samples.size() / Format.Format.nChannels));
    return Decode(Sink->AllBytes(), Format.Format.wBitsPerSample);
  }
};

// A single unit tap in the middle is a pure delay of n / 2 frames: 20 for 41 taps.
std::vector<double> Centre(int n = 41) {
  std::vector<double> t(n, 0.0);
  t[n / 2] = 1.0;
  return t;
}

TEST(ConversionTest, CentreTapDelaysByHalfTheTapsAndLimitsTheLowest16BitValue) {
  TFixedChain chain(16, Centre());
  std::vector<int64_t> in = {-32768, 32767, 1, -1, 0, 12345, -32768, -32767};
  // The padding pushes the eight chosen values through the delay: they come out at positions 20 to
  // 27 of 60.
  in.resize(60, 7);
  const auto out = chain.Run(in);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(out[i], 0) << i;
  // Output 20 is input 0, so -32768 is expected as -32767: the output range is symmetric and
  // leaves out the lowest 16-bit value. The other inputs come back exactly.
  for (size_t i = 20; i < out.size(); ++i) EXPECT_EQ(out[i], std::max<int64_t>(in[i - 20], -32767)) << i;
}

TEST(ConversionTest, EightBitZeroLevelIs127) {
  TFixedChain zero(8, std::vector<double>(41, 0.0));
  const auto out = zero.Run({0, 255, 128, 127, 1, 200});
  // Silence in 8 bits is the byte 127, whatever the input was, because the conversion subtracts
  // 127 before filtering and adds it back afterwards.
  EXPECT_EQ(out, std::vector<int64_t>(6, 127));
  // With a unit tap an input of 127 stays 127 (it is zero), and the range ends survive.
  TFixedChain unit(8, {1.0});
  // The bytes 0 and 255 become -127 and 128, which a unit tap returns to 0 and 255 without any
  // clamping.
  EXPECT_EQ(unit.Run({127, 0, 255, 128, 126}), (std::vector<int64_t>{127, 0, 255, 128, 126}));
}

TEST(ConversionTest, TwentyFourBitSignComesFromBit23) {
  TFixedChain unit(24, {1.0});
  // Were bit 23 not extended, -1 would be read as 16777215 and clamp to 8388607. The lowest value,
  // -8388608, is limited to -8388607 as in the 16-bit case.
  EXPECT_EQ(unit.Run({-8388608, 8388607, -1, 1, -8388607}),
            (std::vector<int64_t>{-8388607, 8388607, -1, 1, -8388607}));
}

TEST(ConversionTest, RoundsHalfToEvenAndClampsPerContainer) {
  struct TCase {
    int Bits;
    std::vector<int64_t> In;
    // Becomes tap 0 with zeros behind it, so each expected value depends on the input at the same
    // position alone.
    double Tap;
    std::vector<int64_t> Out;
  };
  // The limit applies to the result, not the input: -8388608 * 0.5 gives exactly -4194304. In 8
  // bits the rounding comes after 127 is added back: 130 gives 1.5 + 127 = 128.5 and rounds to
  // 128, whereas rounding 1.5 first would give 129. With gain 2, byte 200 gives 73 * 2 + 127 = 273
  // and clamps to 255.
  const std::vector<TCase> cases = {
      // x * 0.5: 1 -> 0.5 -> 0, 3 -> 1.5 -> 2, 5 -> 2.5 -> 2, -3 -> -1.5 -> -2
      {16, {1, 3, 5, -3, -1}, 0.5, {0, 2, 2, -2, -0}},
      {24, {1, 3, 5, -3, -8388608}, 0.5, {0, 2, 2, -2, -4194304}},
      {32, {1, 3, 5, -3, 2147483647}, 0.5, {0, 2, 2, -2, 1073741824}},
      // 8-bit: x = byte - 127; 128 -> 0.5 -> 127.5 -> 128; 130 -> 1.5 -> 128.5 -> 128
      {8, {128, 130, 132, 126}, 0.5, {128, 128, 130, 126}},
      // gains beyond the range clamp
      {16, {20000, -20000, 32767}, 2.0, {32767, -32767, 32767}},
      {24, {8000000, -8000000}, 2.0, {8388607, -8388607}},
      {32, {2000000000, -2000000000, -2147483648LL}, 2.0, {2147483647, -2147483647, -2147483647}},
      {8, {255, 0, 200}, 2.0, {255, 0, 255}},
  };
  for (const auto& c : cases) {
    TFixedChain chain(c.Bits, {c.Tap});
    EXPECT_EQ(chain.Run(c.In), c.Out) << c.Bits << "-bit, tap " << c.Tap;
  }
}

TEST(ConversionTest, OtherContainerSizesPassUnchanged) {
  auto source = MakeComponent<TTestSource>();
  auto filter = MakeComponent<TFixedTapsFilter>();
  auto sink = MakeComponent<TTestSink>();
  // A zero tap would turn processed samples into silence, so finding the original bytes at the
  // sink proves that the filter was bypassed.
  filter->Fixed = {0.0};
  source->OutputPin().Connect(filter->InputPin());
  filter->OutputPin()->Connect(sink->InputPin.get());
  // The stream is announced with a 20-bit container, which no conversion rule covers; its
  // blocks come in three-byte frames.
  auto announced = MakePcmFormat(44100, 20, 1, 1);
  // Both fields are set by hand so that the case does not depend on how MakePcmFormat fills them
  // for 20 bits.
  announced.Format.wBitsPerSample = 20;
  announced.Format.nBlockAlign = 3;
  source->OutputPin().Notify(MakeOperation<TOWStartWaveOperation>(announced, 44100.0, false));
  // Four frames of three bytes match the announced block alignment, which leaves the container
  // size as the only reason to bypass.
  auto block = TALAudioBuffer::Create(MakePcmFormat(44100, 24, 1, 1), 4);
  const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::memcpy(block->WritableData(), bytes, 12);
  source->OutputPin().SendBuffer(block);
  ASSERT_EQ(sink->Blocks().size(), 1u);
  EXPECT_EQ(sink->Blocks()[0].Bytes, std::vector<uint8_t>(bytes, bytes + 12));
  sink.reset();
  filter.reset();
}

TEST(ConversionTest, BlockWhoseLayoutIsNotTheStreamsPassesUnchanged) {
  // The announced frame is 8 bytes and the block's frame 2. Read by the stream's layout, three
  // frames would need 24 bytes from a block that holds 6. The zero tap again makes any processing
  // visible.
  TFixedChain chain(32, {0.0}, 2);  // stream announced as 32-bit stereo
  auto small = TALAudioBuffer::Create(MakePcmFormat(44100, 16, 1, 1), 3);  // 2 bytes a frame
  const uint8_t bytes[6] = {9, 8, 7, 6, 5, 4};
  std::memcpy(small->WritableData(), bytes, 6);
  chain.Source->OutputPin().SendBuffer(small);
  ASSERT_EQ(chain.Sink->Blocks().size(), 1u);
  EXPECT_EQ(chain.Sink->Blocks()[0].Bytes, std::vector<uint8_t>(bytes, bytes + 6));
}

// ---- history and redesign ----

TEST(HistoryTest, KeepsTheLastInputFramesAsARing) {
  // 41 taps need the 40 frames before a block to continue it.
  TChain chain(16, 1);
  chain.Start();
  const auto input = RandomSamples(1000, 16, 7);
  chain.SendFrames(input, 0, 1000);
  ASSERT_TRUE(chain.Band->CurrentHistory());
  // The fill is the position just after the newest frame. When that falls on the end of the ring
  // it reads 40, not 0; 0 is what a fresh history reports.
  EXPECT_EQ(chain.Band->CurrentHistoryFill(), 40);
  const auto& h = *chain.Band->CurrentHistory();
  EXPECT_EQ(Decode(std::vector<uint8_t>(h.Data(), h.Data() + h.ByteSize()), 16), Slice(input, 1, 960, 40));

  TChain ring(16, 1);
  ring.Start();
  // Three blocks of 16 frames: 16, 32, then 48 - 40 = 8 after wrapping.
  const std::vector<int> fills = {16, 32, 8};
  for (int i = 0; i < 3; ++i) {
    ring.SendFrames(input, 16 * i, 16);
    EXPECT_EQ(ring.Band->CurrentHistoryFill(), fills[i]);
  }
  // Positions 32-39 hold frames 32-39, positions 0-7 frames 40-47, 8-31 frames 8-31.
  const auto& r = *ring.Band->CurrentHistory();
  const auto held = Decode(std::vector<uint8_t>(r.Data(), r.Data() + r.ByteSize()), 16);
  // The third block wrote frames 32 to 47: eight up to the ring's end, then eight over the oldest
  // ones, hence the offset of 40 below position 8.
  for (int pos = 0; pos < 40; ++pos) EXPECT_EQ(held[pos], input[pos < 8 ? pos + 40 : pos]) << "position " << pos;
}

TEST(RedesignTest, EveryParameterMarksARedesignOnlyWhileStreaming) {
  TChain chain(16, 1);
  // Before the first stream a change only stores the value.
  chain.Band->SetNumTaps(31);
  // The new count is picked up by the design at Start instead, which gives 31 taps and 30 history
  // frames below.
  EXPECT_FALSE(chain.Band->IsRedesignPending());
  chain.Start();
  EXPECT_EQ(chain.Band->CurrentTaps().size(), 31u);
  EXPECT_EQ(chain.Band->CurrentHistory()->SampleCount(), 30u);
  // The order matters, because each step must alter the taps. Hamming's formula has no alpha, so
  // the Alpha step changes something only after WindowType has selected Blackman.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"NumTaps", [&] { chain.Band->SetNumTaps(41); }},
      {"WindowType", [&] { chain.Band->SetWindowType(TSLWindowType::wtBlackman); }},
      {"Alpha", [&] { chain.Band->SetAlpha(-0.16); }},
      {"FreqLow", [&] { chain.Band->SetFreqLow(1000); }},
      {"FreqHigh", [&] { chain.Band->SetFreqHigh(5000); }},
  };
  // Blocks longer than a ramp, so each change is taken and faded in within its block.
  const size_t frames = chain.Band->RampFrames() + 100;
  const auto input = RandomSamples(frames, 16, 3);
  for (const auto& [name, change] : changes) {
    const auto before = chain.Band->CurrentTaps();
    change();
    // A setter only marks the change; the taps are replaced when the next block arrives, which is
    // why the flag is checked on both sides of SendFrames.
    EXPECT_TRUE(chain.Band->IsRedesignPending()) << name;
    chain.SendFrames(input, 0, frames);
    EXPECT_FALSE(chain.Band->IsRedesignPending()) << name;
    EXPECT_FALSE(chain.Band->IsRamping()) << name;
    EXPECT_NE(chain.Band->CurrentTaps(), before) << name;
  }
  // Setting the same value again is no change.
  chain.Band->SetAlpha(-0.16);
  // The value is compared after being raised to the next odd number.
  chain.Band->SetNumTaps(40);  // becomes 41, the current value
  EXPECT_FALSE(chain.Band->IsRedesignPending());
  // History follows NumTaps: 40 frames for 41 taps.
  EXPECT_EQ(chain.Band->CurrentHistory()->SampleCount(), 40u);
}

TEST(RedesignTest, NewStreamWithOtherChannelCountStartsFresh) {
  TChain chain(16, 2);
  chain.Start();
  const auto stereo = RandomSamples(2 * 500, 16, 5);
  chain.SendFrames(stereo, 0, 500);
  chain.Source->OutputPin().Notify(MakeOperation<TOWSLPauseOperation>());
  chain.Band->SetFreqHigh(6000);
  // The chain's Start announces whatever Format holds, so replacing it here makes the next stream
  // mono at 22050 Hz.
  chain.Format = MakePcmFormat(22050, 16, 1, 1);
  chain.Start();
  // The start has already designed with the new upper edge, so nothing is left for the first block
  // to pick up.
  EXPECT_FALSE(chain.Band->IsRedesignPending());
  const auto& h = *chain.Band->CurrentHistory();
  EXPECT_EQ(h.Channels(), 1);
  EXPECT_EQ(h.SampleCount(), 40u);
  EXPECT_EQ(chain.Band->CurrentHistoryFill(), 0);
  // The ring has the mono layout and holds only zeros. Leftover stereo frames would distort the
  // first 40 outputs and break the comparison with the reference, which starts from silence.
  EXPECT_EQ(Decode(std::vector<uint8_t>(h.Data(), h.Data() + h.ByteSize()), 16), std::vector<int64_t>(40, 0));

  // Without this the output would still begin with the 500 stereo frames.
  chain.Sink->Clear();
  const auto mono = RandomSamples(800, 16, 6);
  chain.SendFrames(mono, 0, 800);
  ExpectMatches(chain.Output(), ReferenceFIR(mono, 1, 16, chain.Band->CurrentTaps()), "new mono stream");
}

// ---- enabling ----

TEST(EnabledTest, EnablePinSetsEnabled) {
  TChain chain(16, 1);
  auto control = MakeComponent<TTestSource>();
  TOWBoolStatePin state(control.get(), "State", {});
  state.Connect(chain.Band->EnablePin());
  // Going through true first makes the following false a real change of the pin's value.
  state.SetValue(true);
  state.SetValue(false);
  EXPECT_FALSE(chain.Band->Enabled());
  chain.Start();
  const auto input = RandomSamples(300, 16, 12);
  chain.SendFrames(input, 0, 300);
  // Disabled means byte for byte: even the conversion, which would limit -32768, is skipped.
  EXPECT_EQ(chain.Sink->Blocks().back().Bytes, Encode(input, 16));
  state.SetValue(true);
  EXPECT_TRUE(chain.Band->Enabled());
  state.Disconnect();
}

// ---- the frame ----

class TCountingFilter : public TALCommonFilter {
 public:
  int Calls = 0;

 protected:
  // Counts, then leaves the work to the base class, so Calls tells whether the frame asked for
  // processing while the blocks still flow as usual.
  void ProcessData(const TALAudioBufferPtr& in, TALAudioBufferPtr& out, bool& send) override {
    ++Calls;
    TALCommonFilter::ProcessData(in, out, send);
  }
};

TEST(FrameTest, UnconnectedOutputNeverProcesses) {
  auto source = MakeComponent<TTestSource>();
  auto filter = MakeComponent<TCountingFilter>();
  auto sink = MakeComponent<TTestSink>();
  source->OutputPin().Connect(filter->InputPin());
  const auto format = MakePcmFormat(44100, 16, 2, 3);
  source->OutputPin().Notify(MakeOperation<TOWStartWaveOperation>(format, 44100.0, false));
  for (int i = 0; i < 5; ++i) source->OutputPin().SendBuffer(TALAudioBuffer::Create(format, 100));
  EXPECT_EQ(filter->Calls, 0);
  // Connected in the middle of the stream: the sink has missed the start operation, yet the next
  // three blocks are processed and reach it.
  filter->OutputPin()->Connect(sink->InputPin.get());
  for (int i = 0; i < 3; ++i) source->OutputPin().SendBuffer(TALAudioBuffer::Create(format, 100));
  EXPECT_EQ(filter->Calls, 3);
  EXPECT_EQ(sink->Blocks().size(), 3u);
  filter->SetEnabled(false);
  source->OutputPin().SendBuffer(TALAudioBuffer::Create(format, 100));
  // The count stays at 3 while the sink gets a fourth block, so a disabled filter forwards without
  // calling ProcessData.
  EXPECT_EQ(filter->Calls, 3);
  EXPECT_EQ(sink->Blocks().size(), 4u);
  sink.reset();
  filter.reset();
}

TEST(FrameTest, StampsBlocksWithoutValidTime) {
  TChain chain(16, 2);
  chain.Start();
  // Sends a new block without a valid stamp and returns the stamp the sink saw on it. Each call
  // also moves the filter's running time on by the block's length.
  auto unstamped = [&](uint32_t frames) {
    auto b = TALAudioBuffer::Create(chain.Format, frames);
    chain.Send(b);
    EXPECT_FALSE(b->TimeStamp().Valid) << "the sender's own block keeps its stamp";
    return chain.Sink->Blocks().back().Stamp;
  };
  auto s = unstamped(4410);
  EXPECT_TRUE(s.Valid);
  EXPECT_EQ(s.StartTime, 0);
  // Times are in units of 100 ns: 4410 frames at 44100 Hz last 0.1 s, or 1000000 units. One frame
  // would be 226.76 units, hence the truncated 226 below.
  EXPECT_EQ(s.EndTime, 1000000);
  s = unstamped(4410);
  EXPECT_EQ(s.StartTime, 1000000);
  EXPECT_EQ(s.EndTime, 2000000);
  s = unstamped(1);  // 1 frame lasts 226 units (truncated)
  EXPECT_EQ(s.EndTime - s.StartTime, 226);

  // A valid stamp is kept, and the running time continues from its end.
  auto stamped = TALAudioBuffer::Create(chain.Format, 441);
  stamped->TimeStamp() = {true, 50000000, 50100000};
  chain.Send(stamped);
  EXPECT_EQ(chain.Sink->Blocks().back().Stamp.StartTime, 50000000);
  EXPECT_EQ(chain.Sink->Blocks().back().Stamp.EndTime, 50100000);
  s = unstamped(441);
  EXPECT_EQ(s.StartTime, 50100000);
  EXPECT_EQ(s.EndTime, 50200000);

  // A redesign inside the stream keeps the running time.
  chain.Band->SetFreqLow(700);
  s = unstamped(441);
  EXPECT_EQ(s.StartTime, 50200000);

  // A stop and a start both begin again at 0.
  chain.Source->OutputPin().Notify(MakeOperation<TOWStopOperation>());
  EXPECT_EQ(unstamped(441).StartTime, 0);
  // The running time now stands at 200000, so the 0 after the next start can only come from that
  // start.
  unstamped(441);
  chain.Start();
  EXPECT_EQ(unstamped(441).StartTime, 0);
}

TEST(FrameTest, PauseAndResumePassBothWays) {
  TChain chain(16, 2);
  chain.Source->OutputPin().Notify(MakeOperation<TOWSLPauseOperation>());
  chain.Source->OutputPin().Notify(MakeOperation<TOWSLResumeOperation>());
  EXPECT_EQ(chain.Sink->Count<TOWSLPauseOperation>(), 1);
  EXPECT_EQ(chain.Sink->Count<TOWSLResumeOperation>(), 1);

  // From downstream they go upstream, as does a master pump.
  chain.Sink->InputPin->Notify(MakeOperation<TOWSLPauseOperation>());
  chain.Sink->InputPin->Notify(MakeOperation<TOWSLResumeOperation>());
  chain.Sink->InputPin->Notify(MakeOperation<TOWMasterPumpOperation>());
  // The order of arrival is checked too, by index.
  ASSERT_EQ(chain.Source->Upstream().size(), 3u);
  EXPECT_TRUE(OperationIs<TOWSLPauseOperation>(chain.Source->Upstream()[0]));
  EXPECT_TRUE(OperationIs<TOWSLResumeOperation>(chain.Source->Upstream()[1]));
  EXPECT_TRUE(OperationIs<TOWMasterPumpOperation>(chain.Source->Upstream()[2]));

  // With nothing upstream, an operation from downstream is handled as if it came in.
  chain.Band->InputPin()->Disconnect();
  // The sink already holds earlier operations, so the check counts from here.
  const size_t seen = chain.Sink->Operations().size();
  chain.Sink->InputPin->Notify(MakeOperation<TOWSLResumeOperation>());
  ASSERT_EQ(chain.Sink->Operations().size(), seen + 1);
  EXPECT_TRUE(OperationIs<TOWSLResumeOperation>(chain.Sink->Operations().back()));
}

TEST(FrameTest, StartIsPassedOnBeforeTheRedesignAndStopReleasesTheStates) {
  TChain chain(16, 1);
  chain.Start();
  EXPECT_EQ(chain.Sink->Count<TOWStartWaveOperation>(), 1);
  EXPECT_TRUE(chain.Band->AreStatesReady());
  chain.Source->OutputPin().Notify(MakeOperation<TOWEndStopOperation>());
  // The end-stop sent by the source counts at the sink as one TOWStopOperation.
  EXPECT_EQ(chain.Sink->Count<TOWStopOperation>(), 1);
  EXPECT_FALSE(chain.Band->AreStatesReady());
  // A block after the stop passes through the conversion with y = x.
  chain.Sink->Clear();
  chain.SendFrames({-32768, 5, -7, 32767}, 0, 4);
  // -32768 comes out as -32767, which shows that the samples still go through the conversion;
  // before the first stream, in the next test, it survives.
  EXPECT_EQ(chain.Output(), (std::vector<int64_t>{-32767, 5, -7, 32767}));
  // Unless a change is pending: then the states are rebuilt first.
  chain.Band->SetFreqLow(900);
  EXPECT_FALSE(chain.Band->IsRedesignPending());  // no live states, nothing to mark
}

TEST(FrameTest, BeforeTheFirstStreamBlocksPassUnchanged) {
  TChain chain(16, 1);
  const std::vector<int64_t> in = {-32768, 1, 2, 3};
  chain.SendFrames(in, 0, 4);
  EXPECT_EQ(chain.Output(), in);
}

// ---- threads ----

TEST(ThreadTest, SettersFromAnotherThreadNeverInterleaveWithABlock) {
  TChain chain(16, 2);
  chain.Start();
  const auto input = RandomSamples(2 * 64, 16, 21);
  // Atomic because the audio thread sets it while the main thread polls it.
  std::atomic<bool> done{false};
  std::thread audio([&] {
    for (int i = 0; i < 1500; ++i) chain.SendFrames(input, 0, 64);
    done = true;
  });
  // Changes settings for as long as blocks flow. The window type flips on each pass, and the tap
  // count runs over the odd values 21 to 39, so the history has to be resized as well.
  for (int i = 0; !done; ++i) {
    chain.Band->SetFreqLow(500 + (i % 50) * 10);
    chain.Band->SetNumTaps(21 + 2 * (i % 10));
    chain.Band->SetWindowType(i % 2 ? TSLWindowType::wtHanning : TSLWindowType::wtHamming);
    std::this_thread::yield();
  }
  // The sink's records are read only after the audio thread has ended.
  audio.join();
  ASSERT_EQ(chain.Sink->Blocks().size(), 1500u);
  // 64 frames of 16-bit stereo are 256 bytes: a block comes out whole whichever settings it met.
  for (const auto& b : chain.Sink->Blocks()) EXPECT_EQ(b.Bytes.size(), 64u * 4);
}

TEST(ThreadTest, DestroyingTheFilterWhileBlocksFlowDropsThemSafely) {
  for (int round = 0; round < 5; ++round) {
    auto source = MakeComponent<TTestSource>();
    auto band = MakeComponent<TALBandStop>();
    auto sink = MakeComponent<TTestSink>();
    source->OutputPin().Connect(band->InputPin());
    band->OutputPin()->Connect(sink->InputPin.get());
    const auto format = MakePcmFormat(44100, 16, 2, 3);
    source->OutputPin().Notify(MakeOperation<TOWStartWaveOperation>(format, 44100.0, false));
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread audio([&] {
      auto block = TALAudioBuffer::Create(format, 256);
      while (!stop) {
        source->OutputPin().SendBuffer(block);
        // Counted after SendBuffer returns, so a delivered block may not be in the count yet.
        ++sent;
      }
    });
    while (sent < 20) std::this_thread::yield();
    band.reset();  // stop lock, input disconnected, pins freed, while the thread keeps sending
    // Read once the filter is gone. Waiting for 20 more sends then shows that the source can keep
    // sending with nothing connected.
    const int at = sent;
    while (sent < at + 20) std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_GE(sink->Blocks().size(), 1u);
    // The one extra is a block that had reached the sink before the filter went but was not yet
    // counted when `at` was read. More than that would mean blocks still arriving after the
    // destruction.
    EXPECT_LE(sink->Blocks().size(), static_cast<size_t>(at) + 1);
    sink.reset();
  }
}
