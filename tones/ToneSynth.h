// The sound of the pitch finder, sample by sample: a pure tone or a narrow band of noise
// (1/6 octave, centred on the frequency) for both ears, the left or the right one. Nothing
// it does clicks: the sound fades in and out over FadeSeconds, a level, sound or ear change
// ramps over the same time, and a frequency glides there with its phase running on. No
// sample ever goes above CeilingDb (-10 dBFS), whatever is asked.
#pragma once

#include <cstdint>

enum class TToneSound { tsTone, tsNoiseBand };
enum class TToneEar { teBoth, teLeft, teRight };

// A value that moves to a target along a raised cosine (no jump, no corner at either end).
class TToneRamp {
 public:
  explicit TToneRamp(double value = 0) : FFrom(value), FTo(value) {}
  // Starts a ramp from where the value is now; samples = 0 jumps.
  void MoveTo(double target, uint32_t samples);
  double Value() const;
  double Target() const { return FTo; }
  bool Moving() const { return FLeft > 0; }
  // One sample on.
  void Step() {
    if (FLeft > 0) --FLeft;
  }

 private:
  double FFrom, FTo;
  uint32_t FLength = 0, FLeft = 0;
};

class TToneSynth {
 public:
  static constexpr double CeilingDb = -10;
  static constexpr double StartLevelDb = -50;
  static constexpr double LowestLevelDb = -100;
  static constexpr double FadeSeconds = 0.030;
  static constexpr double NoiseBandOctaves = 1.0 / 6;
  static constexpr double LowestFrequency = 20;
  static constexpr int Channels = 2;

  // rate: samples a second (at least 8000); seed: the noise's.
  explicit TToneSynth(uint32_t rate, uint64_t seed = 0x9E3779B97F4A7C15ull);

  uint32_t Rate() const { return FRate; }
  // The highest frequency at this rate: the noise band's upper edge stays below 0.45 of it.
  double HighestFrequency() const;

  // Each setter clamps its value and ramps (or glides) there; none of them makes a sound by
  // itself. While nothing is heard a new frequency is taken at once.
  void SetFrequency(double hz);
  double Frequency() const { return FFrequency; }
  // dBFS of a tone's peak; a noise band at the same level has the same power as that tone.
  void SetLevel(double db);
  double Level() const { return FLevelDb; }
  void SetSound(TToneSound sound);
  TToneSound Sound() const { return FSound; }
  void SetEar(TToneEar ear);
  TToneEar Ear() const { return FEar; }
  // Fades in (true) or out (false).
  void SetAudible(bool audible);
  bool Audible() const { return FAudible.Target() > 0; }
  // Faded out entirely: what Render gives is silence.
  bool Silent() const { return FAudible.Target() == 0 && !FAudible.Moving(); }

  // Writes frames of interleaved stereo samples in [-1, 1].
  void Render(double* out, uint32_t frames);
  // The same as signed 32-bit samples.
  void Render(int32_t* out, uint32_t frames);

  // The linear amplitude of a level in dBFS.
  static double Amplitude(double db);

 private:
  uint32_t RampSamples() const;
  void DesignNoiseFilter(double centre);
  double NextGaussian();
  void UpdateGains();

  uint32_t FRate;
  double FFrequency = 1000;
  double FLevelDb = StartLevelDb;
  TToneSound FSound = TToneSound::tsTone;
  TToneEar FEar = TToneEar::teBoth;

  double FPhase = 0;                 // of the tone and of the noise band's carrier, radians
  TToneRamp FLogFrequency;           // log2 of the frequency, gliding
  TToneRamp FAmplitude;              // the level as an amplitude
  TToneRamp FAudible;                // 0 silent .. 1 heard
  TToneRamp FToneShare, FNoiseShare;  // the cross-fade of the two sounds
  TToneRamp FLeft, FRight;

  // The noise band: complex white noise low-passed to half the band's width (two Butterworth
  // sections on each part), scaled to the level's power, carried up to the centre.
  struct TSection {
    double B0 = 0, B1 = 0, B2 = 0, A1 = 0, A2 = 0;
    double X1[2] = {0, 0}, X2[2] = {0, 0}, Y1[2] = {0, 0}, Y2[2] = {0, 0};
  };
  TSection FSections[2];
  double FNoiseScale = 0;      // makes the low-passed noise's parts of unit power
  double FFilterCentre = 0;    // the centre the sections were designed for
  uint32_t FSinceDesign = 0;   // samples since the sections were last designed
  uint64_t FRandom;
  bool FHaveSpare = false;
  double FSpare = 0;
};
