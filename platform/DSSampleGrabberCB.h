// The callback object behind a capture point of a decoding graph: it forwards each
// captured sample (a buffer of the media framework with its start time in seconds) to its
// owner's handler, on the streaming thread that carries the sample.
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>

#include "framework/HResult.h"
#include "framework/TGUID.h"
#include "platform/DSPlatform.h"

// {0579154A-2B53-4994-B0D0-E773148EFF85}
constexpr TGUID IID_ISampleGrabberCB{0x0579154A, 0x2B53, 0x4994, {0xB0, 0xD0, 0xE7, 0x73, 0x14, 0x8E, 0xFF, 0x85}};
// {00000000-0000-0000-C000-000000000046}
constexpr TGUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class TDSSampleGrabberCB {
 public:
  // The owner's handler; owner is any object of the caller's (passed back as given).
  template <typename TOwner>
  TDSSampleGrabberCB(TOwner* owner, std::type_identity_t<void (*)(TOwner*, double, GstBuffer*)> handler)
  {
    if (handler) FHandler = [owner, handler](double sampleTime, GstBuffer* sample) { handler(owner, sampleTime, sample); };
  }

  HRESULT QueryInterface(const TGUID& iid, void** object);
  // Not counted: the owner creates and frees these objects itself.
  uint32_t AddRef() { return 2; }
  uint32_t Release() { return 1; }
  HRESULT SampleCB(double sampleTime, GstBuffer* sample);
  HRESULT BufferCB(double, uint8_t*, long) { return S_OK; }

  // Installs this callback as a buffer probe on pad; returns the probe id.
  unsigned long AttachTo(GstPad* pad);

 private:
  std::function<void(double sampleTime, GstBuffer* sample)> FHandler;
};
