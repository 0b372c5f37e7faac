// The pitch finder's sound where the output meets it: what the tone source's output pin
// delivers (a recording sink on it), and the synthesis behind it over longer stretches.
// A tone at its frequency and level, a noise band with its power inside its band, nothing
// above -10 dBFS, fades of at least 20 ms at every start and stop, and no click anywhere:
// at a start, a stop, a level change, a pitch change, a change of sound or ear.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

#include "dsp/RealFFT.h"
#include "tests/common/ComponentRig.h"
#include "tones/ToneSource.h"

namespace {

constexpr double Pi = std::numbers::pi;

// One channel of interleaved stereo.
std::vector<double> Channel(const std::vector<double>& stereo, int c) {
  std::vector<double> m(stereo.size() / 2);
  for (size_t i = 0; i < m.size(); ++i) m[i] = stereo[2 * i + c];
  return m;
}

std::vector<double> Render(TToneSynth& synth, double seconds) {
  std::vector<double> s(static_cast<size_t>(seconds * synth.Rate()) * 2);
  synth.Render(s.data(), static_cast<uint32_t>(s.size() / 2));
  return s;
}

std::vector<double> Slice(const std::vector<double>& x, size_t from, size_t to) {
  to = std::min(to, x.size());
  return {x.begin() + static_cast<long>(std::min(from, to)), x.begin() + static_cast<long>(to)};
}

// The frequency from the upward zero crossings (interpolated) of a steady tone.
double MeasuredFrequency(const std::vector<double>& x, double rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = double(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = t;
      else ++crossings;
      last = t;
    }
  }
  return crossings > 0 ? crossings * rate / (last - first) : 0;
}

// The amplitude of the component at a frequency (least squares over the whole stretch).
double AmplitudeAt(const std::vector<double>& x, double freq, double rate) {
  std::complex<double> sum = 0;
  for (size_t i = 0; i < x.size(); ++i) sum += x[i] * std::polar(1.0, -2 * Pi * freq * double(i) / rate);
  return 2 * std::abs(sum) / double(x.size());
}

double Db(double amplitude) { return 20 * std::log10(amplitude); }

double Peak(const std::vector<double>& x) {
  double p = 0;
  for (double v : x) p = std::max(p, std::abs(v));
  return p;
}

// The largest second difference: a jump in the wave or in its slope shows there, far above
// what a steady tone of that amplitude and frequency has (A (2 pi f / rate)^2).
double LargestBend(const std::vector<double>& x) {
  double b = 0;
  for (size_t i = 1; i + 1 < x.size(); ++i) b = std::max(b, std::abs(x[i + 1] - 2 * x[i] + x[i - 1]));
  return b;
}
double SteadyBend(double amplitude, double freq, double rate) {
  const double w = 2 * Pi * freq / rate;
  return amplitude * 2 * (1 - std::cos(w));
}

// The fade's length: from the first sample above 1% of the final envelope to the first one
// at 99% of it, measured on the envelope (|x| folded over a period).
double FadeInSeconds(const std::vector<double>& x, double amplitude, double freq, double rate) {
  const size_t period = static_cast<size_t>(std::ceil(rate / freq));
  auto envelopeAt = [&](size_t i) {
    double e = 0;
    for (size_t k = i; k < std::min(x.size(), i + period); ++k) e = std::max(e, std::abs(x[k]));
    return e;
  };
  size_t begin = x.size(), end = x.size();
  for (size_t i = 0; i < x.size(); i += 1) {
    const double e = envelopeAt(i);
    if (begin == x.size() && e > 0.01 * amplitude) begin = i;
    if (e >= 0.99 * amplitude) {
      end = i;
      break;
    }
  }
  return end > begin && end < x.size() ? double(end - begin) / rate : 0;
}

// ---- the synthesis ----

