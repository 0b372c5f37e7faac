// TToneSource: the pitch finder's sound as a source component. It plays a tone or a narrow
// band of noise (TToneSynth) down OutputPin in blocks of 10 ms of stereo 32-bit PCM, paced
// in real time by a thread of its own, at SampleRate (the rate the output device plays at,
// which its owner sets before a start).
//
// Start announces a stream (TOWStartWaveOperation) and fades the sound in; Stop fades it
// out, sends a stretch of silence longer than what an output holds queued, and then ends the
// stream (TOWEndOfStreamOperation), so that the fade is heard to its end and a stream that
// starts meanwhile only ever cuts silence. A Start during that stretch takes the stream up
// again. Muted fades the sound out and in without ending the stream (the gaps between
// sounds that are compared).
//
// Threads and locks: the properties, Start and Stop are for the main thread and take the
// component lock; the tone thread renders and sends the blocks and the end of the stream.
// Stream operations are sent under a send lock as well, so that they reach the sink in the
// order they were made (lock order: send lock, then component lock).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "framework/LPComponent.h"
#include "framework/LPThread.h"
#include "framework/OWPins.h"
#include "framework/SLSync.h"
#include "tones/ToneSynth.h"

class TToneSource;

class TToneThread : public TLPThread {
 public:
  explicit TToneThread(TToneSource* owner);
  ~TToneThread() override;
  void Wake() { WakeEvent.Set(); }

  TToneSource* Owner;
  TSLEvent WakeEvent{false, false};

 protected:
  void Execute() override;
};

class TToneSource : public TLPComponent {
 public:
  static constexpr uint32_t DefaultSampleRate = 48000;
  static constexpr uint32_t BlockMs = 10;
  // The silence sent after a fade-out before the stream ends.
  static constexpr uint32_t TailMs = 750;

  explicit TToneSource(TObject* owner = nullptr);
  ~TToneSource() override;
  std::string ClassName() const override { return "TToneSource"; }
  void BeforeDestruction() override;

  // ---- published properties: main thread, under the lock; a change is heard at once
  // (ramped), the rate at the next stream ----
  double Frequency() const;
  void SetFrequency(double hz);
  double Level() const;
  void SetLevel(double db);
  TToneSound Sound() const;
  void SetSound(TToneSound sound);
  TToneEar Ear() const;
  void SetEar(TToneEar ear);
  bool Muted() const;
  void SetMuted(bool muted);
  uint32_t SampleRate() const;
  void SetSampleRate(uint32_t rate);

  TALOWAudioSourcePin& OutputPin() const { return *FOutputPin; }

  // ---- commands: main thread ----
  // Fades the sound in, opening a stream when none is open. An error of the sink (the
  // output cannot open its device) is raised here.
  void Start();
  // Fades the sound out; the stream ends after the tail of silence.
  void Stop();

  // ---- state: any thread ----
  // Started and not stopped.
  bool Playing() const { return FPlaying; }
  // A stream is open (from Start until its end was sent).
  bool Streaming() const { return FStreaming; }
  // Frames sent in the current or last stream.
  uint64_t FramesSent() const { return FFramesSent; }

 private:
  friend class TToneThread;
  using TClock = std::chrono::steady_clock;
  // The tone thread: sends what is due; returns how long it may sleep (ms).
  uint32_t SendDue();
  TALAudioBufferPtr RenderBlock();
  void EndStream();

  std::unique_ptr<TToneSynth> FSynth;  // under the lock
  uint32_t FSampleRate = DefaultSampleRate;
  TWaveFormatExtensible FFormat{};
  bool FMuted = false;
  std::atomic<bool> FPlaying{false};
  std::atomic<bool> FStreaming{false};
  std::atomic<uint64_t> FFramesSent{0};
  TClock::time_point FDue;      // when the next block is due
  uint64_t FSilentFrames = 0;   // of the tail sent so far
  int64_t FStreamTime = 0;      // 100-ns units

  std::mutex FSendLock;
  std::unique_ptr<TALOWAudioSourcePin> FOutputPin;
  std::unique_ptr<TToneThread> FThread;
  bool FBeforeDestructionDone = false;
};
