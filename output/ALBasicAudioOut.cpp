/*
 * Wires up the parts that audio outputs share. Operations reaching the input pin go to the
 * subclass's InputOperation, while the enable pin and the stored Enabled property both end in
 * SetEnabled, which passes EnabledChanged to the lock as a callback. Each part is created before
 * it is registered, because registration takes its raw pointer. Teardown goes through
 * FreeBasicParts, which a subclass may call early.
 */
#include "output/ALBasicAudioOut.h"

TALMasterPumping::TALMasterPumping(TLPComponent* owner) : TLPPersistent(owner) {
  DefineProperty("Enabled", [this](const TStoredValue& v) { SetEnabled(v.AsBoolean()); });
  DefineProperty("Priority", [this](const TStoredValue& v) { SetPriority(static_cast<int32_t>(v.AsInteger())); });
}

bool TALMasterPumping::Enabled() const {
  auto h = Lock().WriteLock();
  return FEnabled;
}

void TALMasterPumping::SetEnabled(bool value) { Lock().SetBoolean(FEnabled, value); }

int32_t TALMasterPumping::Priority() const {
  auto h = Lock().WriteLock();
  return FPriority;
}

void TALMasterPumping::SetPriority(int32_t value) { Lock().SetInteger(FPriority, value); }

void TALMasterPumping::Assign(const TLPPersistent& source) {
  // A source of another type fails the cast and leaves both settings unchanged.
  if (const auto* other = dynamic_cast<const TALMasterPumping*>(&source)) {
    if (other == this) return;
    SetEnabled(other->Enabled());
    SetPriority(other->Priority());
  }
}

TALBasicAudioOut::TALBasicAudioOut(TObject* owner) : TLPComponent(owner) {
  FMasterPumping = std::make_unique<TALMasterPumping>(this);
  FEnabled = true;
  // InputOperation is pure virtual here, so no operation may arrive until the subclass is
  // constructed.
  FInputPin = std::make_unique<TALOWAudioSinkPin>(this, "InputPin",
                                                  [this](const TOWOperationPtr& op) { return InputOperation(op); });
  FEnablePin = std::make_unique<TOWBoolStatePin>(this, "EnablePin", [this](bool v) { SetEnabled(v); });
  // Operations that the clock's sinks send back are ignored.
  FClockOutputPin = std::make_unique<TOWClockSourcePin>(this, "ClockOutputPin",
                                                        [](const TOWOperationPtr&) { return false; });

  DefineProperty("Enabled", [this](const TStoredValue& v) { SetEnabled(v.AsBoolean()); });
  DefineChild("MasterPumping", FMasterPumping.get());
  DefineChild("InputPin", FInputPin.get());
  DefineChild("EnablePin", FEnablePin.get());
  DefineChild("ClockOutputPin", FClockOutputPin.get());
  // Older stored forms: read into MasterPumping, never written.
  DefineProperty("PumpPriority",
                 [this](const TStoredValue& v) { FMasterPumping->SetPriority(static_cast<int32_t>(v.AsInteger())); });
  DefineProperty("EnableMasterPumping", [this](const TStoredValue& v) { FMasterPumping->SetEnabled(v.AsBoolean()); });
}

void TALBasicAudioOut::SetEnabled(bool value) {
  Lock().SetBoolean(FEnabled, value, [this] { EnabledChanged(); });
}

void TALBasicAudioOut::FreeBasicParts() {
  // After this the pin and MasterPumping accessors must not be used: they dereference the emptied
  // pointers unchecked.
  auto h = Lock().StopLock();
  FClockOutputPin.reset();
  FInputPin.reset();
  FEnablePin.reset();
  FMasterPumping.reset();
}

// TALDSAudioOut has already freed the parts while its overrides still existed, so these resets
// then find null pointers.
TALBasicAudioOut::~TALBasicAudioOut() { FreeBasicParts(); }
