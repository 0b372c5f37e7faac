// The decoding graph of the file player, built step by step inside the player's graph:
//
//   filesrc "File Source Filter" ! decodebin "Decoder" ! audioconvert ! capsfilter (integer PCM)
//     ! identity "Audio Grabber" ! fakesink sync=true "NULL Audio Renderer"
//   and, only when the file has a text stream:
//   decodebin ! identity "Text Grabber" ! fakesink sync=true "NULL Text Renderer"
//
// A plain MP3 (see MpegAudioRange.h) takes a shorter way: a source of the frames between
// its tags, and mpegaudioparse ! mpg123audiodec as the "Decoder". That is the decoder
// decodebin would choose, without the type finders and the playback libraries it loads
// (about 2 MiB of memory).
//
// The player runs the steps in its own order and reports their failures in its own words;
// this object does the media framework's part of each: it makes and links the elements,
// links the decoder's pads as they appear (holding their data until the first run), reads
// the decoded format, copies each captured sample out for the player and answers position
// and seek calls. The null renderers wait for the graph's clock, so a file decodes in real
// time unless another clock (UseClock) paces it.
//
// Threads: the steps, the format, positions and Disconnect run on the player's thread
// under its lock; the pad callbacks and the sample handlers run on streaming threads, and
// everything they share with the steps is guarded by FPadMutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/HResult.h"
#include "framework/StreamFormat.h"
#include "platform/DSGraphObjects.h"
#include "platform/DSPlatform.h"
#include "platform/DSSampleGrabberCB.h"
#include "platform/MpegAudioRange.h"

class TDSDecodingGraph {
 public:
  // One captured sample: its start and end (100-ns units) and its bytes, valid only during
  // the call. Called on a streaming thread.
  using TSampleHandler = std::function<void(int64_t start, int64_t end, const uint8_t* data, uint32_t size)>;
  // An event (a new segment, a flush, the end of the stream, ...) that reached the audio
  // capture point in the stream's order. Called on the thread that carries it.
  using TEventHandler = std::function<void()>;
  // The format of the samples that follow, as it reaches the audio capture point (the first
  // one and every change), in the stream's order: the samples after it are in this format.
  // Called on the thread that carries it.
  using TFormatHandler = std::function<void(const TWaveFormatExtensible& format)>;

  // Builds inside graph (which must outlive Disconnect).
  TDSDecodingGraph(TDSGraphBuilder& graph, TSampleHandler audio, TSampleHandler text);
  ~TDSDecodingGraph();
  TDSDecodingGraph(const TDSDecodingGraph&) = delete;
  TDSDecodingGraph& operator=(const TDSDecodingGraph&) = delete;

  // ---- the steps, in the order the player runs them ----
  // The graph's clock for time stamps and waits (IMediaFilter); False when it has none.
  bool ObtainMediaFilter();
  // Makes the graph run on this clock instead of its own, or on its own again.
  void UseClock(GstClock* clock);
  void UseOwnClock();
  // The time of the clock the graph runs on (100-ns units); 0 when it has none yet.
  int64_t ClockTime() const;
  // Position and seek calls from now on (IMediaSeeking).
  void ObtainSeeking() { FSeeking = true; }
  // The file source for path; a file that cannot be read fails here, as opening it would
  // (E_ACCESSDENIED, HRESULT_FILE_NOT_FOUND), and so does a refused element (E_FAIL).
  HRESULT AddFileSource(const std::string& path);
  // The decoder after the source, its pads linked as they appear and held until Run.
  bool AddDecoder();
  // The audio capture point: made (False when it cannot be), then added to the graph.
  bool MakeAudioGrabber();
  HRESULT AddAudioGrabber();
  // Captures every sample that reaches the grabber's input, and tells the event handler (if
  // one was set before) of every event there.
  void SetAudioEventHandler(TEventHandler handler) { FAudioEventHandler = std::move(handler); }
  void SetAudioFormatHandler(TFormatHandler handler) { FAudioFormatHandler = std::move(handler); }
  bool CaptureAudio();
  // The converter in front of the grabber that lets only integer PCM through.
  bool AddPcmConverter();
  bool HasGrabberOutput() const;
  // The null audio renderer: E_FAIL when it cannot be made, else the graph's answer.
  HRESULT AddNullRenderer();
  bool HasRendererInput() const;
  HRESULT ConnectRenderer();
  // Prerolls until the decoder has shown its audio stream and the format has reached the
  // grabber; False on an error, when no audio stream appears, or after a safety bound.
  bool PrerollToFormat();

