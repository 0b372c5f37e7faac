/*
 * Routes operations between the two pins and turns supplied buffers into output blocks.
 * InputOperation works under the write lock: it gives a buffer without a valid stamp its times,
 * then ProcessBufferOperation offers two views of it to ProcessData or BypassData and sends the
 * result. StreamTime ties blocks together: a start or stop zeroes it, and buffers move it on even
 * when nothing processes them. Operations from the output pin travel the other way, to the input
 * pin.
 */
#include "filter/ALCommonFilter.h"

TALCommonFilter::TALCommonFilter(TObject* owner) : TLPComponent(owner) {
  FEnabled = true;
  FInputPin = std::make_unique<TALOWAudioSinkPin>(
      this, "InputPin", [this](const TOWOperationPtr& op) { return InputOperation(op); });
  FOutputPin = std::make_unique<TALOWAudioSourcePin>(
      this, "OutputPin", [this](const TOWOperationPtr& op) { return OutputOperation(op); });
  RegisterPinDependency(FOutputPin.get(), FInputPin.get());
  FEnablePin = std::make_unique<TOWBoolSinkPin>(this, "EnablePin", [this](bool value) { SetEnabled(value); });

  DefineProperty("Enabled", [this](const TStoredValue& v) { SetEnabled(v.AsBoolean()); });
  DefineChild("InputPin", FInputPin.get());
  DefineChild("OutputPin", FOutputPin.get());
  DefineChild("EnablePin", FEnablePin.get());
}

TALCommonFilter::~TALCommonFilter() {
  // The pins' callbacks capture this, so the pins go first, under the stop lock, while the other
  // members still exist.
  auto stop = Lock().StopLock();
  FEnablePin.reset();
  FInputPin.reset();
  FOutputPin.reset();
}

void TALCommonFilter::BeforeDestruction() {
  auto stop = Lock().StopLock();
  FInputPin->Disconnect();
  TLPComponent::BeforeDestruction();
}

void TALCommonFilter::ApplyEnabled(bool value) {
  Lock().SetBoolean(FEnabled, value, [this] { EnabledChanged(); });
}

bool TALCommonFilter::InputOperation(const TOWOperationPtr& operation) {
  auto hold = Lock().WriteLock();
  if (!hold) return false;
  if (OperationIs<TOWStartWaveOperation>(operation)) {
    StartWave(operation);
    return false;
  }
  if (OperationIs<TOWStopOperation>(operation)) {
    // An end of stream is one kind of stop. EndOfStream must run before Reset and before the stop
    // is passed on, so that a tail sent by a subclass goes out ahead of the stop.
    if (OperationIs<TOWEndOfStreamOperation>(operation)) EndOfStream();
    Reset();
    return FOutputPin->Notify(operation);
  }
  auto* supplied = OperationAs<TOWSuppliedBufferOperation>(operation);
  if (!supplied) return FOutputPin->Notify(operation);
  if (!supplied->Buffer) return false;

  const TMLTimeStamp& stamp = supplied->Buffer->TimeStamp();
  if (stamp.Valid) {
    StreamTime = stamp.EndTime;
    return ProcessBufferOperation(operation);
  }
  // Stamp a view of the block (same samples), so the sender's own object stays as it was.
  TALAudioBufferPtr stamped = supplied->Buffer->Share();
  TMLTimeStamp& s = stamped->TimeStamp();
  s.Valid = true;
  s.StartTime = StreamTime;
  const int64_t rate = stamped->SampleRate();
  // A block without a rate cannot be timed; it gets a zero duration instead of a division by 0.
  const int64_t duration = rate > 0 ? static_cast<int64_t>(stamped->SampleCount()) * 10000000 / rate : 0;
  // 480 frames at 48000 Hz add 480 * 10000000 / 48000 = 100000 units (10 ms). Fractions are
  // dropped: 512 frames at 44100 Hz add 116099.
  StreamTime += duration;
  s.EndTime = StreamTime;
  return ProcessBufferOperation(MakeOperation<TOWSuppliedBufferOperation>(stamped));
}

bool TALCommonFilter::OutputOperation(const TOWOperationPtr& operation) {
  if (OperationIs<TOWMasterPumpOperation>(operation)) {
    ForwardMasterPump(operation);
    return false;
  }
  if (FInputPin->IsConnected()) return FInputPin->Notify(operation);
  // With no input connected, the operation is handled as if it had arrived there.
  return InputOperation(operation);
}

bool TALCommonFilter::ProcessBufferOperation(const TOWOperationPtr& operation) {
  auto* supplied = OperationAs<TOWSuppliedBufferOperation>(operation);
  if (!supplied || !supplied->Buffer) return false;
  TALAudioBufferPtr in = supplied->Buffer->Share();
  // Both views share one block until WritableData gives the writing view its own copy, so changing
  // out leaves in intact.
  TALAudioBufferPtr out = in->Share();
  bool sendOutput = true;
  const bool process = FOutputPin->IsConnected() ? true : !ProcessOnlyWhenConnected();
  // DoProcess is called even when process is false, so an override still sees the block;
  // BypassData is skipped then.
  if (FEnabled)
    DoProcess(in, out, sendOutput, process);
  else if (process)
    BypassData(in, out, sendOutput);
  if (sendOutput && FOutputPin->IsConnected()) FOutputPin->SendBuffer(out);
  return false;
}

void TALCommonFilter::DoProcess(const TALAudioBufferPtr& inBuffer, TALAudioBufferPtr& outBuffer, bool& sendOutput,
                                bool process) {
  if (process) ProcessData(inBuffer, outBuffer, sendOutput);
}

void TALCommonFilter::ProcessData(const TALAudioBufferPtr&, TALAudioBufferPtr&, bool&) {}

void TALCommonFilter::BypassData(const TALAudioBufferPtr&, TALAudioBufferPtr&, bool&) {}

void TALCommonFilter::StartWave(const TOWOperationPtr& operation) {
  // InputOperation already holds this lock when it calls here, so the lock must allow re-entry by
  // the same thread.
  auto hold = Lock().WriteLock();
  if (!hold) return;
  auto* start = OperationAs<TOWStartWaveOperation>(operation);
  if (!start) return;
  StreamTime = 0;
  StreamFormat = start->Format;
  if (PassStartWave()) FOutputPin->Notify(operation);
}

void TALCommonFilter::ForwardMasterPump(const TOWOperationPtr& operation) { FInputPin->Notify(operation); }

void TALCommonFilter::Reset() { StreamTime = 0; }
