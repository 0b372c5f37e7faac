// Decodes a whole file as fast as the machine allows, for an analysis that reads the music
// rather than plays it: no clock, no pacing, nothing of the audio path. The file goes the way
// the player's decoding graph takes it: a plain MP3 (see MpegAudioRange.h) through a source
// of its frames and mpegaudioparse ! mpg123audiodec, anything else through filesrc !
// decodebin, and then
//
//   audioconvert ! capsfilter (32-bit float, interleaved) ! fakesink sync=false
//
// The decoded blocks are handed over on the graph's streaming thread, whose priority is
// lowered below the normal one as it starts, so that decoding never takes time from
// playback; the caller's thread only waits for the end, an error or a cancel.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct TDecodeHandlers {
  // The decoded format, once, before the first block.
  std::function<void(int rate, int channels)> Format;
  // frames frames of interleaved samples (full scale is 1.0), valid only during the call.
  std::function<void(const float* samples, size_t frames)> Block;
};

enum class TDecodeResult { Finished, Failed, Cancelled };

struct TDecodeOutcome {
  TDecodeResult Result = TDecodeResult::Failed;
  // Why a file failed, in a few words ("Could not determine type of stream.").
  std::string Reason;
  uint64_t Frames = 0;  // decoded frames
};

// Decodes the file named (UTF-8, as the player takes names) to its end, calling the handlers
// on the streaming thread; returns when the stream ended, failed, or soon after cancel became
// true. A file without an audio stream, or whose audio stream holds no frame, fails.
TDecodeOutcome DSDecodeFile(const std::string& name, const TDecodeHandlers& handlers, const std::atomic<bool>& cancel);
