// A library that exports only one of the three FIR names: the loader must not take it,
// because a FIR state has to be created, advanced and freed by the same implementation.
#include "dsp/IPPSPrimitives.h"
#include "tests/dsp/FakeLibrary.h"

extern "C" {
BANDSTOP_FAKE_EXPORT TIPPStatus BANDSTOP_IPPS_CALL ippsFIROne_64f(double, double* dst, TIPPSFIRState64f*) {
  *dst = 12345.0;
  return 0;
}
}
