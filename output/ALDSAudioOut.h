// The audio output: the last component of the chain. Blocks arriving on InputPin are queued
// and, after a prefill of PrefillInterval ms, handed by a delivery thread to a push source
// ("AudioSource") that feeds the renderer of the chosen device; the renderer's consumption
// paces the delivery. As the chain's master pump (MasterPumping.Enabled), or when something
// listens on ClockOutputPin, a clock thread driven by the pipeline's clock paces the chain.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/LPThread.h"
#include "framework/SLMainThreadNotify.h"
#include "framework/SLOperationList.h"
#include "framework/SLSync.h"
#include "graph/DSGraphProperty.h"
#include "output/ALBasicAudioOut.h"
#include "output/ALDSOutputDevice.h"
#include "output/DSSources.h"
#include "platform/DSReferenceClock.h"

class TALDSAudioOut;

// The delivery thread: waits for its gate, then for work, then drains the output's queue.
class TALPlayerThread : public TLPThread {
 public:
  explicit TALPlayerThread(TALDSAudioOut* owner);
  ~TALPlayerThread() override;
  void Wake() { WorkEvent.Set(); }
  void CloseGate() { RunGate.Reset(); }
  void OpenGate() { RunGate.Set(); }

  TALDSAudioOut* Owner;
  TSLEvent WorkEvent{false, false};
  TSLEvent RunGate{true, true};
  TSLEvent ExitEvent{false, false};

 protected:
  void Execute() override;
};

// The clock thread: one OnClock per release of its semaphore. Between releases it waits at
// most IdleWaitMs() (for ever when that is unset or says INFINITE_WAIT) and then calls OnIdle;
// Rethink makes it ask IdleWaitMs again.
class TSLClockThread : public TLPThread {
 public:
  TSLClockThread(std::string name, std::function<void()> onClock, std::function<uint32_t()> idleWaitMs = {},
                 std::function<void()> onIdle = {});
  ~TSLClockThread() override;
  void Rethink() { RethinkEvent.Set(); }

  // Shared with the clock callbacks, which may outlive an advise by a moment.
  std::shared_ptr<TSLSemaphore> ClockSemaphore = std::make_shared<TSLSemaphore>(0, 300000);
  TSLEvent ExitEvent{false, false};
  TSLEvent RethinkEvent{false, false};
  std::function<void()> OnClock;
  std::function<uint32_t()> IdleWaitMs;
  std::function<void()> OnIdle;

 protected:
  void Execute() override;
};

// Threads and locks. The main thread builds and destroys the output, sets its properties,
// handles its graph's events and stops and closes its graph (through FMainThreadNotify);
// the thread of the component upstream delivers the operations of InputPin; the delivery
// thread (TALPlayerThread) hands queued blocks to the source; the clock thread
// (TSLClockThread) ticks the chain as its master pump and watches a play-out. Every public
// operation takes the component lock (Lock(), shared with Graph and AudioOutputDevice) as
// said below; the lock is given up around every call that waits for the renderer
// (TemporaryUnlock). Lock order: the component lock, then FQueueSection, then the queues'
// own locks.
class TALDSAudioOut : public TALBasicAudioOut {
 public:
  // Main thread. The destructor (and BeforeDestruction) take the lock with priority (StopLock),
  // stop the threads and release the graph.
  explicit TALDSAudioOut(TObject* owner = nullptr);
  ~TALDSAudioOut() override;
  std::string ClassName() const override { return "TALDSAudioOut"; }
  void BeforeDestruction() override;

  // ---- published properties: main thread; the setters take the lock (WriteLock) ----
  uint32_t PrefillInterval() const;
  void SetPrefillInterval(uint32_t value);
  TDSAudioOutputDevice& AudioOutputDevice() const { return *FAudioOutputDevice; }
  void SetAudioOutputDevice(const TDSAudioOutputDevice& value) { FAudioOutputDevice->Assign(value); }
  TDSGraph& Graph() const { return *FGraph; }
  void SetGraph(const TDSGraph& value) { FGraph->Assign(value); }

  // ---- state, for inspection: any thread, no lock (the flags are atomic); StreamFormat
  // is written only under the lock when a stream starts ----
  const TWaveFormatExtensible& StreamFormat() const { return FStreamFormat; }
  bool StreamActive() const { return FStreamActive; }
  bool MasterPump() const { return FMasterPump; }
  bool Prefilled() const { return FPrefilled; }
  uint64_t PrefilledMs() const { return FPrefilledMs; }
  bool GraphOpen() const { return FGraphOpen; }
  bool GraphBuilt() const { return FGraphBuilt; }
  bool Rendering() const { return FRendering; }
  bool Paused() const { return FPaused; }
  bool Disabled() const { return FDisabled; }
  bool StopPending() const { return FStopPending; }
  // The stream reached its natural end and what is queued is being played to its last frame.
  bool PlayingOut() const { return FPlayingOut; }
  // A new stream waits for the play-out of the last one to end.
  bool StartHeld() const { return FStartHeld; }
  // A pause was asked for and is being carried out (the music fades out first).
  bool PauseWanted() const { return FPauseWanted; }
  // How long a pause fades the music out and a resume fades it in.
  static constexpr int FadeMs = 20;
  // The silence that a resume hands the renderer before the music.
  static constexpr int LeadInMs = 50;
  bool Delivering() const { return FDelivering; }
  int64_t StreamTime() const { return FStreamTime; }
  bool Advising() const { return FAdvising; }
  int32_t AdvisePeriod() const { return FAdvisePeriod; }
  // How many periodic advises were registered so far.
  uint64_t AdviseCount() const { return FAdviseCount; }
  // The source and the renderer of the current graph (none when there is no graph); the
  // source is read under the lock, the renderer on the main thread.
  TDSAudioSourceFilterPtr SourceFilter() const;
  GstElement* Renderer() const { return FRenderer.Get(); }
  int BufferQueueCount() const { return FBufferQueue.Count(); }

