// Audio blocks (copy-on-write views, CopyTo, Silence, creation rules) and the stream format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "framework/ALAudioBuffer.h"
#include "framework/SLExceptions.h"
#include "framework/StreamFormat.h"

namespace {

// Fills every byte with a pattern that tells frame, channel and byte apart.
void Pattern(TALAudioBuffer& b, uint8_t seed) {
  // Asking for writable bytes first gives the block its own copy if a view shares its samples, so
  // filling one block leaves its views alone.
  uint8_t* d = b.WritableData();
  // Values wrap modulo 256. As 7 is odd, the pattern repeats only after 256 bytes: seed 1 gives 1,
  // 8, 15 and so on.
  for (size_t i = 0; i < b.ByteSize(); ++i) d[i] = static_cast<uint8_t>(seed + i * 7);
}

TEST(BufferTest, WritingOneViewNeverChangesAnother) {
  auto original = TALAudioBuffer::Create(44100, 16, 2, 64, 3);
  Pattern(*original, 1);
  const std::vector<uint8_t> before(original->Data(), original->Data() + original->ByteSize());

  struct TCase {
    const char* Label;
    // Each entry is one way to get a second view of the same samples; all of them must behave
    // alike.
    std::function<TALAudioBufferPtr(const TALAudioBufferPtr&)> MakeView;
  } cases[] = {
      {"Share", [](const TALAudioBufferPtr& b) { return b->Share(); }},
      {"copy", [](const TALAudioBufferPtr& b) { return std::make_shared<TALAudioBuffer>(*b); }},
      {"assignment",
       [](const TALAudioBufferPtr& b) {
         // The target starts as a one-frame 8-bit mono block, so the assignment has to replace its
         // size along with its samples: 64 frames are expected afterwards.
         auto v = TALAudioBuffer::Create(8000, 8, 1, 1, 1);
         *v = *b;
         return v;
       }},
  };
  for (const auto& c : cases) {
    auto view = c.MakeView(original);
    EXPECT_TRUE(view->SharesDataWith(*original)) << c.Label;
    EXPECT_EQ(view->SampleCount(), 64u) << c.Label;
    // Flipping all the bits guarantees a changed byte, whatever the pattern put there. The view
    // must split off before the write lands.
    view->WritableData()[5] ^= 0xFF;
    EXPECT_FALSE(view->SharesDataWith(*original)) << c.Label;
    EXPECT_EQ(std::memcmp(original->Data(), before.data(), before.size()), 0) << c.Label << " changed the original";
    EXPECT_NE(view->Data()[5], before[5]) << c.Label;

    // Writing the original while a view exists leaves the view as it was.
    auto second = c.MakeView(original);
    // This time the original is the writer, so it is the one that must move to a private copy
    // while the second view keeps the old bytes.
    original->WritableData()[0] ^= 0xFF;
    EXPECT_EQ(second->Data()[0], before[0]) << c.Label;
    // Flipping again restores byte 0. Without it the next case would compare the original with the
    // snapshot and fail.
    original->WritableData()[0] ^= 0xFF;
  }
}

TEST(BufferTest, ALoneViewWritesInPlaceAndKeepsItsTimeStamp) {
  auto b = TALAudioBuffer::Create(44100, 16, 2, 16, 3);
  b->TimeStamp() = {true, 100, 200};
  // The address is noted before a view exists. Once the inner scope has dropped the view, b is the
  // sole holder again and a write must stay at this address.
  const uint8_t* before = b->Data();
  {
    auto view = b->Share();
    EXPECT_TRUE(view->TimeStamp().Valid);
    EXPECT_EQ(view->TimeStamp().EndTime, 200);
  }
  EXPECT_EQ(b->WritableData(), before) << "a view alone must not copy";
}

TEST(BufferTest, ViewsOnTwoThreadsWriteTheirOwnCopies) {
  auto b = TALAudioBuffer::Create(44100, 16, 2, 4096, 3);
  std::vector<std::thread> threads;
  std::vector<TALAudioBufferPtr> views;
  // The views are all made before the first thread starts, so the vector no longer grows while
  // threads use its elements. Each thread touches only its own element.
  for (int t = 0; t < 4; ++t) views.push_back(b->Share());
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&views, t] {
      for (int round = 0; round < 50; ++round) {
        uint8_t* d = views[t]->WritableData();
        // The fill values 1 to 4 are never 0, so a write that reached the shared samples would
        // show in the final check. As b holds those samples throughout, each view has to copy on
        // its first write.
        std::memset(d, t + 1, views[t]->ByteSize());
      }
      // Dropping the view on its own thread lets the releases run concurrently as well.
      views[t].reset();
    });
  for (auto& t : threads) t.join();
  // A new 16-bit block is silent, so its bytes must still be 0 after the threads have ended.
  for (size_t i = 0; i < b->ByteSize(); ++i) ASSERT_EQ(b->Data()[i], 0) << "byte " << i;
}

