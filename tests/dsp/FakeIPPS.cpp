// A stand-in signal-primitives library for the loader test. It exports two of the names,
// each with a result that our own implementation never gives.
#include "dsp/IPPSPrimitives.h"
#include "tests/dsp/FakeLibrary.h"

extern "C" {

BANDSTOP_FAKE_EXPORT TIPPStatus BANDSTOP_IPPS_CALL ippsMulC_64f_I(double value, double* v, int len) {
  for (int i = 0; i < len; ++i) v[i] = v[i] * value + 1000.0;
  return 0;
}

BANDSTOP_FAKE_EXPORT TIPPStatus BANDSTOP_IPPS_CALL ippsWinHann_64f_I(double* v, int len) {
  for (int i = 0; i < len; ++i) v[i] = -7.0;
  return 0;
}
}
