// A long session: one file looped in the real window while a slider moves every second.
// Peak memory is sampled each minute and must not grow by more than 5 MB after the first
// minute; no block may be lost on the way to the sink: the recording has no gap, and the
// audio recorded keeps pace with the audio the output handed to the renderer (their
// difference stays the same to within one block from the first minute to the last).
//
// BANDSTOP_LONG_SESSION_SECONDS sets the length (default 120 s, 60 s in sanitizer builds,
// whose own allocators make the memory figures meaningless: there they are printed only).
// scripts/long-session runs the same test for ten minutes or more.
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tests/faults/FaultRig.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

namespace {

using namespace faults;
using testsupport::Recorder;
using testsupport::ToneSpec;

constexpr int kRate = 44100;
constexpr int kBlock = 1152;  // frames in one decoded block

int SessionSeconds() {
  if (const char* s = std::getenv("BANDSTOP_LONG_SESSION_SECONDS"); s && std::atoi(s) > 0) return std::atoi(s);
  return kSanitizerBuild ? 60 : 120;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Gaps in a recording: stretches of at least one block whose level is below -50 dB, between
// the first and the last sound. Reads the 16-bit stereo WAV in pieces.
struct GapScan {
  long long frames = 0;       // recorded frames
  long long firstSound = -1;  // first frame of the first loud block
  long long lastSound = -1;   // last frame of the last loud block
  std::vector<std::pair<double, double>> gaps;  // (start s, length s)
};

GapScan ScanForGaps(const std::string& wavPath) {
  GapScan r;
  std::ifstream in(wavPath, std::ios::binary);
  in.seekg(44);
  std::vector<int16_t> block(kBlock * 2);
  long long quietSince = -1;
  for (long long at = 0;; at += kBlock) {
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
    const long long n = in.gcount() / 4;
    if (n < kBlock) {
      r.frames = at + n;
      break;
    }
    double sum = 0;
    for (long long i = 0; i < n; ++i) {
      const double v = (block[2 * i] + block[2 * i + 1]) / 65536.0;
      sum += v * v;
    }
    const bool loud = 20 * std::log10(std::sqrt(2 * sum / n) + 1e-12) > -50;
    if (loud) {
      if (r.firstSound < 0) r.firstSound = at;
      if (quietSince >= 0 && r.firstSound >= 0 && quietSince > r.firstSound)
        r.gaps.emplace_back(static_cast<double>(quietSince) / kRate, static_cast<double>(at - quietSince) / kRate);
      quietSince = -1;
      r.lastSound = at + n;
    } else if (quietSince < 0) {
      quietSince = at;
    }
  }
  return r;
}

TEST(LongSession, LoopedFileWithSliderChangesKeepsMemoryFlatAndLosesNoBlock) {
  FAULTS_NEED_SOUND();
  const int seconds = SessionSeconds();
  const fs::path dir = fs::path(testsupport::ScratchDir()) / "long-session";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Tones outside the band that the sliders move through, so that the sound never fades.
  ToneSpec tones{{440, 6000}, 30.0};
  tones.amplitude = 0.2;
  testsupport::MakeMp3((dir / "loop.mp3").string(), tones);
  const std::string monitor = testsupport::MonitorOf(testsupport::DefaultSink());
  ASSERT_FALSE(monitor.empty());

  ErrorBoxes boxes;
  Window window(fs::canonical(dir));
  ASSERT_TRUE(window.exposed);
  TForm1& form = *window.form;
  form.player1->SetLoop(true);
  Recorder rec(monitor, (dir / "session.wav").string());
  ASSERT_TRUE(rec.Start()) << rec.Error();
  ASSERT_TRUE(window.DoubleClick("loop.mp3"));
  ASSERT_TRUE(SoundArrives(rec)) << ChainState(form);

  std::printf("long session: %d s of looped audio, a slider change every second\n", seconds);
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  std::vector<long> hwmKb;  // peak resident set at the end of each minute
  struct Pace {
    double at;      // seconds into the session
    double offset;  // frames recorded minus frames handed to the renderer
  };
  std::vector<Pace> pace;
  int changes = 0;
  QTimer sliders;
  sliders.setInterval(1000);
  QObject::connect(&sliders, &QTimer::timeout, [&] {
    // Upper edge between 3500 and 4500 Hz, lower edge between 2000 and 3000 Hz, in turn.
    if (changes % 2 == 0)
      form.TrackBar1->SetPosition(3500 + (changes * 137) % 1000);
    else
      form.TrackBar2->SetPosition(2000 + (changes * 71) % 1000);
    ++changes;
  });
  QTimer sampler;
  sampler.setInterval(250);
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    const double recorded = static_cast<double>(rec.RecordedBytes() / 4);
    const double handed = static_cast<double>(form.ALDSAudioOut1->StreamTime()) * kRate / 1e7;
    pace.push_back({elapsed(), recorded - handed});
    if (static_cast<int>(hwmKb.size()) < static_cast<int>(elapsed() / 60)) {
      hwmKb.push_back(StatusKb("VmHWM"));
      std::printf("  minute %zu: peak RSS %.1f MiB (now %.1f MiB), %d slider changes, playing %s\n", hwmKb.size(),
                  hwmKb.back() / 1024.0, StatusKb("VmRSS") / 1024.0, changes,
                  form.player1->Playing() ? "yes" : "no");
      std::fflush(stdout);
    }
  });
  sliders.start();
  sampler.start();
  testsupport::PumpUntil([&] { return elapsed() >= seconds || !form.player1->Playing(); }, (seconds + 30) * 1000);
  sliders.stop();
  sampler.stop();
  const double played = elapsed();
  const long finalHwm = StatusKb("VmHWM");
  std::printf("  end (%.0f s): peak RSS %.1f MiB\n", played, finalHwm / 1024.0);