struct TContainer {
  uint16_t Bits;
  // The byte that fills a silent block. 8-bit PCM is unsigned, so its zero level lies mid-range,
  // here 127; the wider containers are signed and use 0.
  uint8_t SilenceByte;
};
const TContainer Containers[] = {{8, 127}, {16, 0}, {24, 0}, {32, 0}};

TEST(BufferTest, CopyToMovesFramesForEveryContainer) {
  for (const auto& c : Containers) {
    SCOPED_TRACE(std::to_string(c.Bits) + "-bit");
    const uint16_t channels = 3;
    // Bytes per frame over three channels: 3, 6, 9 and 12 for the four containers. The 9-byte
    // frame shows whether a copy relies on power-of-two sizes.
    const size_t frame = channels * c.Bits / 8;
    auto src = TALAudioBuffer::Create(48000, c.Bits, channels, 10, 7);
    auto dst = TALAudioBuffer::Create(48000, c.Bits, channels, 8, 7);
    ASSERT_EQ(src->BlockAlign(), frame);
    Pattern(*src, 3);

    // Frames 2..5 of src to frames 1..4 of dst; the rest of dst stays silent.
    EXPECT_EQ(src->CopyTo(*dst, 1, 2, 4), 4u);
    for (size_t f = 0; f < 8; ++f)
      for (size_t byte = 0; byte < frame; ++byte) {
        const uint8_t got = dst->Data()[f * frame + byte];
        // Destination frame 1 came from source frame 2, hence f + 1: frames 1 to 4 hold source
        // frames 2 to 5. Frames 0 and 5 to 7 must still have the silence they were created with.
        const uint8_t want = (f >= 1 && f < 5) ? src->Data()[(f + 1) * frame + byte] : c.SilenceByte;
        ASSERT_EQ(got, want) << "frame " << f << " byte " << byte;
      }

    // Copies are clipped to both blocks; out-of-range starts copy nothing.
    EXPECT_EQ(src->CopyTo(*dst, 6, 0, 100), 2u);
    // The arguments are destination start, source start and count. From frame 6 only two of the
    // destination's eight frames remain, so 100 requested frames become 2.
    EXPECT_EQ(std::memcmp(dst->Data() + 6 * frame, src->Data(), 2 * frame), 0);
    // Here the source sets the limit: of its ten frames only frame 9 is left, so 5 becomes 1.
    EXPECT_EQ(src->CopyTo(*dst, 0, 9, 5), 1u);
    // A start equal to the frame count is already out of range, for the destination here and for
    // the source in the next check.
    EXPECT_EQ(src->CopyTo(*dst, 8, 0, 1), 0u);
    EXPECT_EQ(src->CopyTo(*dst, 0, 10, 1), 0u);

    // A destination that shares its samples gets a private copy first.
    auto shared = dst->Share();
    // The snapshot is taken after sharing and before the copy, so it shows whether writing to dst
    // reached the other view.
    const std::vector<uint8_t> before(shared->Data(), shared->Data() + shared->ByteSize());
    src->CopyTo(*dst, 0, 0, 8);
    EXPECT_EQ(std::memcmp(shared->Data(), before.data(), before.size()), 0);

    // Within one block, overlapping ranges move like memmove.
    auto self = TALAudioBuffer::Create(48000, c.Bits, channels, 6, 7);
    Pattern(*self, 9);
    const std::vector<uint8_t> orig(self->Data(), self->Data() + self->ByteSize());
    // Frames 0 to 4 move to 1 to 5. A plain forward copy would overwrite frame 1 before reading it
    // and spread frame 0 over the block.
    EXPECT_EQ(self->CopyTo(*self, 1, 0, 5), 5u);
    EXPECT_EQ(std::memcmp(self->Data() + frame, orig.data(), 5 * frame), 0);
  }
}

