// A finite-impulse-response filter on the filter frame: one set of taps, one engine per
// channel, every block of interleaved integer PCM filtered in place in double precision.
// DesignTaps (a subclass) chooses the taps. A parameter change while audio flows only marks
// the filter for redesign; the redesign runs at the start of the next block, in the audio
// thread: the new engines are primed from the last NumTaps - 1 input frames and the output
// fades from the old design to the new one over a few milliseconds. Switching Enabled fades
// between the input and the filtered sound the same way; while disabled, the blocks pass
// untouched and only the history of recent input is kept.
//
// A long design (a subclass says so) runs through a partitioned FFT convolution per channel
// instead of the direct form, with the same priming and fades. Its output lags the input by
// half its length, so the sound heard where the filtered sound is not (while disabled, the
// dry side of a switch of Enabled) is the input delayed as much, taken from History and the
// block: a switch neither repeats nor skips music. At the end of a stream that delay is
// played out, so the end of the input is heard.
//
// For a view: analysis taps take the input and the output of every block, mixed to mono,
// and the design in use is published for Snapshot-style readers without a lock that the
// audio thread waits on.
//
// The parts: filter/FilterEngine (one channel's engine, direct or FFT, chosen when a design
// is made), filter/TransitionPlan (the ramps), filter/HistoryRing (recent input),
// filter/DrySound (the delayed dry sound and its fade), filter/ChannelMix (the per-sample
// work), filter/SnapshotPublisher. This class keeps the lock, the pins and the life cycle:
// a stream's start, its blocks, a redesign, a stop and the end of the stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dsp/AudioTap.h"
#include "filter/ALCommonFilter.h"
#include "filter/DrySound.h"
#include "filter/FilterEngine.h"
#include "filter/FilterSnapshot.h"
#include "filter/HistoryRing.h"
#include "filter/SnapshotPublisher.h"
#include "filter/TransitionPlan.h"
#include "framework/ALAudioBuffer.h"

enum class TSLWindowType { wtRect, wtBartlett, wtBlackman, wtHamming, wtHanning, wtKaiser };

using TSLAReal = std::vector<double>;

// "wtHamming" <-> TSLWindowType::wtHamming; false for an unknown name.
bool WindowTypeFromName(const std::string& name, TSLWindowType& type);
const char* WindowTypeName(TSLWindowType type);

struct TSampleLayout;

class TALCommonFIRFilter : public TALCommonFilter {
 public:
  explicit TALCommonFIRFilter(TObject* owner = nullptr);
  ~TALCommonFIRFilter() override;

  std::string ClassName() const override { return "TALCommonFIRFilter"; }

  TSLWindowType WindowType() const { return FWindowType; }
  void SetWindowType(TSLWindowType value);
  double Alpha() const { return FAlpha; }
  void SetAlpha(double value);
  int32_t NumTaps() const { return FNumTaps; }
  // Below 5 gives 5; an even value gives the next odd one.
  void SetNumTaps(int32_t value);

  // Read-only views of the engine's state (for inspection).
  const TSLAReal& CurrentTaps() const { return Taps; }
  bool IsRedesignPending() const { return RedesignPending; }
  bool AreStatesReady() const { return StatesReady; }
  const TALAudioBufferPtr& CurrentHistory() const { return History.Buffer(); }
  int32_t CurrentHistoryFill() const { return History.Fill(); }
  // Frames of one ramp (a switch of Enabled, the fade to a new design) in the current stream.
  uint32_t RampFrames() const { return Plan.Length(); }
  // True while the output moves between the input and the filtered sound or between designs.
  bool IsRamping() const { return Plan.IsRamping(); }
  // The current design runs through the FFT convolution.
  bool IsLongDesign() const { return LongDesign; }
  // The kind of engine that runs the current design.
  TFilterEngineKind CurrentEngineKind() const { return EngineKind; }

  // Main thread. Each block's input (before) and output (after), mixed to mono and scaled to
  // +-1, is written into the taps; nullptr detaches one. Their sample rate is the stream's.
  void SetAnalysisTaps(std::shared_ptr<TAudioTap> before, std::shared_ptr<TAudioTap> after);

