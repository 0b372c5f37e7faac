/*
 * Finds the byte range of a file's layer III frames by stepping over a leading ID3v2 tag, cutting
 * off a trailing ID3v1 tag and hopping from frame header to frame header. Each header gives the
 * length of its frame and so the place of the next one, which confirms the format without decoding
 * anything. The caller's range is written only on success.
 */
#include "platform/MpegAudioRange.h"

#include <array>
#include <memory>
#include <system_error>

#include "framework/FilePath.h"

namespace {

constexpr uint64_t Id3v2HeaderBytes = 10;
constexpr uint64_t Id3v1Bytes = 128;
// Frames that must follow one another before a file counts as MP3.
constexpr int FramesToConfirm = 3;

struct TFrameHeader {
  int Version = 0;  // 1 for MPEG-1, 2 for MPEG-2, 25 for MPEG-2.5
  uint32_t Rate = 0;
  uint32_t Bytes = 0;
};

// A layer III frame header at p (4 bytes); False for anything else, free format included.
bool ReadFrameHeader(const uint8_t* p, TFrameHeader& frame) {
  static constexpr std::array<uint32_t, 15> Mpeg1Kbps = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static constexpr std::array<uint32_t, 15> Mpeg2Kbps = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static constexpr std::array<uint32_t, 3> Mpeg1Rates = {44100, 48000, 32000};
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int versionBits = (p[1] >> 3) & 3;
  const int layerBits = (p[1] >> 1) & 3;
  const int bitrateIndex = p[2] >> 4;
  const int rateIndex = (p[2] >> 2) & 3;
  const uint32_t padding = (p[2] >> 1) & 1;
  // Reserved field values are refused, and bitrate index 0 (free format) gives nothing to compute
  // a length from. The checks also keep the table lookups in range, since 15 and 3 lie past the
  // ends.
  if (versionBits == 1 || layerBits != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
  frame.Version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  const uint32_t divisor = frame.Version == 1 ? 1 : frame.Version == 2 ? 2 : 4;
  frame.Rate = Mpeg1Rates[rateIndex] / divisor;
  const uint32_t kbps = frame.Version == 1 ? Mpeg1Kbps[bitrateIndex] : Mpeg2Kbps[bitrateIndex];
  const uint32_t slots = frame.Version == 1 ? 144 : 72;
  // MPEG-1 at 128 kbps and 44100 Hz: 144 * 128 * 1000 / 44100 = 417, or 418 with the padding byte.
  // The division has to round down, or the next header is looked for one byte off.
  frame.Bytes = slots * kbps * 1000 / frame.Rate + padding;
  return true;
}

bool ReadAt(std::FILE* in, uint64_t offset, uint8_t* data, uint64_t size) {
  return ReadFileAt(in, offset, data, size) == size;
}

// The bytes an ID3v2 tag at the start takes (0 when there is none); False for a header
// that is no ID3v2 header after all (a size byte with its top bit set).
bool LeadingTagBytes(std::FILE* in, uint64_t fileSize, uint64_t& bytes) {
  bytes = 0;
  std::array<uint8_t, Id3v2HeaderBytes> head{};
  // A file too short for a tag is no error: its audio starts at 0.
  if (fileSize < Id3v2HeaderBytes || !ReadAt(in, 0, head.data(), head.size())) return true;
  if (head[0] != 'I' || head[1] != 'D' || head[2] != '3') return true;
  uint64_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if (head[i] & 0x80) return false;
    // Size bytes carry seven bits each: 0, 0, 2, 1 gives 2 * 128 + 1 = 257.
    size = size << 7 | head[i];
  }
  const bool footer = head[3] >= 4 && (head[5] & 0x10);
  bytes = Id3v2HeaderBytes + size + (footer ? Id3v2HeaderBytes : 0);
  return true;
}

}  // namespace

bool FindMpegAudioRange(const std::string& name, TByteRange& range) {
  const std::filesystem::path path = PathFromUtf8(name);
  std::error_code failed;
  const uintmax_t fileSize = std::filesystem::file_size(path, failed);
  if (failed || fileSize == 0) return false;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenForReading(path), &std::fclose);
  if (!file) return false;
  std::FILE* in = file.get();

  uint64_t start = 0;
  if (!LeadingTagBytes(in, fileSize, start) || start >= fileSize) return false;
  uint64_t stop = fileSize;
  std::array<uint8_t, 3> tail{};
  if (stop - start >= Id3v1Bytes && ReadAt(in, stop - Id3v1Bytes, tail.data(), tail.size()) && tail[0] == 'T' &&
      tail[1] == 'A' && tail[2] == 'G')
    stop -= Id3v1Bytes;

  TFrameHeader first;
  uint64_t at = start;
  // Reaching stop early ends the loop with success, so one or two whole frames at the end of the
  // audio are enough; a frame cut short by stop fails.
  for (int frames = 0; frames < FramesToConfirm && at < stop; ++frames) {
    std::array<uint8_t, 4> bytes{};
    TFrameHeader frame;
    if (stop - at < bytes.size() || !ReadAt(in, at, bytes.data(), bytes.size()) || !ReadFrameHeader(bytes.data(), frame))
      return false;
    if (frames == 0) first = frame;
    if (frame.Version != first.Version || frame.Rate != first.Rate || at + frame.Bytes > stop) return false;
    at += frame.Bytes;
  }
  range.Offset = start;
  range.Size = stop - start;
  return true;
}
