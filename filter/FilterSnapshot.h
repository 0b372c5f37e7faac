// What a filter is doing, for a view to draw: the taps in use and the band they were designed
// for. A copy, taken on any thread.
#pragma once

#include <cstdint>
#include <vector>

struct TFilterSnapshot {
  std::vector<double> Taps;
  int SampleRate = 0;
  // The band really used, after the edges were limited to the rate and a collapsed band closed.
  double FreqLow = 0, FreqHigh = 0;
  bool Deep = false;
  bool Enabled = false;
  // Changes with every new design.
  uint64_t Serial = 0;
};
