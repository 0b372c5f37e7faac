// A finite-impulse-response filter on the filter frame: one set of taps, one FIR state per
// channel, every block of interleaved integer PCM filtered in place in double precision.
// DesignTaps (a subclass) chooses the taps. A parameter change while audio flows only marks
// the filter for redesign; the redesign runs at the start of the next block, in the audio
// thread: the new states are primed from the last NumTaps - 1 input frames and the output
// fades from the old design to the new one over a few milliseconds. Switching Enabled fades
// between the input and the filtered sound the same way; while disabled, the blocks pass
// untouched and only the history of recent input is kept.
//
// A long design (a subclass says so) runs through a partitioned FFT convolution per channel
// instead of the direct form, with the same priming and fades. At the end of a stream the
// output of a long design's delay is played out, so the end of the input is heard.
//
// For a view: analysis taps take the input and the output of every block, mixed to mono,
// and the design in use is published for Snapshot-style readers without a lock that the
// audio thread waits on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dsp/AudioTap.h"
#include "dsp/IPPSPrimitives.h"
#include "filter/ALCommonFilter.h"
#include "filter/FilterSnapshot.h"
#include "framework/ALAudioBuffer.h"

enum class TSLWindowType { wtRect, wtBartlett, wtBlackman, wtHamming, wtHanning, wtKaiser };

using TSLAReal = std::vector<double>;

// "wtHamming" <-> TSLWindowType::wtHamming; false for an unknown name.
bool WindowTypeFromName(const std::string& name, TSLWindowType& type);
const char* WindowTypeName(TSLWindowType type);

class TFFTConvolver;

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
  const TALAudioBufferPtr& CurrentHistory() const { return History; }
  int32_t CurrentHistoryFill() const { return HistoryFill; }
  // Frames of one ramp (a switch of Enabled, the fade to a new design) in the current stream.
  uint32_t RampFrames() const { return RampLength; }
  // True while the output moves between the input and the filtered sound or between designs.
  bool IsRamping() const;
  // The current design runs through the FFT convolution.
  bool IsLongDesign() const { return LongStates; }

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
  // Whether the design the last DesignTaps gave is long; false here.
  virtual bool DesignedLong() const { return false; }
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
  // New taps while streaming: while sound is filtered the old states stay to fade out.
  void Redesign();
  void RecordHistory(const TALAudioBuffer& block);
  void ResizeHistory(uint32_t frames);
  // Runs History, oldest frame first, through ChannelStates (their outputs are dropped).
  void PrimeStates();
  // History frames that are not known input (after History grew): the new states need that
  // many more frames before they are heard.
  uint32_t HistoryShortfall() const;
  // The gains of the frames at the start of a block while something moves; the count.
  uint32_t PlanRamp(uint32_t frames, bool enabled);
  void CreateStates(std::vector<TIPPSFIRState64f*>& states);
  static void FreeStates(std::vector<TIPPSFIRState64f*>& states);
  void FilterSamples(TALAudioBuffer& block, uint32_t first);
  void MixSamples(TALAudioBuffer& block, uint32_t frames);
  void CreateLongStates(std::vector<std::unique_ptr<TFFTConvolver>>& states);
  // After a new design: offers it to snapshot readers (again at later blocks until taken).
  void PrepareSnapshot();
  void OfferSnapshot();
  void WriteTap(TAudioTap* tap, const TALAudioBuffer& block);

  TSLWindowType FWindowType = TSLWindowType::wtHamming;
  double FAlpha = 1.0;
  int32_t FNumTaps = 41;

  std::vector<TIPPSFIRState64f*> ChannelStates;
  // A long design's states (one FFT convolution per channel) in place of ChannelStates.
  std::vector<std::unique_ptr<TFFTConvolver>> ChannelLong;
  bool LongStates = false;
  TSLAReal Taps;
  bool StatesReady = false;
  bool RedesignPending = false;
  // The last NumTaps - 1 input frames, a ring written at HistoryFill (so the oldest frame
  // sits there): what new states need to continue from the present.
  TALAudioBufferPtr History;
  int32_t HistoryFill = 0;
  // How many of History's newest frames are known input (or the silence before the stream).
  uint32_t HistoryKnown = 0;
  // ChannelStates have taken every input frame so far (while the output is the plain input
  // they stand still and are primed from History when filtering resumes).
  bool StatesCurrent = false;
  // No block of this stream has passed yet: nothing was heard, so nothing needs a ramp.
  bool StreamFresh = false;

  // Ramps: gain RampShape[step] for step 0 .. RampLength (0 at 0, 1 at RampLength), a
  // raised cosine of a few milliseconds.
  uint32_t RampLength = 1;
  std::vector<double> RampShape;
  // The filtered sound's share of the output: 0 is the input as it came, RampLength the
  // filtered sound; WetWait frames pass before it rises (new states still taking input).
  uint32_t WetStep = 0;
  uint32_t WetWait = 0;
  // The previous design's states while the output fades from them to ChannelStates.
  std::vector<TIPPSFIRState64f*> FadingStates;
  std::vector<std::unique_ptr<TFFTConvolver>> FadingLong;
  bool FadingIsLong = false;
  bool Fading = false;
  uint32_t FadeStep = 0;
  uint32_t FadeWait = 0;
  // The per-frame gains of the moving stretch of one block (kept to reuse their memory).
  std::vector<double> WetGains;
  std::vector<double> FadeGains;
  // Stream frames since the last long redesign (pacing of long redesigns).
  uint64_t FramesSinceLongDesign = 0;

  // Analysis taps: set on the main thread under the write lock, used by the audio thread.
  std::shared_ptr<TAudioTap> TapBefore, TapAfter;

  // Snapshot publication: the audio thread prepares a copy of a new design and hands it over
  // with try_lock (never waiting); readers copy it under the mutex.
  std::shared_ptr<TFilterSnapshot> SnapshotToOffer;
  mutable std::mutex SnapshotMutex;
  std::shared_ptr<const TFilterSnapshot> SnapshotOffered;
  std::atomic<bool> SnapshotLive{false};
  std::atomic<bool> EnabledNow{true};
  std::atomic<uint64_t> FSerial{0};
};
