/*
 * Reports the buffers passing a pad to the owner's handler: AttachTo hangs OnBuffer on the pad as
 * a probe, and OnBuffer turns the timestamp into seconds and goes through SampleCB before the
 * buffer flows on.
 */
#include "platform/DSSampleGrabberCB.h"

#include <gst/gst.h>

HRESULT TDSSampleGrabberCB::QueryInterface(const TGUID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_ISampleGrabberCB || iid == IID_IUnknown) {
    *object = this;
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT TDSSampleGrabberCB::SampleCB(double sampleTime, GstBuffer* sample) {
  if (FHandler) FHandler(sampleTime, sample);
  return S_OK;
}

namespace {
GstPadProbeReturn OnBuffer(GstPad*, GstPadProbeInfo* info, gpointer userData) {
  auto* self = static_cast<TDSSampleGrabberCB*>(userData);
  if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
    GstClockTime pts = GST_BUFFER_PTS(buffer);
    // A PTS of 1500000000 ns becomes 1.5; a missing one becomes 0.0.
    double seconds = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<double>(pts) / GST_SECOND : 0.0;
    self->SampleCB(seconds, buffer);
  }
  return GST_PAD_PROBE_OK;
}
}  // namespace

// The probe keeps a bare pointer to this object, which must outlive it.
unsigned long TDSSampleGrabberCB::AttachTo(GstPad* pad) {
  return gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnBuffer, this, nullptr);
}