TEST(BufferTest, CopyToRefusesBlocksOfAnotherFrameSize) {
  auto mono = TALAudioBuffer::Create(44100, 16, 1, 8, 1);
  auto stereo = TALAudioBuffer::Create(44100, 16, 2, 8, 3);
  // A mono frame has 2 bytes and a stereo frame 4, so the frames cannot be matched and nothing is
  // copied, though both blocks have eight frames.
  EXPECT_EQ(mono->CopyTo(*stereo, 0, 0, 8), 0u);
}

TEST(BufferTest, SilenceUsesTheZeroLevelOfEveryContainer) {
  for (const auto& c : Containers) {
    SCOPED_TRACE(std::to_string(c.Bits) + "-bit");
    auto b = TALAudioBuffer::Create(22050, c.Bits, 2, 5, 3);
    for (size_t i = 0; i < b->ByteSize(); ++i) ASSERT_EQ(b->Data()[i], c.SilenceByte) << "a new block is silent";
    // The pattern replaces the silence a new block starts with; otherwise Silence could do nothing
    // and still pass.
    Pattern(*b, 1);
    auto view = b->Share();
    b->Silence();
    for (size_t i = 0; i < b->ByteSize(); ++i) ASSERT_EQ(b->Data()[i], c.SilenceByte);
    // Byte 1 of the pattern is 1 + 7 = 8, which is neither silence value, so a view that was
    // silenced too would be noticed.
    EXPECT_EQ(view->Data()[1], static_cast<uint8_t>(1 + 7)) << "silencing one view changed another";
  }
}

TEST(BufferTest, ContainerIsTheValidBitsRoundedUpToWholeBytes) {
  // The pairs sit on both sides of the byte boundaries: 24 valid bits stay in 24, while 25 need
  // 32.
  struct TCase {
    uint16_t ValidBits, Container;
  } cases[] = {{1, 8}, {8, 8}, {12, 16}, {16, 16}, {20, 24}, {24, 24}, {25, 32}, {32, 32}};
  for (const auto& c : cases) {
    // Six channels go with the six bits set in the mask 0x3F.
    auto b = TALAudioBuffer::Create(96000, c.ValidBits, 6, 100, 0x3F);
    EXPECT_EQ(b->BitsPerSample(), c.Container) << c.ValidBits;
    EXPECT_EQ(b->ValidBitsPerSample(), c.ValidBits);
    // The frame size follows the container, not the valid bits: 20 valid bits take 24, so a frame
    // has 6 * 24 / 8 = 18 bytes and a second 96000 * 18 = 1728000.
    EXPECT_EQ(b->BlockAlign(), 6 * c.Container / 8);
    EXPECT_EQ(b->ByteSize(), 100u * 6 * c.Container / 8);
    EXPECT_EQ(b->SampleCount(), 100u);
    EXPECT_EQ(b->SampleRate(), 96000u);
    EXPECT_EQ(b->ChannelMask(), 0x3Fu);
    EXPECT_EQ(b->Format().Format.nAvgBytesPerSec, 96000u * b->BlockAlign());
  }
}

TEST(BufferTest, ABlockMadeFromSamplesHoldsExactlyThemAndStaysItsOwn) {
  // 8-bit samples: a block that were silenced first would show 127 wherever the copy fell short.
  for (const uint16_t bits : {8, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    const TWaveFormatExtensible f = MakePcmFormat(48000, bits, 2, 3);
    // The source has five bytes more than nine frames, so taking the whole buffer would be
    // noticed. For 16-bit stereo that is 41 bytes, of which the block takes 36.
    std::vector<uint8_t> samples(static_cast<size_t>(f.Format.nBlockAlign) * 9 + 5);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 13 + 1);
    auto b = TALAudioBuffer::Create(f, 9, samples.data());
    ASSERT_EQ(b->SampleCount(), 9u);
    ASSERT_EQ(b->ByteSize(), f.Format.nBlockAlign * 9u);
    EXPECT_EQ(std::memcmp(b->Data(), samples.data(), b->ByteSize()), 0);
    samples[0] ^= 0xFF;  // the block is a copy, not a view of the caller's bytes
    // The caller's first byte changed from 1 to 254, while the block must still hold 1.
    EXPECT_NE(b->Data()[0], samples[0]);
  }
  TWaveFormatExtensible bad = MakePcmFormat(44100, 16, 2, 3);
  // 16-bit stereo needs 4 bytes per frame, so an alignment of 3 contradicts the other fields and
  // creation must throw even when samples are supplied.
  bad.Format.nBlockAlign = 3;
  const uint8_t some[12] = {};
  EXPECT_THROW(TALAudioBuffer::Create(bad, 4, some), ESLException);
}