 protected:
  void StartWave(const TOWOperationPtr& operation) override;
  void Reset() override;
  void ProcessData(const TALAudioBufferPtr& inBuffer, TALAudioBufferPtr& outBuffer, bool& sendOutput) override;
  void BypassData(const TALAudioBufferPtr& inBuffer, TALAudioBufferPtr& outBuffer, bool& sendOutput) override;
  void EndOfStream() override;
  void EnabledChanged() override;
  // Fills taps (already NumTaps long; a long design may resize them to any odd length);
  // empty here.
  virtual void DesignTaps(TSLAReal& taps);
  // Whether the design DesignTaps would give now is long (run by FFT); false here.
  virtual bool WantsLongDesign() const { return false; }
  // Whether the design the last DesignTaps gave is long; false here. A long design is
  // centred in its taps: the dry sound is delayed by half its length to line up with it.
  virtual bool DesignedLong() const { return false; }
  // The engine that runs the design the last DesignTaps gave: the FFT convolution for a
  // long design (in single precision for containers of up to 16 bits, else in double), else
  // the direct form.
  virtual TFilterEngineKind DesignedEngine() const;
  // Frames of stream that pass between two long redesigns at least: a long design costs
  // milliseconds, so a slider dragged while a long design plays is followed at this pace.
  virtual uint32_t LongRedesignInterval() const;
  // Called under the write lock whenever a setting that changes the design changes.
  virtual void SettingsChanged() {}
  // The band the last DesignTaps used, for the published snapshot; nothing here.
  virtual void DescribeDesign(TFilterSnapshot&) const {}

  // The design in use, published by the audio thread when it takes one; false while no
  // stream is being filtered. Never blocks the audio thread.
  bool PublishedSnapshot(TFilterSnapshot& snapshot) const;
  // A number that changes with every new design and setting (for snapshots).
  uint64_t NextSerial() { return ++FSerial; }
  uint64_t CurrentSerial() const { return FSerial.load(); }
  // Enabled, readable on any thread.
  bool EnabledForReaders() const { return EnabledNow.load(); }

  // Marks the filter for redesign while states are live; it is taken at the next block
  // that no ramp is still running in (at most one ramp, 5 ms, later).
  void RequestRedesign();
  // A fresh design for a new stream: states from silence, a silent History.
  void Rebuild();

 private:
  // One block, filtered (enabled) or passed on (disabled), with whatever ramp is running.
  void ProcessBlock(TALAudioBuffer& block, bool enabled);
  void FilterBlock(TALAudioBuffer& block, bool enabled, bool filterable, uint32_t frames);
  // The current design's taps and engines (DesignTaps); the old engines are the caller's.
  void TakeDesign();
  // New taps while streaming: while sound is filtered the old states stay to fade out.
  void Redesign();
  // Runs History, oldest frame first, into ChannelStates.
  void PrimeStates();
  // The stream's layout; Bytes 0 where its container is not filtered.
  TSampleLayout Layout() const;
  // The delay the dry sound takes for the current design: half a long design's length, else 0.
  uint32_t DesignDelay() const;
  // After a new design: offers it to snapshot readers (again at later blocks until taken).
  void PrepareSnapshot();
  void WriteTap(TAudioTap* tap, const TALAudioBuffer& block);

  TSLWindowType FWindowType = TSLWindowType::wtHamming;
  double FAlpha = 1.0;
  int32_t FNumTaps = 41;

  TSLAReal Taps;
  // The current design is long (FFT, its dry sound delayed by half its length).
  bool LongDesign = false;
  TFilterEngineKind EngineKind = TFilterEngineKind::Direct;
  // One engine per channel for Taps, and the previous design's while the output fades from
  // them to ChannelStates.
  TFilterEngines ChannelStates;
  TFilterEngines FadingStates;
  bool StatesReady = false;
  bool RedesignPending = false;
  // The last NumTaps - 1 input frames: what new engines need to continue from the present.
  THistoryRing History;
  // ChannelStates have taken every input frame so far (while the output is the plain input
  // they stand still and are primed from History when filtering resumes).
  bool StatesCurrent = false;
  // No block of this stream has passed yet: nothing was heard, so nothing needs a ramp.
  bool StreamFresh = false;
  // The wet, cross-fade and dry ramps.
  TTransitionPlan Plan;
  TDrySound Dry;
  // The channel PrimeStates reads from History (kept to reuse its memory).
  std::vector<double> PrimeScratch;
  // Stream frames since the last long redesign (pacing of long redesigns).
  uint64_t FramesSinceLongDesign = 0;

  // Analysis taps: set on the main thread under the write lock, used by the audio thread.
  std::shared_ptr<TAudioTap> TapBefore, TapAfter;

  TSnapshotPublisher Snapshots;
  std::atomic<bool> EnabledNow{true};
  std::atomic<uint64_t> FSerial{0};
};