  // ---- entry points of the stream ----
  // Runs the renderer once the prefill is complete: on the thread that delivered the block
  // that completed it; takes the lock (WriteLock) and gives it up while the graph starts.
  void StartRendering();
  // The graph's event handler: main thread, called by the graph's event processing with the
  // lock held.
  void GraphEvent(long code, intptr_t param1, intptr_t param2);

 protected:
  void EnabledChanged() override;
  bool InputOperation(const TOWOperationPtr& operation) override;

 private:
  friend class TALPlayerThread;
  // ---- stream and graph control: under the lock of the public operation or the
  // operation of InputPin that calls them; the stops take it with priority (StopLock) ----
  void StartStream();
  void PrepareStream();
  void OpenGraph();
  bool BuildRenderer();
  void BuildGraph();
  void BuildSource();
  void PauseRendering();
  void ResumeRendering();
  void StopRendering();
  // Main thread (FMainThreadNotify): stops the stream and closes its graph.
  void StopAndClose();
  void CloseGraph();
  void ReleaseInterfaces();
  void ReleaseOutputGraph();
  // AudioOutputDevice's change handler (main thread, under the lock of its setter).
  void DeviceChanged();

  void ProcessNextOperation();
  void ProcessOperation(const TOWOperationPtr& operation);
  void QueueBuffer(const TALAudioBufferPtr& buffer);
  void DrainBufferQueue();
  // False when the lock could not be taken back after the delivery (a stop is pending).
  bool DeliverBuffer(const TALAudioBufferPtr& buffer);
  // Runs fn with the lock given up, marked as delivering (a stop waits for it). False when
  // the lock could not be taken back (a stop is pending).
  template <typename F>
  bool DeliverUnlocked(F&& fn);
  // `ms` of silence in the source's format, timed from `start` (100 ns units).
  bool DeliverSilence(int ms, int64_t start);
  // Hands the source the end of the stream and waits, the lock given up, while the renderer
  // plays what it holds. False as DeliverBuffer.
  bool DeliverEnd();
  // Without a clock to advise, blocks taken from BufferQueue are staged and handed to the
  // source in whole sample buffers, across block boundaries (StageBuffer, DeliverStaged).
  bool StageBuffer(const TALAudioBufferPtr& buffer);
  // Hands the source every whole sample buffer staged, and the short rest too when `all`
  // (nothing queued behind it). False as DeliverBuffer.
  // At most `limit` bytes (whole frames) when given.
  bool DeliverStaged(bool all, size_t limit = SIZE_MAX);
  int64_t StagedTime(int64_t byte) const;
  void DropStaged();
  void PumpAndTick();
  void ClockTick();
  // Blocks that have ended the prefill (or the stream, when shorter) start the renderer.
  void EndPrefill();
  int64_t BlockDuration(const TALAudioBuffer& buffer) const;
  void ClearBufferQueue();
  // The natural end: the queued audio plays out, then the output stops (EndPlayOut).
  void PlayOutStream(const TOWOperationPtr& end);
  void EndPlayOut();
  // A stream that starts while the last one plays out its end waits for it: its start and
  // what follows are held (HoldOperation) and handed on in order once the play-out is over
  // (ReleaseHeld, main thread). False when the operation is not to be held.
  bool HoldOperation(const TOWOperationPtr& op);
  void ReleaseHeld();
  // A pause of a rendering stream (delivery thread): the music fades out over its next
  // FadeMs, the renderer plays that to its end and lets go of the device's stream (paused),
  // and what follows waits in the queue; the resume fades it in. Nothing is lost or played
  // twice. False as DeliverBuffer.
  bool PauseGently();
  int64_t FadeFrames() const;
  // The bound on a play-out, watched by the clock thread, in case the renderer never
  // reports the end.
  uint32_t PlayOutWaitMs() const;
  void PlayOutOverdue();
  void EndOverduePlayOut();
  void ElectMaster(TOWPumpRequestOperation& request);
  // The queue's meter (FQueueMeter): the least audio it held behind the renderer since the
  // last read, while the stream plays steadily from a prefilled queue; 0 while it prefills,
  // pauses, plays out, changes format or follows a clock.
  int64_t TakeQueueLowWater();
  void NoteQueueLevel(int64_t staged);
  // A stream in another format that follows the playing one without a stop (a file whose
  // format changes partway through): it goes in line behind the blocks already queued, and
  // the source offers the new format from the first block after it on (ChangeSourceFormat,
  // on the delivery thread). The renderer's timeline goes on.
  bool FollowsInStream(const TWaveFormatExtensible& format) const;
  void QueueFormatChange(const TOWOperationPtr& start);
  bool ChangeSourceFormat(const TWaveFormatExtensible& format);
  void Unadvise();

