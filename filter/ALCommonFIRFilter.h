// A finite-impulse-response filter on the filter frame: one set of taps, one FIR state per
// channel, every block of interleaved integer PCM filtered in place in double precision.
// DesignTaps (a subclass) chooses the taps. A parameter change while audio flows only marks
// the filter for redesign; the redesign runs at the start of the next block, in the audio
// thread: the new states are primed from the last NumTaps - 1 input frames and the output
// fades from the old design to the new one over a few milliseconds. Switching Enabled fades
// between the input and the filtered sound the same way; while disabled, the blocks pass
// untouched and only the history of recent input is kept.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/IPPSPrimitives.h"
#include "filter/ALCommonFilter.h"
#include "framework/ALAudioBuffer.h"

enum class TSLWindowType { wtRect, wtBartlett, wtBlackman, wtHamming, wtHanning, wtKaiser };

using TSLAReal = std::vector<double>;

// "wtHamming" <-> TSLWindowType::wtHamming; false for an unknown name.
bool WindowTypeFromName(const std::string& name, TSLWindowType& type);
const char* WindowTypeName(TSLWindowType type);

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

 protected:
  void StartWave(const TOWOperationPtr& operation) override;
  void Reset() override;
  void ProcessData(const TALAudioBufferPtr& inBuffer, TALAudioBufferPtr& outBuffer, bool& sendOutput) override;
  void BypassData(const TALAudioBufferPtr& inBuffer, TALAudioBufferPtr& outBuffer, bool& sendOutput) override;
  // Fills taps (already NumTaps long); empty here.
  virtual void DesignTaps(TSLAReal& taps);

  // Marks the filter for redesign while states are live; it is taken at the next block
  // that no ramp is still running in (at most one ramp, 5 ms, later).
  void RequestRedesign();
  // A fresh design for a new stream: states from silence, a silent History.
  void Rebuild();

 private:
  // One block, filtered (enabled) or passed on (disabled), with whatever ramp is running.
  void ProcessBlock(TALAudioBuffer& block, bool enabled);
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

  TSLWindowType FWindowType = TSLWindowType::wtHamming;
  double FAlpha = 1.0;
  int32_t FNumTaps = 41;

  std::vector<TIPPSFIRState64f*> ChannelStates;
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
  bool Fading = false;
  uint32_t FadeStep = 0;
  uint32_t FadeWait = 0;
  // The per-frame gains of the moving stretch of one block (kept to reuse their memory).
  std::vector<double> WetGains;
  std::vector<double> FadeGains;
};
