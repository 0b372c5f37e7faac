// TALDSAudioPlayer: plays one media file and sends its decoded sound down OutputPin as
// blocks of interleaved integer PCM. Its graph decodes the file (platform/DSDecodingGraph):
// file source, decoder, a converter to integer PCM, an audio grabber and a null renderer,
// and a text grabber with its null renderer when the file has a text stream.
//
// The grabbers copy each sample into a queue on the streaming thread; the player's notify
// thread turns the queued samples into audio blocks (OutputPin) and strings (TextOutputPin).
// The null renderers wait for the pipeline's clock, so the file decodes in real time when
// the player paces itself; when a master downstream claims the pump request, or the clock
// source is external, the pipeline runs on the manual clock instead and each master-pump
// operation (new identifier) or external tick releases the next sample. A master that pumps
// ahead banks ticks, and the decoder then runs ahead on them: its samples wait in the queue
// (a few at most) and the notify thread wakes once for them all.
//
// Playing in real time, the pipeline's clock (platform/DSPacedClock) lets a wait that has to
// block sleep a little past its time, by as much as the chain keeps queued behind its device
// beyond a margin (player/QueuePacing; read after each delivery from the queue meters that
// the sinks handed back with the pump request, TOWQueueMeter). The samples that fall due
// meanwhile pass at once, so the decoder and the notify thread wake once for several
// blocks. A block still goes down no earlier than it would without this, so the chain never
// holds more audio ahead than before, and a change made downstream (the filter's band) is
// heard no later.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/LPComponent.h"
#include "framework/OWPins.h"
#include "framework/SLExceptions.h"
#include "framework/SLSync.h"
#include "framework/StreamFormat.h"
#include "graph/DSGraphProperty.h"
#include "platform/DSDecodingGraph.h"
#include "platform/DSPacedClock.h"
#include "player/MLDSBufferQueue.h"
#include "player/QueuePacing.h"
#include "player/SLNotifyThread.h"
#include "player/VLDSManualTimer.h"

enum class TSLClockSource { csInternal = 0, csExternal = 1 };

using TALProgressEvent = std::function<void(TObject* Sender, int64_t StartFrame, int64_t EndFrame, int64_t CurrentFrame)>;
using TSLTextCaptionEvent = std::function<void(TObject* Sender, const std::string& Text)>;
// Asked for the file that follows one played to its end: its full path, or empty for none.
using TSLNextFileEvent = std::function<std::string(TObject* Sender)>;

// Messages the player posts to its graph holder's event window (handled on the main thread).
constexpr uint32_t ProgressMessage = 0x8003;
constexpr uint32_t EndOfStreamMessage = 0x8004;
constexpr uint32_t StopRequestMessage = 0x8005;

// Threads and locks. The main thread builds and destroys the player, sets its properties,
// gives its commands and receives its graph's events, its posted messages and their events
// (OnStop, OnProgress, OnCaptionText); the window's pins deliver on the main thread too. The
// framework's streaming threads call the capture points (AudioSampleArrived,
// TextSampleArrived), which only copy and signal; the notify thread (FNotifyThread) delivers
// the queued samples downstream; operations from downstream (the pump, a stop, a start
// request) arrive on the thread that sends them. The setters, Seek and the operations take
// the component lock (WriteLock) and skip their work when a stop has priority on it; a halt
// takes it with priority (StopLock).
class TALDSAudioPlayer : public TLPComponent {
 public:
  // Main thread. The destructor halts the player with priority on the lock and ends the
  // notify thread before the queues and pins go.
  explicit TALDSAudioPlayer(TObject* owner = nullptr);
  ~TALDSAudioPlayer() override;
  std::string ClassName() const override { return "TALDSAudioPlayer"; }

