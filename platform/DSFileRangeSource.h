// A file source that serves one byte range of a file as the whole stream: the MP3 frames
// between the ID3 tags, so that a parser behind it never sees the tags' bytes (a picture in
// a tag can hold what looks like a frame). Offsets, sizes and seeks are within the range;
// it works in pull and in push mode, like the framework's own file source.
#pragma once

#include <string>

#include "platform/DSPlatform.h"
#include "platform/MpegAudioRange.h"

// The source for range of the file named (UTF-8); none when it cannot be made. A file that
// cannot be opened when the source starts posts a read error.
TGstElementRef DSMakeFileRangeSource(const std::string& name, const TByteRange& range);