  TWaveFormatExtensible FStreamFormat{};
  std::atomic<bool> FStreamActive{false};
  std::atomic<bool> FMasterPump{false};
  std::atomic<uint64_t> FPrefilledMs{0};
  std::atomic<bool> FPrefilled{false};
  std::atomic<bool> FGraphOpen{false};
  std::atomic<bool> FGraphBuilt{false};
  std::atomic<bool> FRendering{false};
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FDisabled{false};
  std::atomic<bool> FStopPending{false};
  std::atomic<bool> FDelivering{false};
  std::atomic<bool> FPlayingOut{false};
  // A new stream's start arrived during a play-out: it and what follows wait in FHeld
  // (under FQueueSection).
  std::atomic<bool> FStartHeld{false};
  std::vector<TOWOperationPtr> FHeld;
  std::atomic<bool> FKeepHeld{false};  // the stop that ends a play-out keeps what is held
  std::atomic<bool> FPauseWanted{false};
  std::atomic<int> FPauseEnds{0};  // ends of stream handed over for a pause, not yet reported
  int64_t FFadeInLeft = 0;         // delivery thread: frames of the resume's fade still to go
  bool FLeadIn = false;            // delivery thread: the resume's silence is still to go
  std::atomic<bool> FResetFade{false};  // the stream restarted: no fade in  // main thread: the stop that ends a play-out keeps what is held
  std::atomic<int64_t> FQueuedTime{0};       // audio in BufferQueue, 100-ns units
  std::atomic<int64_t> FQueuedLowWater{0};   // the least queued since the meter was last read
  std::atomic<int> FFormatChangesQueued{0};  // changes of format in BufferQueue or being made
  std::atomic<int64_t> FPlayOutDeadline{0};  // steady clock, ns
  std::atomic<uint64_t> FPlayOutSerial{0};   // one per play-out
  std::atomic<uint64_t> FOverdueSerial{0};   // the play-out found overdue
  // Ends handed to the source at a change of format whose report (EC_COMPLETE) is still to
  // come: they are no end of the stream.
  std::atomic<int> FFormatEnds{0};
  bool FInitialPump = false;
  std::atomic<int64_t> FStreamTime{0};
  uint32_t FPrefillInterval = 300;

  TDSMonikerPtr FDeviceMoniker;
  TGstElementRef FRenderer;
  TDSAudioSourceFilterPtr FSourceFilter;
  std::shared_ptr<TDSGraphBuilder> FMediaFilter;
  std::unique_ptr<TDSReferenceClock> FReferenceClock;
  std::atomic<bool> FAdvising{false};
  uint32_t FAdviseCookie = 0;
  std::atomic<int32_t> FAdvisePeriod{-1};
  std::atomic<uint64_t> FAdviseCount{0};

  // Audio taken from BufferQueue and not yet handed to the source, with each block's place in
  // it (bytes, from the first staged byte) and its span of the renderer's timeline. Only the
  // delivery thread touches it; ClearBufferQueue asks for it to be dropped (FDropStaged).
  struct TStagedBlock {
    int64_t BeginByte, EndByte;
    int64_t Start, Stop;
  };
  std::vector<uint8_t> FStaged;
  size_t FStagedDone = 0;  // bytes of FStaged already handed over
  std::vector<TStagedBlock> FStagedBlocks;
  std::atomic<bool> FDropStaged{false};

  // Queue entries whose block went on, kept (a few) for QueueBuffer to reuse, so that a
  // steady stream allocates none. Under FQueueSection.
  std::vector<std::shared_ptr<TOWSuppliedBufferOperation>> FSpareEntries;
  void RecycleEntry(TOWOperationPtr& op);

  TOWQueueMeterPtr FQueueMeter;  // handed to the sources that ask who pumps
  std::unique_ptr<TALPlayerThread> FPlayerThread;
  // Guards FBufferQueue and FOperationQueue as one: what is queued and in which order.
  std::unique_ptr<TSLCriticalSection> FQueueSection;
  TSLOperationList FBufferQueue;
  std::unique_ptr<TSLOperationList> FOperationQueue;
  std::unique_ptr<TSLMainThreadNotify> FMainThreadNotify;
  std::unique_ptr<TSLMainThreadNotify> FPlayOutNotify;  // ends an overdue play-out
  std::unique_ptr<TDSGraph> FGraph;
  std::unique_ptr<TSLClockThread> FClockThread;
  std::unique_ptr<TDSAudioOutputDevice> FAudioOutputDevice;
  bool FBeforeDestructionDone = false;
};

// Makes "TALDSAudioOut" known to stored descriptions.
void RegisterOutputClasses();
