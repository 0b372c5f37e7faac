// MP3 files read by the player's own MP3 path: where the frames between the tags are found,
// and a tagged file played sample for sample like the same file without tags, even when a
// picture in its tag holds frames of another MP3.
#include <gst/gst.h>

#include <array>
#include <fstream>
#include <iterator>

#include "framework/FilePath.h"
#include "platform/MpegAudioRange.h"
#include "tests/player/PlayerFixture.h"

using namespace testsupport;

namespace {

using TBytes = std::vector<uint8_t>;

// One layer III frame: its header and zeros. version: 1, 2 or 25 (MPEG-2.5). A free-format
// frame (bitrate index 0) gets 200 bytes.
TBytes Frame(int version, int bitrateIndex, int rateIndex, int layerBits = 1) {
  static constexpr std::array<uint32_t, 15> Mpeg1Kbps = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static constexpr std::array<uint32_t, 15> Mpeg2Kbps = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static constexpr std::array<uint32_t, 4> Rates = {44100, 48000, 32000, 44100};
  const bool mpeg1 = version == 1;
  const int versionBits = mpeg1 ? 3 : version == 2 ? 2 : 0;
  const uint32_t rate = Rates.at(rateIndex) / (mpeg1 ? 1 : version == 2 ? 2 : 4);
  const uint32_t kbps = mpeg1 ? Mpeg1Kbps.at(bitrateIndex % 15) : Mpeg2Kbps.at(bitrateIndex % 15);
  uint32_t size = 200;
  if (kbps != 0) size = (mpeg1 ? 144u : 72u) * kbps * 1000u / rate;
  TBytes f(size, 0);
  f[0] = 0xFF;
  f[1] = static_cast<uint8_t>(0xE0 | versionBits << 3 | layerBits << 1 | 1);
  f[2] = static_cast<uint8_t>(bitrateIndex << 4 | rateIndex << 2);
  f[3] = 0x44;
  return f;
}

TBytes Repeat(const TBytes& b, int n) {
  TBytes out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), b.begin(), b.end());
  return out;
}

