// The push source element that feeds a renderer. It has no streaming thread of its own:
// Push hands each piece straight to the renderer on the calling thread, which the renderer
// then holds while its buffer is full or while it prerolls, so that its consumption paces
// the pusher.
//
// Before the first piece of a run (and again after a flush) the element sends what the
// renderer needs ahead of data: the stream start, the caps of the format and a time
// segment from 0. The pushing thread holds the output pad's stream lock for each piece, so
// a state change that deactivates the element waits until the renderer has let the piece
// go (the renderer goes down first and releases it).
//
// Threads: Push and EndOfStream run on the delivering thread (and block there); the
// flushes and the state questions come from any thread, as the framework allows.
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
  // Offers interleaved integer PCM of this format, in pieces of at most maxBytes.
  void SetFormat(const TWaveFormatExtensible& format, uint32_t maxBytes);
  // The source's output is linked to a downstream element.
  bool IsConnected() const;
  // The source runs (paused or playing) and is not on its way down.
  bool Started() const;
  // Pushes one piece, with its start and end (100-ns units) when timed; a piece that is no
  // sync point is marked as such. Returns once the renderer has taken it; blocks while the
  // renderer's buffer is full or while it prerolls. False when the push failed (the source
  // stopped or was flushed meanwhile, the stream has ended, or the renderer failed).
  bool Push(const uint8_t* data, uint32_t size, bool timed, int64_t start, int64_t end, bool syncPoint);
  // Flush-start releases a blocked push (or end of stream) and fails later ones until the
  // flush-stop, which restarts the running time at 0.
  void FlushStart();
  void FlushStop();
  // The end of the stream behind the pieces pushed so far. Returns once the renderer has
  // played them (as a push, released by a flush-start or a stop).
  HRESULT EndOfStream();

 private:
  GstElement* FElement = nullptr;
};
