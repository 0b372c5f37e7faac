// The player decoding real files: the format it announces, what it delivers downstream,
// real-time pacing, restarts, new files, looping, seeking, progress, pause and resume.
#include <QThread>
#include <chrono>

#include "tests/player/PlayerFixture.h"

using namespace testsupport;

namespace {

struct TFormatCase {
  std::string Name;
  bool Mp3File;
  int Rate;
  int Channels;
  uint32_t Mask;
};

class PlayerFormat : public testing::TestWithParam<TFormatCase> {};

// The start-wave operation announces an extensible PCM format made from the decoded one.
TEST_P(PlayerFormat, AnnouncesExtensiblePcm) {
  const TFormatCase& c = GetParam();
  const std::string file = c.Mp3File ? Mp3(c.Name + ".mp3", 1.0, c.Rate, c.Channels) : Wav(c.Name + ".wav", 1.0, c.Rate, c.Channels);
  TPlayerRig rig;
  rig.Play(file);
  ASSERT_TRUE(rig.Player->Playing());
  auto records = rig.Sink->Records();
  auto it = std::find_if(records.begin(), records.end(), [](const TRecord& r) { return r.Kind == "StartWave"; });
  ASSERT_NE(it, records.end());
  const WAVEFORMATEXTENSIBLE& f = it->Format;
  EXPECT_EQ(f.Format.wFormatTag, 0xFFFE);
  EXPECT_EQ(f.Format.cbSize, 22);
  EXPECT_EQ(f.Format.nChannels, c.Channels);
  EXPECT_EQ(f.Format.nSamplesPerSec, static_cast<uint32_t>(c.Rate));
  EXPECT_EQ(f.Format.wBitsPerSample, 16);
  EXPECT_EQ(f.wValidBitsPerSample, 16);
  EXPECT_EQ(f.Format.nBlockAlign, 2 * c.Channels);
  EXPECT_EQ(f.Format.nAvgBytesPerSec, static_cast<uint32_t>(c.Rate * 2 * c.Channels));
  EXPECT_EQ(f.dwChannelMask, c.Mask);
  EXPECT_EQ(f.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  ASSERT_TRUE(rig.WaitEnd(10000));
  // Every block is in the announced format.
  for (const auto& b : rig.Sink->Buffers()) {
    EXPECT_EQ(b->Channels(), c.Channels);
    EXPECT_EQ(b->SampleRate(), static_cast<uint32_t>(c.Rate));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PlayerFormat,
                         testing::Values(TFormatCase{"wav_stereo_44k", false, 44100, 2, 3},
                                         TFormatCase{"wav_mono_22k", false, 22050, 1, 1},
                                         TFormatCase{"mp3_stereo_44k", true, 44100, 2, 3},
                                         TFormatCase{"mp3_mono_22k", true, 22050, 1, 1}),
                         [](const auto& info) { return info.param.Name; });

struct TLengthCase {
  std::string Name;
  int Rate;
  int Channels;
  double Seconds;
};
class PlayerDelivery : public testing::TestWithParam<TLengthCase> {};

// All decoded audio reaches the sink: the frames add up to the file's length and the time
// stamps of consecutive blocks join without gaps.
TEST_P(PlayerDelivery, DeliversWholeFileContiguously) {
  const TLengthCase& c = GetParam();
  const std::string file = Mp3(c.Name + ".mp3", c.Seconds, c.Rate, c.Channels);
  TPlayerRig rig;
  rig.Play(file);
  ASSERT_TRUE(rig.WaitEnd(static_cast<int>(c.Seconds * 1000) + 10000));
  const auto buffers = rig.Sink->Buffers();
  ASSERT_FALSE(buffers.empty());
  const uint64_t expected = static_cast<uint64_t>(c.Seconds * c.Rate);
  const uint64_t block = c.Rate > 30000 ? 1152 : 576;
  const uint64_t frames = rig.Sink->Frames();
  EXPECT_LE(frames, expected + block);
  EXPECT_GE(frames + block, expected);
  EXPECT_EQ(buffers.front()->TimeStamp().StartTime, 0);
  for (size_t i = 0; i < buffers.size(); ++i) {
    const auto& ts = buffers[i]->TimeStamp();
    ASSERT_TRUE(ts.Valid);
    const int64_t length = static_cast<int64_t>(buffers[i]->SampleCount()) * 10000000 / c.Rate;
    EXPECT_NEAR(ts.EndTime - ts.StartTime, length, 2) << "block " << i;
    if (i > 0) {
      EXPECT_NEAR(ts.StartTime, buffers[i - 1]->TimeStamp().EndTime, 1) << "block " << i;
    }
  }
  // The stream ends with the end-stop operation, once.
  EXPECT_EQ(rig.Sink->Kinds().back(), "EndStop");
  EXPECT_EQ(rig.Sink->Count("EndStop"), 1u);
  EXPECT_FALSE(rig.Player->Enabled());
  EXPECT_TRUE(rig.Player->GraphExists());
}

INSTANTIATE_TEST_SUITE_P(Files, PlayerDelivery,
                         testing::Values(TLengthCase{"len_stereo_44k", 44100, 2, 2.0},
                                         TLengthCase{"len_mono_22k", 22050, 1, 1.5}),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
