// The result codes and the stream format that the framework shares with Windows: there they
// are the SDK's own declarations, elsewhere ours, and both give the same values and bytes.
// (framework/HResult.h and framework/StreamFormat.h check the values and the layout when
// they compile; this program compiles them in the portable core too.)
#include <gtest/gtest.h>

#include <cstring>

#include "framework/HResult.h"
#include "framework/StreamFormat.h"

namespace {

TEST(SdkTypesTest, ResultCodesFailExactlyWhenNegative) {
  struct TCase {
    const char* Name;
    HRESULT Code;
    uint32_t Bits;
    bool Failed;
  } cases[] = {
      {"S_OK", S_OK, 0, false},
      {"S_FALSE", S_FALSE, 1, false},
      {"E_FAIL", E_FAIL, 0x80004005u, true},
      {"E_OUTOFMEMORY", E_OUTOFMEMORY, 0x8007000Eu, true},
      {"VFW_E_NOT_FOUND", VFW_E_NOT_FOUND, 0x80040216u, true},
      {"HRESULT_FILE_NOT_FOUND", HRESULT_FILE_NOT_FOUND, 0x80070002u, true},
      {"E_ACCESSDENIED", E_ACCESSDENIED, 0x80070005u, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(c.Code), c.Bits) << c.Name;
    EXPECT_EQ(FAILED(c.Code), c.Failed) << c.Name;
    EXPECT_EQ(SUCCEEDED(c.Code), !c.Failed) << c.Name;
  }
}

TEST(SdkTypesTest, StreamFormatReadsAsTheSystemsWaveFormat) {
  const TWaveFormatExtensible ours = MakePcmFormat(48000, 20, 6, 0x3F);
  WAVEFORMATEXTENSIBLE system;
  static_assert(sizeof system == sizeof ours);
  std::memcpy(&system, &ours, sizeof ours);
  EXPECT_EQ(system.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(system.Format.nChannels, 6);
  EXPECT_EQ(system.Format.nSamplesPerSec, 48000u);
  EXPECT_EQ(system.Format.nAvgBytesPerSec, 48000u * 18);
  EXPECT_EQ(system.Format.nBlockAlign, 18);
  EXPECT_EQ(system.Format.wBitsPerSample, 24);
  EXPECT_EQ(system.Format.cbSize, 22);
#if defined(_WIN32)
  EXPECT_EQ(system.Samples.wValidBitsPerSample, 20);
#else
  EXPECT_EQ(system.wValidBitsPerSample, 20);
#endif
  EXPECT_EQ(system.dwChannelMask, 0x3Fu);
  EXPECT_TRUE(system.SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
}

}  // namespace
