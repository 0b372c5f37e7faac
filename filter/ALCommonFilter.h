// The frame of an audio filter component: one audio input pin, one audio output pin and a
// Boolean control pin. Blocks arriving on the input are stamped with a running stream time
// when they carry none, processed in place by a subclass (ProcessData) and sent on; every
// other operation is passed on in the direction it travels.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/LPComponent.h"
#include "framework/OWOperations.h"
#include "framework/OWPins.h"
#include "framework/StreamFormat.h"

class TALCommonFilter : public TLPComponent {
 public:
  explicit TALCommonFilter(TObject* owner = nullptr);
  ~TALCommonFilter() override;

  std::string ClassName() const override { return "TALCommonFilter"; }

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { ApplyEnabled(value); }

  TALOWAudioSinkPin* InputPin() const { return FInputPin.get(); }
  TALOWAudioSourcePin* OutputPin() const { return FOutputPin.get(); }
  TOWBoolSinkPin* EnablePin() const { return FEnablePin.get(); }

  void BeforeDestruction() override;

 protected:
  virtual void EnabledChanged() {}
  virtual void ApplyEnabled(bool value);
  virtual bool InputOperation(const TOWOperationPtr& operation);
  virtual bool OutputOperation(const TOWOperationPtr& operation);
  virtual bool ProcessBufferOperation(const TOWOperationPtr& operation);
  virtual void DoProcess(const TALAudioBufferPtr& inBuffer, TALAudioBufferPtr& outBuffer, bool& sendOutput,
                         bool process);
  virtual void ProcessData(const TALAudioBufferPtr& inBuffer, TALAudioBufferPtr& outBuffer, bool& sendOutput);
  // A block passing while Enabled is False (output connected). Empty here, so the block is
  // sent as it came; a subclass may keep its state current with it, or fade into it.
  virtual void BypassData(const TALAudioBufferPtr& inBuffer, TALAudioBufferPtr& outBuffer, bool& sendOutput);
  virtual bool ProcessOnlyWhenConnected() { return true; }
  virtual void StartWave(const TOWOperationPtr& operation);
  virtual void ForwardMasterPump(const TOWOperationPtr& operation);
  virtual void Reset();
  // The stream ended (its last block has passed): a subclass may send what it still holds.
  virtual void EndOfStream() {}
  virtual bool PassStartWave() { return true; }

  // The format of the current stream (all zero before the first one).
  TWaveFormatExtensible StreamFormat;
  // Running stream time in 100-ns units, used to stamp blocks that carry no valid time.
  int64_t StreamTime = 0;

 private:
  bool FEnabled = true;
  std::unique_ptr<TALOWAudioSinkPin> FInputPin;
  std::unique_ptr<TALOWAudioSourcePin> FOutputPin;
  std::unique_ptr<TOWBoolSinkPin> FEnablePin;
};