  // ---- published properties: main thread. SetEnabled, SetPaused, SetClockSource and
  // SetFileName take the lock; Loop, RestartOnNewFile, PumpPriority and the events are
  // plain values, set before playing ----
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  bool Paused() const { return FPaused; }
  void SetPaused(bool value);
  TSLClockSource ClockSource() const { return FClockSource; }
  void SetClockSource(TSLClockSource value);
  bool Loop() const { return FLoop; }
  void SetLoop(bool value);
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& value);
  bool RestartOnNewFile() const { return FRestartOnNewFile; }
  void SetRestartOnNewFile(bool value);
  int32_t PumpPriority() const { return FPumpPriority; }
  void SetPumpPriority(int32_t value);
  TDSGraph& Graph() const { return *FGraph; }
  void SetGraph(const TDSGraph& source) { FGraph->Assign(source); }
  void SetOnProgress(TALProgressEvent handler) { FOnProgress = std::move(handler); }
  void SetOnStop(TNotifyEvent handler) { FOnStop = std::move(handler); }
  void SetOnCaptionText(TSLTextCaptionEvent handler) { FOnCaptionText = std::move(handler); }
  // Asked on the main thread when a file has been decoded to its end (Loop off) for the file
  // to play next. A file in the same format follows in the same stream, behind the last
  // block of the one before, so that nothing is lost and no silence comes between; one in
  // another format starts its stream once the last one has played out. A file that cannot
  // be played is skipped (the next answer is asked for) and its error reported once another
  // has started or none is left: each to OnNextFileFailed when set, else the first raised;
  // with no answer the file ends as without the handler.
  void SetOnNextFile(TSLNextFileEvent handler) { FOnNextFile = std::move(handler); }
  void SetOnNextFileFailed(std::function<void(TObject* Sender, const ESLException& Error)> handler) {
    FOnNextFileFailed = std::move(handler);
  }

  TALOWAudioSourcePin& OutputPin() const { return *FOutputPin; }
  TSLOWStringSourcePin& TextOutputPin() const { return *FTextOutputPin; }
  TOWBoolStatePin& EnablePin() const { return *FEnablePin; }
  TOWStringSinkPin& FileNamePin() const { return *FFileNamePin; }
  TOWInt64TimeRangedStatePin& ProgressPin() const { return *FProgressPin; }
  TOWBoolStatePin& PausePin() const { return *FPausePin; }
  TOWClockSinkPin& ClockPin() const { return *FClockPin; }

  // ---- commands: main thread. Start and Stop are SetEnabled; Pause and Resume take no lock
  // of their own (SetPaused calls them under its lock) ----
  void Start() { SetEnabled(true); }
  void Stop() { SetEnabled(false); }
  void Pause();
  void Resume();

  // ---- state, for the window and for tests: any thread, no lock (atomic flags) ----
  bool GraphExists() const { return FGraphExists; }
  bool Opened() const { return FOpened; }
  bool Playing() const { return FPhase == TPlayPhase::Playing; }
  bool Running() const { return FRunning; }
  bool SelfPumped() const { return FSelfPumped; }
  // The format of the stream playing or played last: a copy, since a format change inside a
  // file writes it on the delivery thread.
  TWaveFormatExtensible AudioFormat() const;
  // The file opened last: main thread.
  const std::string& LastFileName() const { return FLastFileName; }
  TVLDSManualTimer* ManualClock() const { return FManualClock.get(); }
  // The pipeline's clock when the player paces itself (none in design mode).
  TDSPacedClock* PacedClock() const { return FPacedClock.get(); }
  // Audio blocks sent down OutputPin so far, and the wake-ups of the notify thread that sent them.
  uint64_t BlocksDelivered() const { return FBlocksDelivered.load(); }
  uint64_t DeliveryWakes() const { return FDeliveryWakes.load(); }
  // The decoding pipeline while a graph exists (no reference added).
  GstElement* Pipeline() const;
  // How many graphs were built so far (a kept graph that is rewound is not counted).
  int GraphBuildCount() const { return FGraphBuildCount; }

  // Seeks to a frame (as a value arriving on ProgressPin does): main thread; takes the lock.
  void Seek(int64_t frame);

 protected:
  void ComponentReady() override;
  void SetStoredName(const std::string& name) override;

 private:
  // start and stop
  void StartPlayback(bool KeepChain);
  void OpenAndStart(bool KeepChain);
  // What a halt tells the chain: nothing; a stop (TOWStopOperation); the end-stop of a
  // Stop (TOWEndStopOperation); or, when the file was decoded to its end, the samples still
  // queued and then the end of the stream (TOWEndOfStreamOperation), so that it plays out.
  enum class THaltNotice { None, Stop, EndStop, EndOfStream };
  // Whether the decoding graph stays for a rewind or goes with the halt.
  enum class THaltGraph { Keep, TearDown };
  void Halt(THaltNotice Notice, THaltGraph Graph);
  // At the end of a file: plays the file that OnNextFile names, in line behind it. False
  // when none follows (the caller ends the file as usual).
  bool FollowOn();
  void DeliverRemaining();
  // A stop after the end of a file: the chain may still be playing that file's last blocks.
  void StopPlayOut();
  void RunDecoding();
  void SendStartWave();
  bool HandleOperation(const TOWOperationPtr& op);
  bool HandleClockPinOperation(const TOWOperationPtr& op);
  void HandleGraphEvent(long code, intptr_t param1, intptr_t param2);
  void HandleMessage(const TSLMessage& message);

  // decoding graph
  bool BuildGraph();
  bool ReadConnectedFormat(TWaveFormatExtensible& format);
  void ReleaseGraphObjects();
  void TeardownGraph();
  // Streaming threads: one sample captured by the decoding graph.
  void AudioSampleArrived(int64_t start, int64_t end, const uint8_t* data, uint32_t size);
  void TextSampleArrived(int64_t start, int64_t end, const uint8_t* data, uint32_t size);
  // Streaming thread: the samples that follow are in this format (a file whose format
  // changes partway through). Queued between the samples, so that the change goes down the
  // chain where it is in the file.
  void AudioFormatArrived(const TWaveFormatExtensible& format);
  // Delivery: a queued format that differs from the one announced starts a new stream in it.
  void AnnounceFormat(const TWaveFormatExtensible& format);
  bool UseManualClock();

  // pumping, positions, delivery
  void RequestPump();
  void MasterPumpTick(TObject* Pump, uint64_t OperationId);
  void ExternalClockTick();
  void ClockTick(bool Wait);
  // Delivers what is queued, at most a handful of entries; True when more may be waiting.
  bool DeliverQueued(bool Drain);
  // The delivery thread: everything queued, then back to sleep.
  void DeliverAll();
  // Wakes the delivery thread unless a wake is already on its way.
  void WakeDelivery();
  // Wakes the delivery thread for a sample queued without a wake.
  void WakeDeferred();
  // Whether a captured sample may wait in the queue for the next one instead of waking the
  // delivery thread at once: while the graph runs, on the manual clock while ticks are
  // banked, on the paced clock while its waits are let be late (on both the streaming
  // thread wakes the delivery before its clock wait blocks). Turning it off wakes the
  // delivery for what waits and drops the paced clock's lateness.
  void AllowBatching(bool allow);
  // After a delivery: reads how much the chain keeps queued and sets the paced clock's
  // lateness from it (notify thread).
  void PaceFromQueueLevel();
  // The paced clock's waits are on time again, from now on (any thread).
  void TightenPacing();
  void UpdatePosition();
  void FireProgress();
  void Rewind(bool AndRun);
  bool GetPositions(int64_t& current, int64_t& stop);
  bool SetPosition(int64_t frame);
  void PostToEventWindow(uint32_t msg);

  // published
  bool FEnabled = true;
  bool FPaused = false;
  TSLClockSource FClockSource = TSLClockSource::csInternal;
  bool FLoop = false;
  std::string FFileName;
  bool FRestartOnNewFile = true;
  int32_t FPumpPriority = 0;
  TALProgressEvent FOnProgress;
  TNotifyEvent FOnStop;
  TSLTextCaptionEvent FOnCaptionText;
  TSLNextFileEvent FOnNextFile;
  std::function<void(TObject*, const ESLException&)> FOnNextFileFailed;

  // internal state
  std::atomic<bool> FGraphExists{false};
  std::atomic<bool> FOpened{false};
  // Where the start sequence is: the capture points take samples from Starting on (the
  // graph runs before the sequence ends).
  enum class TPlayPhase { Stopped, Starting, Playing };
  std::atomic<TPlayPhase> FPhase{TPlayPhase::Stopped};
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FEndOfStreamSent{false};  // the last thing OutputPin carried was the end of a stream
  // A file follows one played to its end: a new format follows in the stream instead of
  // stopping it.
  std::atomic<bool> FFollowing{false};
  std::string FLastFileName;
  TWaveFormatExtensible FAudioFormat{};
  std::atomic<bool> FSelfPumped{true};
  std::atomic<TObject*> FPumpOwner{nullptr};
  std::atomic<uint64_t> FLastPumpOperationId{0};
  std::atomic<bool> FForceTick{false};
  std::atomic<bool> FRewinding{false};
  // Samples queued without a wake of the delivery thread, and when that may happen.
  enum class TBatching { Off, BankedTicks, LateWaits };
  std::atomic<TBatching> FBatching{TBatching::Off};
  std::atomic<bool> FWakeDeferred{false};
  std::atomic<bool> FBatchBreak{false};  // the next sample follows an event: no waiting
  // A wake of the delivery thread is on its way (cleared as the delivery starts).
  std::atomic<bool> FDeliveryWoken{false};
  std::atomic<uint64_t> FBlocksDelivered{0};
  std::atomic<uint64_t> FDeliveryWakes{0};
  std::atomic<int64_t> FBlockDuration{0};  // of the last block delivered, 100-ns units
  // The paced clock's lateness from the chain's answers (notify thread, under the lock).
  TQueuePacing FPacing;
  uint32_t FPacingEpoch = 0;
  int64_t FCurrentPosition = 0;
  int64_t FStopPosition = 0;
  int64_t FReportedPosition = -1;
  int64_t FReportedStop = 0;
  int FGraphBuildCount = 0;

  // The decoding graph's own objects, inside FGraph (none when no graph).
  std::unique_ptr<TDSDecodingGraph> FDecoding;

  // owned objects, in creation order
  // Held while a capture point queues an audio sample and while the queued samples are
  // drained at a halt, so that a stop never cuts a sample in half.
  TSLCriticalSection FStreamLock;
  // Guards FReportedPosition and FReportedStop (written by the delivery, read on the main
  // thread for the progress report).
  mutable std::mutex FPositionLock;
  std::unique_ptr<TDSGraph> FGraph;
  std::unique_ptr<TMLDSBufferQueue> FAudioQueue;
  std::unique_ptr<TMLDSBufferQueue> FTextQueue;
  std::unique_ptr<TALOWAudioSourcePin> FOutputPin;
  std::unique_ptr<TSLOWStringSourcePin> FTextOutputPin;
  std::unique_ptr<TOWBoolStatePin> FEnablePin;
  std::unique_ptr<TOWStringSinkPin> FFileNamePin;
  std::unique_ptr<TOWInt64TimeRangedStatePin> FProgressPin;
  std::unique_ptr<TOWBoolStatePin> FPausePin;
  std::unique_ptr<TOWClockSinkPin> FClockPin;
  std::unique_ptr<TSLNotifyThread> FNotifyThread;
  std::unique_ptr<TVLDSManualTimer> FManualClock;
  std::unique_ptr<TDSPacedClock> FPacedClock;
  // The queues downstream, as the last pump request found them (under the lock).
  std::vector<TOWQueueMeterPtr> FQueueMeters;
  std::unique_ptr<TSLEvent> FDeliveryEvent;
};

// Makes "TALDSAudioPlayer" known to stored descriptions.
void RegisterPlayerClasses();