TBytes operator+(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An ID3v2 header for a tag body of the given size (the body follows it).
TBytes Id3v2Header(uint32_t bodySize, uint8_t major = 3, uint8_t flags = 0) {
  return {'I', 'D', '3', major, 0, flags, static_cast<uint8_t>(bodySize >> 21 & 0x7F),
          static_cast<uint8_t>(bodySize >> 14 & 0x7F), static_cast<uint8_t>(bodySize >> 7 & 0x7F),
          static_cast<uint8_t>(bodySize & 0x7F)};
}

TBytes Id3v1() {
  TBytes t(128, ' ');
  t[0] = 'T';
  t[1] = 'A';
  t[2] = 'G';
  return t;
}

std::string WriteScratch(const std::string& name, const TBytes& bytes) {
  const std::string path = MediaPath(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TBytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

struct TRangeCase {
  std::string Name;
  TBytes Bytes;
  bool Mp3;
  uint64_t Offset;
  uint64_t Size;
};

class MpegAudioRangeCases : public testing::TestWithParam<TRangeCase> {};

TEST_P(MpegAudioRangeCases, FindsTheFramesBetweenTheTags) {
  const TRangeCase& c = GetParam();
  TByteRange range{77, 77};
  const bool found = FindMpegAudioRange(WriteScratch(c.Name + ".bin", c.Bytes), range);
  ASSERT_EQ(found, c.Mp3);
  if (!found) return;
  EXPECT_EQ(range.Offset, c.Offset);
  EXPECT_EQ(range.Size, c.Size);
}

const TBytes M1 = Frame(1, 9, 0);    // MPEG-1, 128 kbit/s, 44.1 kHz: 417 bytes
const TBytes M2 = Frame(2, 8, 1);    // MPEG-2, 64 kbit/s, 24 kHz: 192 bytes
const TBytes M25 = Frame(25, 1, 2);  // MPEG-2.5, 8 kbit/s, 8 kHz: 72 bytes
const TBytes Body(5000, 0xFF);       // a tag body full of what looks like frame syncs

INSTANTIATE_TEST_SUITE_P(
    Files, MpegAudioRangeCases,
    testing::Values(
        TRangeCase{"bare_frames", Repeat(M1, 5), true, 0, 5 * 417},
        TRangeCase{"mpeg2_frames", Repeat(M2, 4), true, 0, 4 * 192},
        TRangeCase{"mpeg25_frames", Repeat(M25, 4), true, 0, 4 * 72},
        TRangeCase{"after_id3v2", Id3v2Header(5000) + Body + Repeat(M1, 4), true, 5010, 4 * 417},
        TRangeCase{"id3v24_footer", Id3v2Header(5000, 4, 0x10) + Body + TBytes(10, 0) + Repeat(M1, 3), true, 5020, 3 * 417},
        TRangeCase{"before_id3v1", Repeat(M1, 4) + Id3v1(), true, 0, 4 * 417},
        TRangeCase{"both_tags", Id3v2Header(100) + TBytes(100, 0) + Repeat(M2, 3) + Id3v1(), true, 110, 3 * 192},
        TRangeCase{"two_frames_only", Repeat(M1, 2), true, 0, 2 * 417},
        TRangeCase{"empty", {}, false, 0, 0},
        TRangeCase{"wav_header", TBytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'} + Repeat(M1, 3), false, 0, 0},
        TRangeCase{"leading_junk", TBytes{0} + Repeat(M1, 3), false, 0, 0},
        TRangeCase{"layer_ii", Repeat(Frame(1, 9, 0, 2), 3), false, 0, 0},
        TRangeCase{"free_format", Repeat(Frame(1, 0, 0), 3), false, 0, 0},
        TRangeCase{"bad_rate", Repeat(Frame(1, 9, 3), 3), false, 0, 0},
        TRangeCase{"rate_changes", M1 + Frame(1, 9, 1) + M1, false, 0, 0},
        TRangeCase{"junk_after_one_frame", M1 + TBytes(417, 0x55), false, 0, 0},
        TRangeCase{"cut_frame", Repeat(M1, 2) + TBytes(M1.begin(), M1.begin() + 100), false, 0, 0},
        TRangeCase{"tag_past_the_end", Id3v2Header(90000) + Repeat(M1, 3), false, 0, 0},
        TRangeCase{"tag_size_not_syncsafe", TBytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 0} + Repeat(M1, 3), false, 0, 0},
        TRangeCase{"tag_without_audio", Id3v2Header(100) + TBytes(100, 0), false, 0, 0}),
    [](const auto& info) { return info.param.Name; });

TEST(MpegAudioRange, AMissingFileIsNoMp3) {
  TByteRange range;
  EXPECT_FALSE(FindMpegAudioRange(MediaPath("no_such_file.mp3"), range));
}

// What a played file gives: its samples, its format and the end the player reports.
struct TPlayed {
  TBytes Samples;
  uint32_t Rate = 0;
  uint16_t Channels = 0;
  int64_t EndFrame = -1;
};

TPlayed PlayWhole(const std::string& file, bool* usedMp3Decoder = nullptr) {
  TPlayed played;
  TPlayerRig rig;
  std::atomic<int64_t> end{-1};
  rig.Player->SetOnProgress([&](TObject*, int64_t, int64_t endFrame, int64_t) { end = endFrame; });
  rig.Play(file);
  EXPECT_TRUE(rig.WaitEnd(20000)) << file;
  if (usedMp3Decoder) {
    GstElement* pipeline = rig.Player->Pipeline();
    GstElement* decoder = pipeline ? gst_bin_get_by_name(GST_BIN(pipeline), "Decoder") : nullptr;
    bool plain = false;
    if (decoder) {
      GstIterator* it = gst_bin_iterate_recurse(GST_BIN(decoder));
      GValue item = G_VALUE_INIT;
      bool mpg123 = false, decodebin = false;
      while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElementFactory* made = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
        const std::string factory = made ? GST_OBJECT_NAME(made) : "";
        mpg123 |= factory == "mpg123audiodec";
        decodebin |= factory == "decodebin" || factory == "typefind";
        g_value_reset(&item);
      }
      g_value_unset(&item);
      gst_iterator_free(it);
      plain = mpg123 && !decodebin;
      gst_object_unref(decoder);
    }
    *usedMp3Decoder = plain;
  }
  for (const auto& b : rig.Sink->Buffers()) {
    played.Rate = b->SampleRate();
    played.Channels = b->Channels();
    played.Samples.insert(played.Samples.end(), b->Data(), b->Data() + b->SampleCount() * b->BlockAlign());
  }
  played.EndFrame = end;
  return played;
}

// A tagged file sounds like the same frames without tags: the picture in its ID3v2 tag holds
// a whole MP3 of another rate, which a parser reading the tag's bytes would lock onto, and an
// ID3v1 tag ends the file.
TEST(Mp3Files, TaggedFilePlaysLikeTheUntaggedOne) {
  const std::string plain = Mp3("tag_plain.mp3", 2.0, 44100, 2);
  const TBytes decoy = ReadBytes(Mp3("tag_decoy.mp3", 1.0, 22050, 1));
  TBytes picture = TBytes{0, 'i', 'm', 'a', 'g', 'e', '/', 'j', 'p', 'e', 'g', 0, 3, 0} + decoy;
  const auto size = static_cast<uint32_t>(picture.size());
  TBytes frame = {'A', 'P', 'I', 'C', static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                  static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 0, 0};
  const TBytes tagBody = frame + picture;
  const std::string tagged = WriteScratch(
      "tag_tagged.mp3", Id3v2Header(static_cast<uint32_t>(tagBody.size())) + tagBody + ReadBytes(plain) + Id3v1());

  bool plainPath = false;
  const TPlayed expected = PlayWhole(plain);
  const TPlayed got = PlayWhole(tagged, &plainPath);
  EXPECT_TRUE(plainPath) << "the tagged file went through decodebin";
  ASSERT_FALSE(expected.Samples.empty());
  EXPECT_EQ(got.Rate, 44100u);
  EXPECT_EQ(got.Channels, 2u);
  EXPECT_EQ(got.Samples.size(), expected.Samples.size());
  EXPECT_TRUE(got.Samples == expected.Samples) << "the tagged file's samples differ";
  EXPECT_EQ(got.EndFrame, expected.EndFrame);
  // And like the general decoder, which reads such tags itself.
  const std::string raw = MediaPath("tag_tagged.raw");
  ASSERT_EQ(testsupport::Run("gst-launch-1.0 -q filesrc location=" + ShellQuote(testsupport::HostPath(tagged)) +
                " ! decodebin ! audioconvert ! audio/x-raw,format=S16LE ! filesink location=" +
                ShellQuote(testsupport::HostPath(raw))),
            0);
  EXPECT_TRUE(got.Samples == ReadBytes(raw)) << "the general decoder gives other samples";
}

// A file that is no plain MP3 still plays through the general decoder: frames behind leading
// junk, and a WAV named .mp3.
TEST(Mp3Files, OtherFilesStillPlay) {
  const TBytes mp3 = ReadBytes(Mp3("other_src.mp3", 1.0, 44100, 2));
  const std::string junk = WriteScratch("other_junk.mp3", TBytes(700, 0) + mp3);
  const std::string wav = WriteScratch("other_wav.mp3", ReadBytes(Wav("other_src.wav", 1.0, 22050, 1)));
  for (const auto& [file, rate] : {std::pair{junk, 44100u}, std::pair{wav, 22050u}}) {
    bool plainPath = true;
    const TPlayed got = PlayWhole(file, &plainPath);
    EXPECT_FALSE(plainPath) << file;
    EXPECT_EQ(got.Rate, rate) << file;
    EXPECT_GT(got.Samples.size(), rate * 9 / 10 * 2) << file;
  }
}

// Names with letters from outside any one code page, in a folder named so too (on Windows the
// player opens them by their wide names): both the MP3 decoder's path and the general
// decoder's play them.
TEST(Mp3Files, NamesOutsideAnyCodePagePlay) {
  const TBytes mp3 = ReadBytes(Mp3("names_src.mp3", 1.0, 44100, 2));
  const TBytes wav = ReadBytes(Wav("names_src.wav", 1.0, 22050, 1));
  const std::filesystem::path dir = PathFromUtf8(ScratchDir()) / PathFromUtf8("\xE9\x9F\xB3\xE6\xA5\xBD Gr\xC3\xBC\xC3\x9F" "e");
  std::filesystem::create_directories(dir);
  struct TCase {
    const char* Name;  // UTF-8
    const TBytes* Bytes;
    bool Mp3Decoder;
    unsigned Rate;
  };
  const TCase cases[] = {
      {"\xF0\x9F\x8E\xB5 tune \xC3\xB1" "and\xC3\xBA.mp3", &mp3, true, 44100},
      {"\xE9\x9F\xB3 wave.mp3", &wav, false, 22050},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::filesystem::path path = dir / PathFromUtf8(c.Name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.Bytes->data()),
                                                static_cast<std::streamsize>(c.Bytes->size()));
    bool mp3Decoder = !c.Mp3Decoder;
    const TPlayed got = PlayWhole(Utf8FromPath(path), &mp3Decoder);
    EXPECT_EQ(mp3Decoder, c.Mp3Decoder);
    EXPECT_EQ(got.Rate, c.Rate);
    EXPECT_GT(got.Samples.size(), c.Rate * 9 / 10 * 2);
  }
}

}  // namespace