TEST(ToneSynth, StartsQuietAndSilent) {
  TToneSynth synth(48000);
  EXPECT_EQ(synth.Level(), -50);
  EXPECT_FALSE(synth.Audible());
  EXPECT_TRUE(synth.Silent());
  EXPECT_EQ(Peak(Render(synth, 0.1)), 0);
  // The level never goes above -10 dBFS, however it is asked.
  synth.SetLevel(6);
  EXPECT_EQ(synth.Level(), -10);
  synth.SetLevel(-400);
  EXPECT_EQ(synth.Level(), TToneSynth::LowestLevelDb);
}

TEST(ToneSynth, ToneFrequencyAndLevelAcrossTheRange) {
  struct Row {
    uint32_t rate;
    double freq, level;
  };
  const Row rows[] = {{48000, 250, -50}, {48000, 1000, -30}, {44100, 4000, -10}, {48000, 8000, -20},
                      {44100, 12000, -40}, {96000, 6300, -50}, {32000, 3150, -25}};
  double worstFreq = 0, worstLevel = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.freq) + " Hz at " + std::to_string(r.level) + " dBFS, " + std::to_string(r.rate));
    TToneSynth synth(r.rate);
    synth.SetFrequency(r.freq);
    synth.SetLevel(r.level);
    synth.SetAudible(true);
    Render(synth, 0.1);  // the fade-in
    const auto s = Render(synth, 1.0);
    for (int c = 0; c < 2; ++c) {
      const auto x = Channel(s, c);
      const double f = MeasuredFrequency(x, r.rate);
      const double level = Db(AmplitudeAt(x, r.freq, r.rate));
      EXPECT_NEAR(f, r.freq, r.freq * 0.001);
      EXPECT_NEAR(level, r.level, 0.1);
      worstFreq = std::max(worstFreq, std::abs(f - r.freq) / r.freq);
      worstLevel = std::max(worstLevel, std::abs(level - r.level));
      EXPECT_LE(Peak(x), TToneSynth::Amplitude(r.level) * 1.0001);
    }
  }
  std::printf("tone: worst frequency error %.2e (relative), worst level error %.4f dB\n", worstFreq, worstLevel);
}

TEST(ToneSynth, NoiseBandKeepsItsPowerInsideItsBand) {
  for (double centre : {500.0, 2000.0, 8000.0}) {
    SCOPED_TRACE(centre);
    constexpr uint32_t Rate = 48000;
    TToneSynth synth(Rate, 1234);
    synth.SetSound(TToneSound::tsNoiseBand);
    synth.SetFrequency(centre);
    synth.SetLevel(-30);
    synth.SetAudible(true);
    Render(synth, 0.2);
    const size_t n = 1 << 18;  // 5.5 s
    std::vector<double> s(n * 2);
    synth.Render(s.data(), n);
    const auto x = Channel(s, 0);
    TRealFFT fft(n);
    std::vector<double> re(fft.Bins()), im(fft.Bins());
    fft.Forward(x.data(), re.data(), im.data());
    double total = 0, inBand = 0, inThird = 0;
    const double lo = centre * std::exp2(-1.0 / 12), hi = centre * std::exp2(1.0 / 12);
    const double lo3 = centre * std::exp2(-1.0 / 6), hi3 = centre * std::exp2(1.0 / 6);
    for (size_t k = 1; k < fft.Bins(); ++k) {
      const double f = double(k) * Rate / n, p = re[k] * re[k] + im[k] * im[k];
      total += p;
      if (f >= lo && f <= hi) inBand += p;
      if (f >= lo3 && f <= hi3) inThird += p;
    }
    // Its power is that of a tone at the same level (a tone's is half its amplitude squared).
    double power = 0;
    for (double v : x) power += v * v;
    power /= double(x.size());
    const double levelDb = 10 * std::log10(2 * power);
    std::printf("noise band at %5.0f Hz: %.1f%% of its power in its 1/6 octave, %.2f%% in 1/3 octave, level %.2f dBFS\n",
                centre, 100 * inBand / total, 100 * inThird / total, levelDb);
    EXPECT_GE(inBand / total, 0.85);
    EXPECT_GE(inThird / total, 0.99);
    EXPECT_NEAR(levelDb, -30, 0.5);
    EXPECT_LE(Peak(x), TToneSynth::Amplitude(-10));
  }
}