  // ---- after the build ----
  bool HasMediaFilter() const { return FMediaFilter; }
  bool HasAudioGrabber() const { return static_cast<bool>(FAudioGrabber); }
  bool CanSeek() const { return FSeeking; }
  // Lets the held decoder data go (the first run).
  void ReleaseHeldPads();
  // The integer PCM format at the grabber's input; False while it is not known.
  bool ReadConnectedFormat(TWaveFormatExtensible& format) const;
  // Position and end in frames at the given rate; False when the graph cannot tell.
  bool GetPositions(uint32_t rate, int64_t& current, int64_t& stop) const;
  // A flushing, accurate seek to a frame.
  bool SetPosition(uint32_t rate, int64_t frame) const;
  // Before the graph is released: no more pad callbacks, no held data, no source.
  void Disconnect();

  // The capture point's probe: an event at its input, with its caps when it carries the
  // format of the samples after it (streaming thread).
  void AudioEventArrived(GstCaps* caps);

 private:
  static void AudioSampleArrived(TDSDecodingGraph* self, double sampleTime, GstBuffer* sample);
  static void TextSampleArrived(TDSDecodingGraph* self, double sampleTime, GstBuffer* sample);
  static void PadAdded(GstElement* decodebin, GstPad* pad, void* self);
  static void PadRemoved(GstElement* decodebin, GstPad* pad, void* self);
  static void NoMorePads(GstElement* decodebin, void* self);
  // The MP3 decoder's output format is known (pcm: the capture point's integer format), or
  // its stream ended first (pcm null).
  void DecoderFormatKnown(GstPad* pad, const char* pcm);
  TGstElementRef MakeMpegAudioDecoder();
  void FixAudioFormat(const char* pcm);
  void AcceptAudioPad(GstPad* pad);
  void ConnectTextPad(GstPad* pad);
  GstElement* PipelineElement() const;

  TSampleHandler FAudioHandler;
  TSampleHandler FTextHandler;
  TEventHandler FAudioEventHandler;
  TFormatHandler FAudioFormatHandler;
  TDSSampleGrabberCB FAudioGrabberCallback;
  TDSSampleGrabberCB FTextGrabberCallback;
  bool FMediaFilter = false;
  bool FSeeking = false;
  TGstElementRef FSourceFilter;
  bool FMpegAudio = false;  // the file is a plain MP3
  TByteRange FMpegAudioRange;
  TGstElementRef FAudioGrabber;

  // Shared with the streaming threads' pad callbacks.
  std::mutex FPadMutex;
  std::condition_variable FPadCond;
  TDSGraphBuilder* FGraph;  // none after Disconnect
  TGstElementRef FDecoder;
  TGstPadRef FDecoderOutput;       // the MP3 decoder's output; none for decodebin
  unsigned long FFormatProbe = 0;  // on FDecoderOutput until its format is known
  TGstElementRef FAudioInput;  // first element of the audio branch (audioconvert)
  TGstElementRef FAudioCaps;   // the capsfilter that fixes the integer sample format
  TGstElementRef FAudioNullRenderer;
  TGstElementRef FTextGrabber;
  TGstElementRef FTextNullRenderer;
  bool FAudioPadLinked = false;
  // An audio pad that came while another one was linked: it takes over when that one goes
  // (a chained stream's next part, whose pads may come before the last part's go).
  TGstPadRef FWaitingAudioPad;
  bool FNoMorePads = false;
  bool FHoldDecoding = true;
  std::vector<std::pair<TGstPadRef, unsigned long>> FHeldPads;  // pad and its blocking probe
};
