// The callback object behind a capture point of the decoding pipeline: it forwards each
// captured sample (a GstBuffer with its start and end times) to the player's handler.
#pragma once

#include <gst/gst.h>

#include <functional>

#include "framework/HResult.h"
#include "framework/TGUID.h"

class TALDSAudioPlayer;

// {0579154A-2B53-4994-B0D0-E773148EFF85}
constexpr TGUID IID_ISampleGrabberCB{0x0579154A, 0x2B53, 0x4994, {0xB0, 0xD0, 0xE7, 0x73, 0x14, 0x8E, 0xFF, 0x85}};
// {00000000-0000-0000-C000-000000000046}
constexpr TGUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class TDSSampleGrabberCB {
 public:
  using THandler = void (*)(TALDSAudioPlayer* player, double sampleTime, GstBuffer* sample);

  TDSSampleGrabberCB(TALDSAudioPlayer* player, THandler handler) : FPlayer(player), FHandler(handler) {}

  HRESULT QueryInterface(const TGUID& iid, void** object);
  // Not counted: the player creates and frees these objects itself.
  uint32_t AddRef() { return 2; }
  uint32_t Release() { return 1; }
  HRESULT SampleCB(double sampleTime, GstBuffer* sample);
  HRESULT BufferCB(double, uint8_t*, long) { return S_OK; }

  // Installs this callback as a buffer probe on pad; returns the probe id.
  gulong AttachTo(GstPad* pad);

 private:
  TALDSAudioPlayer* FPlayer;
  THandler FHandler;
};