TEST(ToneSynth, NothingGoesAboveTheCeiling) {
  for (TToneSound sound : {TToneSound::tsTone, TToneSound::tsNoiseBand}) {
    TToneSynth synth(48000, 99);
    synth.SetSound(sound);
    synth.SetFrequency(3000);
    synth.SetLevel(0);
    synth.SetAudible(true);
    const auto s = Render(synth, 3.0);
    EXPECT_LE(Peak(s), TToneSynth::Amplitude(TToneSynth::CeilingDb) * (1 + 1e-12));
    // The tone reaches it; the noise band is held under it without flattening its sound.
    EXPECT_GT(Peak(s), TToneSynth::Amplitude(TToneSynth::CeilingDb) * 0.9);
  }
}

// Every change, heard: the wave bends no more than the steadier of the sounds on either side
// of it, and a start or stop takes at least 20 ms from quiet to full (or back).
TEST(ToneSynth, NoClickAtAnyChange) {
  constexpr uint32_t Rate = 48000;
  struct Change {
    const char* what;
    std::function<void(TToneSynth&)> act;
    double freqAfter, levelAfter;
  };
  const Change changes[] = {
      {"level up 1 dB", [](TToneSynth& s) { s.SetLevel(-19); }, 2000, -19},
      {"level down 20 dB", [](TToneSynth& s) { s.SetLevel(-40); }, 2000, -40},
      {"pitch up 1/12 octave", [](TToneSynth& s) { s.SetFrequency(2000 * std::exp2(1.0 / 12)); }, 2000 * std::exp2(1.0 / 12), -20},
      {"pitch down an octave", [](TToneSynth& s) { s.SetFrequency(1000); }, 1000, -20},
      {"left ear only", [](TToneSynth& s) { s.SetEar(TToneEar::teLeft); }, 2000, -20},
      {"stop", [](TToneSynth& s) { s.SetAudible(false); }, 2000, -400},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    TToneSynth synth(Rate);
    synth.SetFrequency(2000);
    synth.SetLevel(-20);
    synth.SetAudible(true);
    const auto start = Render(synth, 0.2);
    c.act(synth);
    const auto after = Render(synth, 0.2);
    const double highest = std::max({2000.0, c.freqAfter});
    const double loudest = TToneSynth::Amplitude(std::max(-20.0, c.levelAfter));
    const double bound = SteadyBend(loudest, highest, Rate) * 1.02;
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_LE(LargestBend(Channel(start, ch)), bound) << "the start, channel " << ch;
      std::vector<double> joined = Channel(start, ch);
      const auto tail = Channel(after, ch);
      joined.insert(joined.end(), tail.begin(), tail.end());
      EXPECT_LE(LargestBend(joined), bound) << "channel " << ch;
    }
  }
}

TEST(ToneSynth, FadesTakeAtLeast20Milliseconds) {
  constexpr uint32_t Rate = 48000;
  TToneSynth synth(Rate);
  synth.SetFrequency(1000);
  synth.SetLevel(-10);
  synth.SetAudible(true);
  const auto in = Channel(Render(synth, 0.2), 0);
  const double fadeIn = FadeInSeconds(in, TToneSynth::Amplitude(-10), 1000, Rate);
  synth.SetAudible(false);
  auto out = Channel(Render(synth, 0.2), 0);
  EXPECT_EQ(Peak(Slice(out, size_t(0.05 * Rate), out.size())), 0) << "silent once faded out";
  std::reverse(out.begin(), out.end());
  const double fadeOut = FadeInSeconds(out, TToneSynth::Amplitude(-10), 1000, Rate);
  std::printf("fade in %.1f ms, fade out %.1f ms (1%% to 99%% of the level)\n", fadeIn * 1000, fadeOut * 1000);
  EXPECT_GE(fadeIn, 0.020);
  EXPECT_GE(fadeOut, 0.020);
  EXPECT_LE(fadeIn, 0.040);
  EXPECT_TRUE(synth.Silent());
}

