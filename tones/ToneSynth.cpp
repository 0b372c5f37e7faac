#include "tones/ToneSynth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr double Pi = std::numbers::pi;
// The two sections of a fourth-order Butterworth low-pass.
constexpr double SectionQ[2] = {0.54119610014619701, 1.3065629648763766};
// How far the centre may glide before the noise band's filter is designed again (octaves),
// and how often that is looked at (samples).
constexpr double RedesignOctaves = 1.0 / 256;
constexpr uint32_t RedesignCheck = 32;

// The power gain of the low-pass for white noise: (1/pi) of the integral of |H|^2 over
// 0..pi. With the bilinear transform, |H|^2 = 1 / (1 + (tan(w/2) / T)^8), T = tan(wc/2);
// in t = tan(w/2) / T that is the integral of 2T / ((1 + t^8)(1 + T^2 t^2)) over 0..inf,
// taken by Simpson's rule (beyond t = 8 the rest is below 1e-7 of it).
double LowPassPowerGain(double t0) {
  constexpr int Steps = 512;
  constexpr double End = 8;
  const double h = End / Steps;
  auto f = [t0](double t) { return 2 * t0 / ((1 + std::pow(t, 8)) * (1 + t0 * t0 * t * t)); };
  double sum = f(0) + f(End);
  for (int i = 1; i < Steps; ++i) sum += f(i * h) * (i % 2 ? 4 : 2);
  return sum * h / 3 / Pi;
}
}  // namespace

// ---- TToneRamp ----

void TToneRamp::MoveTo(double target, uint32_t samples) {
  FFrom = Value();
  FTo = target;
  FLength = FLeft = (samples == 0 || FFrom == target) ? 0 : samples;
  if (FLeft == 0) FFrom = target;
}

double TToneRamp::Value() const {
  if (FLeft == 0) return FTo;
  const double p = double(FLength - FLeft) / double(FLength);
  return FFrom + (FTo - FFrom) * (0.5 - 0.5 * std::cos(Pi * p));
}

// ---- TToneSynth ----

TToneSynth::TToneSynth(uint32_t rate, uint64_t seed) : FRate(std::max<uint32_t>(rate, 8000)), FRandom(seed | 1) {
  FLogFrequency.MoveTo(std::log2(FFrequency), 0);
  FAmplitude.MoveTo(Amplitude(FLevelDb), 0);
  FToneShare.MoveTo(1, 0);
  FNoiseShare.MoveTo(0, 0);
  FLeft.MoveTo(1, 0);
  FRight.MoveTo(1, 0);
  DesignNoiseFilter(FFrequency);
}

double TToneSynth::Amplitude(double db) { return std::pow(10.0, db / 20); }

double TToneSynth::HighestFrequency() const { return 0.45 * FRate / std::exp2(NoiseBandOctaves / 2); }

uint32_t TToneSynth::RampSamples() const { return static_cast<uint32_t>(std::lround(FadeSeconds * FRate)); }

void TToneSynth::SetFrequency(double hz) {
  if (!std::isfinite(hz)) return;
  FFrequency = std::clamp(hz, LowestFrequency, HighestFrequency());
  // Unheard, the new pitch is there at once; heard, it glides.
  const bool heard = FAudible.Value() > 0 || FAudible.Moving();
  FLogFrequency.MoveTo(std::log2(FFrequency), heard ? RampSamples() : 0);
  if (!heard) DesignNoiseFilter(FFrequency);
}

void TToneSynth::SetLevel(double db) {
  if (std::isnan(db)) return;
  FLevelDb = std::clamp(db, LowestLevelDb, CeilingDb);
  FAmplitude.MoveTo(Amplitude(FLevelDb), RampSamples());
}

void TToneSynth::SetSound(TToneSound sound) {
  FSound = sound;
  UpdateGains();
}

void TToneSynth::SetEar(TToneEar ear) {
  FEar = ear;
  UpdateGains();
}

void TToneSynth::UpdateGains() {
  // Unheard, the change is there at once; heard, it cross-fades.
  const uint32_t n = FAudible.Value() > 0 || FAudible.Moving() ? RampSamples() : 0;
  FToneShare.MoveTo(FSound == TToneSound::tsTone ? 1 : 0, n);
  FNoiseShare.MoveTo(FSound == TToneSound::tsNoiseBand ? 1 : 0, n);
  FLeft.MoveTo(FEar == TToneEar::teRight ? 0 : 1, n);
  FRight.MoveTo(FEar == TToneEar::teLeft ? 0 : 1, n);
}