  EXPECT_TRUE(form.player1->Playing()) << "the looped file stopped after " << played << " s";
  EXPECT_GE(changes, seconds - 2);
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(" | ").toStdString();
  form.player1->Stop();
  rec.Stop();

  // Memory: the peak after the first minute grows by no more than 5 MB.
  if (hwmKb.size() >= 2 || (hwmKb.size() == 1 && played >= 90)) {
    const long growth = finalHwm - hwmKb.front();
    std::printf("  peak RSS growth after the first minute: %.2f MiB\n", growth / 1024.0);
    if (kSanitizerBuild) {
      std::printf("  (sanitizer build: its allocator keeps freed memory; growth not checked)\n");
    } else {
      EXPECT_LE(growth, 5 * 1024) << "peak RSS grew by " << growth << " kB after the first minute";
    }
  }

  // No dropout, 1: the recording has no quiet stretch of a block or more.
  const GapScan scan = ScanForGaps(rec.WavPath());
  ASSERT_GE(scan.firstSound, 0) << "nothing was recorded";
  const double heard = static_cast<double>(scan.lastSound - scan.firstSound) / kRate;
  std::printf("  recorded %.3f s of sound in %.3f s of recording, %zu gaps\n", heard,
              static_cast<double>(scan.frames) / kRate, scan.gaps.size());
  for (size_t i = 0; i < std::min<size_t>(scan.gaps.size(), 10); ++i)
    ADD_FAILURE() << "gap of " << scan.gaps[i].second * 1000 << " ms at " << scan.gaps[i].first << " s";
  EXPECT_GE(heard, played - 3.0) << "much less sound was recorded than the session lasted";

  // No dropout, 2: what is recorded keeps pace with what the output hands to the renderer.
  // Their difference is taken over the tenth seconds 5 to 15 and over the last ten seconds;
  // a block lost or late between the output and the sink moves it by that block.
  std::vector<double> early, late;
  for (const Pace& p : pace) {
    if (p.at >= 5 && p.at < 15) early.push_back(p.offset);
    if (p.at >= played - 10) late.push_back(p.offset);
  }
  ASSERT_FALSE(early.empty());
  ASSERT_FALSE(late.empty());
  const double drift = Median(late) - Median(early);
  std::printf("  recorded minus handed to the renderer: %.0f frames early, %.0f frames late (drift %.0f frames)\n",
              Median(early), Median(late), drift);
  EXPECT_LE(std::abs(drift), kBlock) << "the recording fell out of step with the played audio by " << drift
                                     << " frames";
}

}  // namespace
