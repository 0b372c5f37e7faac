// The device-independent frame of an audio output: its pins, its Enabled switch and its claim
// to pace the chain (master pumping).
#pragma once

#include <cstdint>
#include <memory>

#include "framework/LPComponent.h"
#include "framework/OWPins.h"

// The output's claim to be the chain's master pump.
class TALMasterPumping : public TLPPersistent {
 public:
  explicit TALMasterPumping(TLPComponent* owner);
  std::string ClassName() const override { return "TALMasterPumping"; }
  bool Enabled() const;
  void SetEnabled(bool value);
  int32_t Priority() const;
  void SetPriority(int32_t value);
  void Assign(const TLPPersistent& source) override;

 private:
  bool FEnabled = false;
  int32_t FPriority = 0;
};

class TALBasicAudioOut : public TLPComponent {
 public:
  explicit TALBasicAudioOut(TObject* owner = nullptr);
  ~TALBasicAudioOut() override;
  std::string ClassName() const override { return "TALBasicAudioOut"; }

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  TALMasterPumping& MasterPumping() const { return *FMasterPumping; }
  void SetMasterPumping(const TALMasterPumping& value) { FMasterPumping->Assign(value); }
  TALOWAudioSinkPin& InputPin() const { return *FInputPin; }
  TOWBoolStatePin& EnablePin() const { return *FEnablePin; }
  TOWClockSourcePin& ClockOutputPin() const { return *FClockOutputPin; }

 protected:
  // Runs after Enabled has changed.
  virtual void EnabledChanged() {}
  // Every operation arriving on InputPin.
  virtual bool InputOperation(const TOWOperationPtr& operation) = 0;
  // Destroys the pins and the pumping settings (the stop lock is taken); for subclasses
  // whose own destruction must come first, it is idempotent.
  void FreeBasicParts();

  bool FEnabled = true;

 private:
  std::unique_ptr<TALMasterPumping> FMasterPumping;
  std::unique_ptr<TALOWAudioSinkPin> FInputPin;
  std::unique_ptr<TOWBoolStatePin> FEnablePin;
  std::unique_ptr<TOWClockSourcePin> FClockOutputPin;
};