void TToneSynth::SetAudible(bool audible) { FAudible.MoveTo(audible ? 1 : 0, RampSamples()); }

void TToneSynth::DesignNoiseFilter(double centre) {
  // Half the band's width: the low-passed noise, carried up, fills the band.
  const double cutoff = centre * (std::exp2(NoiseBandOctaves / 2) - std::exp2(-NoiseBandOctaves / 2)) / 2;
  const double w0 = 2 * Pi * cutoff / FRate;
  const double cosw = std::cos(w0), sinw = std::sin(w0);
  for (int s = 0; s < 2; ++s) {
    const double alpha = sinw / (2 * SectionQ[s]);
    const double a0 = 1 + alpha;
    TSection& f = FSections[s];
    f.B0 = (1 - cosw) / 2 / a0;
    f.B1 = (1 - cosw) / a0;
    f.B2 = f.B0;
    f.A1 = -2 * cosw / a0;
    f.A2 = (1 - alpha) / a0;
  }
  FNoiseScale = 1 / std::sqrt(LowPassPowerGain(std::tan(w0 / 2)));
  FFilterCentre = centre;
  FSinceDesign = 0;
}

double TToneSynth::NextGaussian() {
  if (FHaveSpare) {
    FHaveSpare = false;
    return FSpare;
  }
  auto uniform = [this] {
    // xorshift64*: plenty for noise that is heard, and the same from run to run.
    FRandom ^= FRandom >> 12;
    FRandom ^= FRandom << 25;
    FRandom ^= FRandom >> 27;
    return (double((FRandom * 0x2545F4914F6CDD1Dull) >> 11) + 1) * 0x1.0p-53;  // (0, 1]
  };
  const double r = std::sqrt(-2 * std::log(uniform()));
  const double a = 2 * Pi * uniform();
  FSpare = r * std::sin(a);
  FHaveSpare = true;
  return r * std::cos(a);
}

void TToneSynth::Render(double* out, uint32_t frames) {
  const double ceiling = Amplitude(CeilingDb);
  for (uint32_t i = 0; i < frames; ++i) {
    const double logf = FLogFrequency.Value();
    if (++FSinceDesign >= RedesignCheck && std::abs(logf - std::log2(FFilterCentre)) > RedesignOctaves)
      DesignNoiseFilter(std::exp2(logf));

    // The noise band's two parts, each of unit power.
    double part[2];
    for (int c = 0; c < 2; ++c) {
      double x = NextGaussian();
      for (TSection& f : FSections) {
        const double y = f.B0 * x + f.B1 * f.X1[c] + f.B2 * f.X2[c] - f.A1 * f.Y1[c] - f.A2 * f.Y2[c];
        f.X2[c] = f.X1[c];
        f.X1[c] = x;
        f.Y2[c] = f.Y1[c];
        f.Y1[c] = y;
        x = y;
      }
      part[c] = x * FNoiseScale;
    }
    const double amplitude = FAmplitude.Value() * FAudible.Value();
    // The band's envelope is held under the ceiling (it moves slowly, so holding it adds no
    // edge); a tone's amplitude never reaches it.
    const double envelope = std::sqrt((part[0] * part[0] + part[1] * part[1]) / 2);
    double hold = 1 / std::sqrt(2.0);
    if (amplitude * envelope > ceiling) hold *= ceiling / (amplitude * envelope);
    const double noise = (part[0] * std::cos(FPhase) - part[1] * std::sin(FPhase)) * hold;
    const double tone = std::sin(FPhase);
    const double s = amplitude * (tone * FToneShare.Value() + noise * FNoiseShare.Value());
    out[2 * i] = std::clamp(s * FLeft.Value(), -ceiling, ceiling);
    out[2 * i + 1] = std::clamp(s * FRight.Value(), -ceiling, ceiling);

    FPhase += 2 * Pi * std::exp2(logf) / FRate;
    if (FPhase >= 2 * Pi) FPhase -= 2 * Pi;
    for (TToneRamp* r : {&FLogFrequency, &FAmplitude, &FAudible, &FToneShare, &FNoiseShare, &FLeft, &FRight}) r->Step();
  }
}

void TToneSynth::Render(int32_t* out, uint32_t frames) {
  constexpr uint32_t Chunk = 256;
  double buffer[Chunk * Channels];
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(Chunk, frames - done);
    Render(buffer, n);
    for (uint32_t i = 0; i < n * Channels; ++i)
      out[done * Channels + i] = static_cast<int32_t>(std::lround(buffer[i] * 2147483647.0));
    done += n;
  }
}
