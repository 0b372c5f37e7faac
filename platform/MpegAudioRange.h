// Where the MPEG audio (layer III) frames of a file lie, between the ID3 tags around them.
//
// A file is taken for MP3 only when its frames start right at the beginning, or right after
// an ID3v2 tag there, and at least three frames follow one another with the same version
// and sample rate (fewer only when the audio ends with them). Anything else (leading junk,
// free-format frames, layers I and II, other formats, a tag that runs past the file) is not,
// so that the caller can hand such a file to a general decoder instead.
//
// The range ends before an ID3v1 tag ("TAG" in the last 128 bytes), as a tag reader would
// cut it off.
#pragma once

#include <cstdint>
#include <string>

struct TByteRange {
  uint64_t Offset = 0;
  uint64_t Size = 0;
};

// The frames' range in the file named (UTF-8); False when the file cannot be read or is no
// plain MP3 as above.
bool FindMpegAudioRange(const std::string& name, TByteRange& range);