// Blocks are reused once no view holds them: a new block never gets the samples of one that
// a view still holds, and a reused one holds exactly its own samples (or silence), whatever
// size it had before.
TEST(BufferTest, ReusedBlocksNeverShareSamplesStillHeld) {
  const TWaveFormatExtensible f = MakePcmFormat(44100, 16, 2, 3);
  auto first = TALAudioBuffer::Create(f, 1152);
  Pattern(*first, 1);
  const std::vector<uint8_t> firstBytes(first->Data(), first->Data() + first->ByteSize());
  auto held = first->Share();
  first.reset();  // `held` still views the samples
  std::vector<TALAudioBufferPtr> made;
  // Keeping every new block in the vector stops any of them from being reused during the loop, so
  // all 40 need memory apart from the held samples.
  for (int i = 0; i < 40; ++i) {
    made.push_back(TALAudioBuffer::Create(f, 1152));
    EXPECT_FALSE(made.back()->SharesDataWith(*held));
    // Writing to each new block would damage the held bytes if the memory overlapped, even where
    // SharesDataWith reported no sharing.
    Pattern(*made.back(), static_cast<uint8_t>(50 + i));
  }
  ASSERT_EQ(held->ByteSize(), firstBytes.size());
  EXPECT_EQ(std::memcmp(held->Data(), firstBytes.data(), firstBytes.size()), 0);

  // Let go of every view: the next block of that size reuses the memory of the last one.
  const uint8_t* last = made.back()->Data();
  made.clear();
  held.reset();
  struct TCase {
    const char* Name;
    uint32_t Frames;
    bool FromSamples;
  };
  for (const TCase& c : {TCase{"same size, silent", 1152, false}, TCase{"same size, samples", 1152, true},
                         TCase{"smaller, silent", 1000, false}, TCase{"smaller, samples", 700, true}}) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> samples(static_cast<size_t>(c.Frames) * f.Format.nBlockAlign);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 3 + 9);
    auto before = TALAudioBuffer::Create(f, 1152);
    // The old content is deliberately not silent, so a reused block that was neither cleared nor
    // fully overwritten would show it.
    Pattern(*before, 77);
    // The address is noted before the block is let go; the next creation must come back with the
    // same one, even for fewer frames.
    last = before->Data();
    before.reset();
    auto reused = c.FromSamples ? TALAudioBuffer::Create(f, c.Frames, samples.data()) : TALAudioBuffer::Create(f, c.Frames);
    EXPECT_EQ(reused->Data(), last) << "the block let go is taken up again";
    // The size must be that of the new request, not of the memory taken up: 700 frames give 2800
    // bytes although the earlier block had 4608.
    ASSERT_EQ(reused->ByteSize(), samples.size());
    if (c.FromSamples) {
      EXPECT_EQ(std::memcmp(reused->Data(), samples.data(), samples.size()), 0);
    } else {
      EXPECT_TRUE(std::all_of(reused->Data(), reused->Data() + reused->ByteSize(), [](uint8_t b) { return b == 0; }));
    }
  }

  // A copy made for writing a shared view comes from the same pool and is the writer's alone.
  auto a = TALAudioBuffer::Create(f, 64);
  Pattern(*a, 3);
  auto b = a->Share();
  // Both views hold the samples at this point, so b moves to its own copy and a keeps the first
  // pattern byte, 3.
  b->WritableData()[0] ^= 0xFF;
  EXPECT_FALSE(a->SharesDataWith(*b));
  EXPECT_EQ(a->Data()[0], static_cast<uint8_t>(3));
}

