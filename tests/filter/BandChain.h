// A band stop between a test source and a recording sink, and the comparisons the filter
// tests make of what comes out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "filter/ALBandStop.h"
#include "tests/filter/FilterRig.h"

namespace filterrig {

struct TChain {
  TLPComponentPtr<TTestSource> Source = MakeComponent<TTestSource>();
  TLPComponentPtr<TALBandStop> Band = MakeComponent<TALBandStop>();
  TLPComponentPtr<TTestSink> Sink = MakeComponent<TTestSink>();
  TWaveFormatExtensible Format;

  explicit TChain(int bits = 16, int channels = 2, uint32_t rate = 44100, bool connectOutput = true) {
    Source->SetName("source");
    Band->SetName("band1");
    Sink->SetName("sink");
    Source->OutputPin().Connect(Band->InputPin());
    if (connectOutput) Band->OutputPin()->Connect(Sink->InputPin.get());
    Format = MakePcmFormat(rate, static_cast<uint16_t>(bits), static_cast<uint16_t>(channels),
                           DefaultChannelMask(static_cast<uint16_t>(channels)));
  }
  ~TChain() {
    // Downstream first, as a window destroys its components in reverse order of creation.
    Sink.reset();
    Band.reset();
    Source.reset();
  }
  void Start() { Source->OutputPin().Notify(MakeOperation<TOWStartWaveOperation>(Format, Format.Format.nSamplesPerSec, false)); }
  void Send(const TALAudioBufferPtr& block) { Source->OutputPin().SendBuffer(block); }
  // Sends frames [first, first + count) of an interleaved stream.
  void SendFrames(const std::vector<int64_t>& samples, size_t first, size_t count) {
    Send(MakeBlock(Format, samples, first, count));
  }
  int Bits() const { return Format.Format.wBitsPerSample; }
  int Channels() const { return Format.Format.nChannels; }
  std::vector<int64_t> Output() const { return Decode(Sink->AllBytes(), Bits()); }
};

// Compares every output sample with the reference; a sample whose exact value lies on a
// rounding tie (within summation error) may go either way.
inline void ExpectMatches(const std::vector<int64_t>& got, const TExpected& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.Samples.size()) << what;
  int mismatches = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] == want.Samples[i]) continue;
    if (want.Ambiguous[i] && std::llabs(got[i] - want.Samples[i]) == 1) continue;
    if (++mismatches <= 5) ADD_FAILURE() << what << ": sample " << i << " is " << got[i] << ", expected " << want.Samples[i];
  }
  EXPECT_EQ(mismatches, 0) << what;
}

// Sends frames [from, to) in blocks of `block` frames (the last one shorter).
inline void SendRange(TChain& chain, const std::vector<int64_t>& input, size_t from, size_t to, size_t block) {
  for (size_t at = from; at < to; at += block) chain.SendFrames(input, at, std::min(block, to - at));
}

// Sends blocks from `from` on until the filter has taken the pending change and finished
// every ramp; returns the first frame after the last block sent.
inline size_t SendUntilSettled(TChain& chain, const std::vector<int64_t>& input, size_t from, size_t block) {
  const size_t frames = input.size() / chain.Channels();
  size_t at = from;
  while (at < frames && (chain.Band->IsRedesignPending() || chain.Band->IsRamping())) {
    chain.SendFrames(input, at, std::min(block, frames - at));
    at += std::min(block, frames - at);
  }
  return at;
}

inline std::vector<int64_t> Slice(const std::vector<int64_t>& s, int channels, size_t firstFrame, size_t frames) {
  return {s.begin() + firstFrame * channels, s.begin() + (firstFrame + frames) * channels};
}

}  // namespace filterrig
