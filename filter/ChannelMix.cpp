/*
 * Runs interleaved PCM through one filter engine per channel, in place. Both entry points pick a
 * codec from the layout's byte count and hand over to a template, which takes one channel at a
 * time, decodes it to doubles in short chunks, filters them and writes the samples back. An engine
 * may carry state from chunk to chunk, so frames must reach it in stream order, each once.
 */
#include "filter/ChannelMix.h"

#include <algorithm>
#include <cstring>

#include "filter/SampleCodecs.h"

namespace {

using namespace samplecodec;

constexpr uint32_t kChunk = 256;

// A null list, or one shorter than the channel count, gives nullptr, which Run treats as a
// pass-through.
TFilterEngine* EngineAt(const TFilterEngines* engines, int ch) {
  return engines && static_cast<size_t>(ch) < engines->size() ? (*engines)[ch].get() : nullptr;
}

// n inputs through an engine; none gives y = x.
void Run(TFilterEngine* engine, const double* x, double* y, uint32_t n) {
  if (engine)
    engine->Process(x, y, n);
  else if (x != y)
    std::copy(x, x + n, y);
}

template <typename Codec>
void FilterChannels(uint8_t* data, uint32_t frames, int channels, const TFilterEngines& engines) {
  double y[kChunk];
  const size_t stride = static_cast<size_t>(channels) * Codec::Bytes;
  for (int ch = 0; ch < channels; ++ch) {
    TFilterEngine* engine = EngineAt(&engines, ch);
    uint8_t* p = data + static_cast<size_t>(ch) * Codec::Bytes;
    for (uint32_t done = 0; done < frames; done += kChunk) {
      // 600 frames go as 256, 256 and 88, so the stack buffer is never overrun.
      const uint32_t n = std::min(frames - done, kChunk);
      ReadChannel<Codec>(p, stride, n, y);
      Run(engine, y, y, n);
      for (uint32_t i = 0; i < n; ++i, p += stride) {
        const double v = y[i];
        // p still holds the input here, so a NaN, which is unequal to itself, puts the input
        // sample back.
        Codec::Write(p, v != v ? Codec::Read(p) : v);
      }
    }
  }
}

template <typename Codec>
void MixChannels(uint8_t* data, uint32_t frames, int channels, const TMixSources& s) {
  double x[kChunk], yNew[kChunk], yOld[kChunk];
  const size_t stride = static_cast<size_t>(channels) * Codec::Bytes;
  const bool fading = s.Previous != nullptr;
  for (int ch = 0; ch < channels; ++ch) {
    const uint8_t* d = s.Dry ? s.Dry + static_cast<size_t>(ch) * Codec::Bytes : nullptr;
    TFilterEngine* engine = EngineAt(s.Current, ch);
    TFilterEngine* old = EngineAt(s.Previous, ch);
    uint8_t* p = data + static_cast<size_t>(ch) * Codec::Bytes;
    for (uint32_t done = 0; done < frames; done += kChunk) {
      const uint32_t n = std::min(frames - done, kChunk);
      ReadChannel<Codec>(p, stride, n, x);
      Run(engine, x, yNew, n);
      // Both engines run before the wet gain is looked at, so frames with gain 0 still feed their
      // state.
      if (fading) Run(old, x, yOld, n);
      for (uint32_t i = 0; i < n; ++i, p += stride) {
        const double w = s.Wet[done + i];
        const uint8_t* di = d ? d + static_cast<size_t>(done + i) * stride : nullptr;
        if (w == 0) {
          // Without a separate dry buffer p already holds the dry bytes.
          if (di) std::memcpy(p, di, Codec::Bytes);
          continue;
        }
        double y = yNew[i] != yNew[i] ? x[i] : yNew[i];
        if (fading) {
          const double g = s.Fade[done + i];
          const double o = yOld[i] != yOld[i] ? x[i] : yOld[i];
          // Previous 0.8, current 0.4 and g 0.25 give 0.7; w 0.5 over a dry 0.1 then writes 0.4.
          y = (1 - g) * o + g * y;
        }
        Codec::Write(p, (1 - w) * (di ? Codec::Read(di) : x[i]) + w * y);
      }
    }
  }
}

}  // namespace

void FilterFrames(uint8_t* data, uint32_t frames, TSampleLayout layout, const TFilterEngines& engines) {
  WithCodec(layout.Bytes, [&](auto codec) { FilterChannels<decltype(codec)>(data, frames, layout.Channels, engines); });
}

void MixFrames(uint8_t* data, uint32_t frames, TSampleLayout layout, const TMixSources& sources) {
  WithCodec(layout.Bytes, [&](auto codec) { MixChannels<decltype(codec)>(data, frames, layout.Channels, sources); });
}
