// A finite-impulse-response filter on the filter frame: one set of taps, one FIR state per
// channel, every block of interleaved integer PCM filtered in place in double precision.
// DesignTaps (a subclass) chooses the taps. A parameter change while audio flows only marks
// the filter for redesign; the redesign runs at the start of the next block, in the audio
// thread, and the new states are primed from a short history of recent input.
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

 protected:
  void StartWave(const TOWOperationPtr& operation) override;
  void Reset() override;
  void ProcessData(const TALAudioBufferPtr& inBuffer, TALAudioBufferPtr& outBuffer, bool& sendOutput) override;
  // Fills taps (already NumTaps long); empty here.
  virtual void DesignTaps(TSLAReal& taps);

  // Marks the filter for redesign at the next block while states are live.
  void RequestRedesign();
  void Rebuild();

 private:
  // History bookkeeping for one block, then filtering it in place.
  void FilterBlock(TALAudioBuffer& block);
  void FilterSamples(TALAudioBuffer& block);

  TSLWindowType FWindowType = TSLWindowType::wtHamming;
  double FAlpha = 1.0;
  int32_t FNumTaps = 41;

  std::vector<TIPPSFIRState64f*> ChannelStates;
  TSLAReal Taps;
  bool StatesReady = false;
  bool RedesignPending = false;
  TALAudioBufferPtr History;
  int32_t HistoryFill = 0;
};
