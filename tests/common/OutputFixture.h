// The output on the test run's sound server, fed by a scripted source: the fixture of the
// tests that play to a sink. Skips when there is no sound server.
#pragma once

#include <gtest/gtest.h>

#include "output/ALDSAudioOut.h"
#include "tests/common/ComponentRig.h"
#include "tests/common/PulseRig.h"

class TOutputFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::PulseAvailable()) GTEST_SKIP() << "no sound server (PULSE_SERVER unset or not answering)";
    testsupport::SetDefaultSink("bandstop_a");
    out = MakeComponent<TALDSAudioOut>();
    out->SetName("ALDSAudioOut1");
    src = MakeComponent<TTestSource>();
    src->SetName("source1");
    src->OutputPin().Connect(&out->InputPin());
  }
  void TearDown() override {
    out.reset();
    src.reset();
    testsupport::SetDefaultSink("bandstop_a");
  }

  TLPComponentPtr<TALDSAudioOut> out;
  TLPComponentPtr<TTestSource> src;
};
