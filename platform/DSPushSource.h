// The push source element that feeds a renderer: an appsrc in time format that holds at
// most one sample buffer of bytes and blocks the pushing thread while that buffer is full,
// so that the renderer's consumption paces the pusher.
//
// Threads: Push runs on the delivering thread (and blocks there); the flushes, the end of
// stream and the state questions come from any thread, as the framework allows.
#pragma once

#include <cstdint>

#include "framework/HResult.h"
#include "framework/StreamFormat.h"
#include "platform/DSPlatform.h"

class TDSPushSource {
 public:
  explicit TDSPushSource(const char* name);
  ~TDSPushSource();
  TDSPushSource(const TDSPushSource&) = delete;
  TDSPushSource& operator=(const TDSPushSource&) = delete;

  // The element to add to a graph (owned by this object; a graph adds its own reference);
  // none when the framework has no push source.
  GstElement* Element() const { return FElement; }
  // Offers interleaved integer PCM of this format and holds at most maxBytes.
  void SetFormat(const TWaveFormatExtensible& format, uint32_t maxBytes);
  // The source's output is linked to a downstream element.
  bool IsConnected() const;
  // The source runs (paused or playing) and is not on its way down.
  bool Started() const;
  // Pushes one piece, with its start and end (100-ns units) when timed; a piece that is no
  // sync point is marked as such. Blocks while the buffer is full; False when the push failed
  // (the source stopped or was flushed meanwhile).
  bool Push(const uint8_t* data, uint32_t size, bool timed, int64_t start, int64_t end, bool syncPoint);
  // Flush-start releases a blocked push; flush-stop restarts the running time at 0.
  void FlushStart();
  void FlushStop();
  // The end of the stream behind the pieces pushed so far.
  HRESULT EndOfStream();

 private:
  GstElement* FElement = nullptr;
};