TEST(BufferTest, CreationRejectsFormatsWithoutAWholeSampleContainer) {
  EXPECT_THROW(TALAudioBuffer::Create(44100, 0, 2, 10, 3), ESLException);
  // The widest container is 32 bits, so 40 valid bits fit in none.
  EXPECT_THROW(TALAudioBuffer::Create(44100, 40, 2, 10, 3), ESLException);
  EXPECT_THROW(TALAudioBuffer::Create(44100, 16, 0, 10, 3), ESLException);
  TWaveFormatExtensible f = MakePcmFormat(44100, 16, 2, 3);
  f.Format.nBlockAlign = 3;
  EXPECT_THROW(TALAudioBuffer::Create(f, 10), ESLException);
  // The format is built anew because its alignment was spoiled for the check above.
  f = MakePcmFormat(44100, 16, 2, 3);
  // Zero frames are allowed: the result is an empty block, not an error.
  auto b = TALAudioBuffer::Create(f, 0);
  EXPECT_EQ(b->ByteSize(), 0u);
  EXPECT_EQ(b->SampleCount(), 0u);
}

TEST(StreamFormatTest, LaidOutAsTheFortyByteExtensibleFormat) {
  TWaveFormatExtensible f = MakePcmFormat(44100, 24, 2, 3);
  uint8_t bytes[sizeof f];
  // 18 bytes up to and including cbSize, plus the 22 that cbSize announces, make 40. Padding added
  // by the compiler would break this.
  static_assert(sizeof f == 40);
  std::memcpy(bytes, &f, sizeof f);
  // Values are put together from single bytes, low byte first, so offsets and byte order are
  // checked without going through the struct's fields.
  auto u16 = [&](int at) { return bytes[at] | bytes[at + 1] << 8; };
  // The casts come before the shift so that a high half with its top bit set does not overflow a
  // signed int.
  auto u32 = [&](int at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
  EXPECT_EQ(u16(0), 0xFFFE);      // wFormatTag
  EXPECT_EQ(u16(2), 2);           // nChannels
  EXPECT_EQ(u32(4), 44100u);      // nSamplesPerSec
  EXPECT_EQ(u32(8), 44100u * 6);  // nAvgBytesPerSec
  EXPECT_EQ(u16(12), 6);          // nBlockAlign
  EXPECT_EQ(u16(14), 24);         // wBitsPerSample
  EXPECT_EQ(u16(16), 22);         // cbSize
  EXPECT_EQ(u16(18), 24);         // wValidBitsPerSample
  EXPECT_EQ(u32(20), 3u);         // dwChannelMask
  EXPECT_EQ(u32(24), 1u);         // SubFormat: integer PCM
  EXPECT_EQ(f.SubFormat.ToString(), "{00000001-0000-0010-8000-00AA00389B71}");
  // Parsing the text form must give back an equal identifier.
  EXPECT_EQ(TGUID::FromString(f.SubFormat.ToString()), f.SubFormat);
}

TEST(StreamFormatTest, SameStreamComparesChannelsRateAlignmentAndMask) {
  const TWaveFormatExtensible base = MakePcmFormat(44100, 16, 2, 3);
  struct TCase {
    const char* Field;
    // Each case changes one field and leaves dependent ones as they were, such as the block
    // alignment when the channel count changes. That way the result depends on that field alone.
    std::function<void(TWaveFormatExtensible&)> Change;
    bool Same;
  } cases[] = {
      {"nothing", [](auto&) {}, true},
      {"channels", [](auto& f) { f.Format.nChannels = 1; }, false},
      {"rate", [](auto& f) { f.Format.nSamplesPerSec = 48000; }, false},
      {"block alignment", [](auto& f) { f.Format.nBlockAlign = 8; }, false},
      {"channel mask", [](auto& f) { f.dwChannelMask = 0x30; }, false},
      {"format tag", [](auto& f) { f.Format.wFormatTag = WAVE_FORMAT_PCM; }, true},
      {"valid bits", [](auto& f) { f.wValidBitsPerSample = 12; }, true},
      {"byte rate", [](auto& f) { f.Format.nAvgBytesPerSec = 1; }, true},
      {"sub-format", [](auto& f) { f.SubFormat = TGUID{}; }, true},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps the changes from adding up.
    TWaveFormatExtensible other = base;
    c.Change(other);
    EXPECT_EQ(SameStream(base, other), c.Same) << c.Field;
    // The comparison must give the same answer with its arguments swapped.
    EXPECT_EQ(SameStream(other, base), c.Same) << c.Field;
  }
}

}  // namespace