TEST(ToneSynth, EarsAndSoundsCrossFade) {
  TToneSynth synth(48000);
  synth.SetFrequency(1500);
  synth.SetLevel(-20);
  synth.SetEar(TToneEar::teRight);
  synth.SetAudible(true);
  auto s = Render(synth, 0.3);
  EXPECT_EQ(Peak(Channel(s, 0)), 0) << "nothing in the left ear";
  EXPECT_NEAR(Db(Peak(Slice(Channel(s, 1), 9600, 14400))), -20, 0.05);
  synth.SetEar(TToneEar::teBoth);
  synth.SetSound(TToneSound::tsNoiseBand);
  s = Render(synth, 0.3);
  const auto left = Channel(s, 0);
  // The left ear comes in with a fade, the tone turns into the band.
  EXPECT_LE(LargestBend(left), SteadyBend(TToneSynth::Amplitude(-10), 1500 * std::exp2(1.0 / 12), 48000));
  const auto tail = Slice(left, 4800, left.size());
  EXPECT_LT(AmplitudeAt(tail, 1500, 48000), TToneSynth::Amplitude(-20) / 10) << "the pure tone is gone";
}

// ---- the component, at its output pin ----

class ToneSourcePin : public ::testing::Test {
 protected:
  void SetUp() override {
    source = MakeComponent<TToneSource>();
    source->SetName("tone1");
    sink = MakeComponent<TTestSink>();
    source->OutputPin().Connect(sink->InputPin.get());
  }
  void TearDown() override {
    source.reset();
    sink.reset();
  }
  // The samples of every block received, scaled to [-1, 1].
  std::vector<double> Received() const {
    std::vector<double> s;
    for (const auto& b : sink->Buffers()) {
      const auto* v = reinterpret_cast<const int32_t*>(b->Data());
      for (uint32_t i = 0; i < b->SampleCount() * 2; ++i) s.push_back(v[i] / 2147483648.0);
    }
    return s;
  }
  static bool WaitFor(const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Waits until `seconds` more of the stream have reached the sink: the source renders what
  // is due when its thread runs, so a loaded machine that holds the thread up would otherwise
  // render the whole of a short wait's sound after it, with the settings of after.
  bool WaitForStream(double seconds) {
    const uint64_t until = sink->Frames() + uint64_t(seconds * 48000);  // the default rate
    return WaitFor([&] { return sink->Frames() >= until; }, 10000);
  }
  TLPComponentPtr<TToneSource> source;
  TLPComponentPtr<TTestSink> sink;
};

// How far behind the clock a loaded machine may hold the tone thread (instrumented builds run
// several times slower).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kThreadLagSeconds = 0.5;
#else
constexpr double kThreadLagSeconds = 0.15;
#endif

TEST_F(ToneSourcePin, AStreamOfTheDeviceRateInRealTimeThatEndsAfterItsFade) {
  source->SetSampleRate(44100);
  source->SetFrequency(440);
  EXPECT_EQ(source->Level(), -50);
  const auto t0 = std::chrono::steady_clock::now();
  source->Start();
  EXPECT_TRUE(source->Playing());
  EXPECT_TRUE(source->Streaming());
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const uint64_t frames = sink->Frames();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Paced by the clock: never ahead of the time that went by (no burst), and behind it by no
  // more than a busy machine may hold the thread up.
  EXPECT_LE(double(frames) / 44100, elapsed + 0.011);
  EXPECT_GE(double(frames) / 44100, elapsed - kThreadLagSeconds);

  const auto kinds = sink->Kinds();
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds[0], "StartWave");
  EXPECT_EQ(kinds[1], "StartPump");
  EXPECT_EQ(kinds[2], "Buffer");
  const TWaveFormatExtensible f = sink->Records()[0].Format;
  EXPECT_EQ(f.Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(f.Format.nChannels, 2);
  EXPECT_EQ(f.Format.wBitsPerSample, 32);
  for (const auto& b : sink->Buffers()) {
    EXPECT_EQ(b->SampleCount(), 441u);
    EXPECT_TRUE(b->TimeStamp().Valid);
  }

  // The tone at the pin: its frequency and level.
  const auto s = Received();
  const auto x = Slice(Channel(s, 0), 44100 / 10, s.size() / 2);
  EXPECT_NEAR(MeasuredFrequency(x, 44100), 440, 0.44);
  EXPECT_NEAR(Db(AmplitudeAt(x, 440, 44100)), -50, 0.1);

  source->Stop();
  EXPECT_FALSE(source->Playing());
  ASSERT_TRUE(WaitFor([&] { return !source->Streaming(); }, 3000));
  ASSERT_TRUE(WaitFor([&] { return sink->Count("EndOfStream") == 1; }, 1000));
  EXPECT_EQ(sink->Kinds().back(), "EndOfStream");
  const auto all = Channel(Received(), 0);
  // Before its end: the fade, then at least the tail of silence.
  const size_t tail = 44100 * TToneSource::TailMs / 1000;
  ASSERT_GT(all.size(), tail);
  EXPECT_EQ(Peak(Slice(all, all.size() - tail, all.size())), 0);
  EXPECT_LE(LargestBend(all), SteadyBend(TToneSynth::Amplitude(-50), 440, 44100) * 1.02);
}

TEST_F(ToneSourcePin, AStartDuringTheTailTakesTheStreamUpAgain) {
  source->SetFrequency(1000);
  source->Start();
  ASSERT_TRUE(WaitForStream(0.2));
  source->Stop();
  ASSERT_TRUE(WaitForStream(0.15));
  ASSERT_TRUE(source->Streaming());
  source->SetLevel(-40);
  source->Start();
  ASSERT_TRUE(WaitForStream(0.3));
  source->Stop();
  ASSERT_TRUE(WaitFor([&] { return !source->Streaming(); }, 3000));
  EXPECT_EQ(sink->Count("StartWave"), 1u);
  EXPECT_EQ(sink->Count("EndOfStream"), 1u);
  const auto x = Channel(Received(), 1);
  EXPECT_LE(LargestBend(x), SteadyBend(TToneSynth::Amplitude(-40), 1000, 48000) * 1.02);
  EXPECT_NEAR(Db(Peak(x)), -40, 0.1);

  // A new start after the end opens a new stream.
  source->Start();
  EXPECT_EQ(sink->Count("StartWave"), 2u);
  source.reset();  // going away, the source stops its sink
  EXPECT_EQ(sink->Kinds().back(), "Stop");
}

TEST_F(ToneSourcePin, MutedFadesWithoutEndingTheStream) {
  source->SetFrequency(2000);
  source->SetLevel(-30);
  source->SetMuted(true);
  source->Start();
  ASSERT_TRUE(WaitForStream(0.15));
  EXPECT_EQ(Peak(Received()), 0) << "muted from the start";
  source->SetMuted(false);
  ASSERT_TRUE(WaitForStream(0.2));
  source->SetMuted(true);
  ASSERT_TRUE(WaitForStream(1.0));
  EXPECT_TRUE(source->Streaming());
  EXPECT_EQ(sink->Count("EndOfStream"), 0u);
  const auto x = Channel(Received(), 0);
  EXPECT_NEAR(Db(Peak(x)), -30, 0.1);
  EXPECT_LE(LargestBend(x), SteadyBend(TToneSynth::Amplitude(-30), 2000, 48000) * 1.02);
  EXPECT_EQ(Peak(Slice(x, x.size() - 4800, x.size())), 0);
}

}  // namespace
