// The window plays a file while the decoder's blocks come several to a wake-up (the output's
// queue has room once it is prefilled): every byte of the file reaches the renderer once and
// in order on one gapless timeline, and the output never holds more than its prefill (a
// pause fades the music out and back in with a short silence, so it is tested at the sink in
// the pause test, and its pacing in the player's); at the sink, a change of the band is heard within 350 ms, and the file is heard
// whole, without a dropout, to its last frame.
#include <gst/gst.h>

#include <QTest>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "app/Unit1.h"
#include "filter/ALBandStop.h"
#include "output/ALDSAudioOut.h"
#include "player/ALDSAudioPlayer.h"
#include "tests/e2e/EndingRig.h"
#include "tests/e2e/WindowRig.h"

namespace fs = std::filesystem;
using namespace testsupport;
using namespace e2erig;

namespace {

// Every buffer the output's source hands its renderer: the bytes, and where each one lies on
// the renderer's timeline.
class TRendererFeed {
 public:
  explicit TRendererFeed(GstElement* source) : FPad(gst_element_get_static_pad(source, "src")) {
    if (FPad) FProbe = gst_pad_add_probe(FPad, GST_PAD_PROBE_TYPE_BUFFER, &TRendererFeed::Probe, this, nullptr);
  }
  ~TRendererFeed() {
    if (!FPad) return;
    gst_pad_remove_probe(FPad, FProbe);
    gst_object_unref(FPad);
  }
  bool Attached() const { return FPad != nullptr; }
  std::vector<uint8_t> Bytes() {
    std::lock_guard<std::mutex> g(FMutex);
    return FBytes;
  }
  // The first piece whose time does not follow on from the one before (-1: none).
  long FirstGap() {
    std::lock_guard<std::mutex> g(FMutex);
    for (size_t i = 1; i < FPieces.size(); ++i)
      if (FPieces[i].first != FPieces[i - 1].first + FPieces[i - 1].second) return static_cast<long>(i);
    return -1;
  }

 private:
  static GstPadProbeReturn Probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<TRendererFeed*>(data);
    GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo m;
    std::lock_guard<std::mutex> g(self->FMutex);
    self->FPieces.emplace_back(GST_BUFFER_PTS(b), GST_BUFFER_DURATION(b));
    if (gst_buffer_map(b, &m, GST_MAP_READ)) {
      self->FBytes.insert(self->FBytes.end(), m.data, m.data + m.size);
      gst_buffer_unmap(b, &m);
    }
    return GST_PAD_PROBE_OK;
  }
  GstPad* FPad;
  gulong FProbe = 0;
  std::mutex FMutex;
  std::vector<uint8_t> FBytes;
  std::vector<std::pair<GstClockTime, GstClockTime>> FPieces;
};

class Pacing : public TWindowTest {
 protected:
  static void SetUpTestSuite() {
    if (!PulseAvailable()) return;
    dir = fs::path(ScratchDir()) / "e2e-pacing";
    fs::create_directories(dir);
    // Eight seconds of noise and tones, like music: every sample differs from its neighbours.
    const std::string wav = (dir / "m.wav").string(), mp3 = (dir / "music.mp3").string();
    ASSERT_EQ(testsupport::Run("sox -n -q -r 44100 -c 2 -b 16 " + ShellQuote(wav) +
                  " synth 8 pinknoise sine 500 sine 2500 remix 1,2 1,3 vol 0.4 && lame --quiet -b 192 " +
                  ShellQuote(wav) + " " + ShellQuote(mp3)),
              0);
    fs::remove(wav);
    // GStreamer's own decode of it, as the renderer is to get it: 16-bit stereo at 44.1 kHz.
    const std::string raw = (dir / "music.raw").string();
    ASSERT_EQ(testsupport::Run("gst-launch-1.0 -q filesrc location=" + ShellQuote(mp3) +
                  " ! decodebin ! audioconvert ! audio/x-raw,format=S16LE,channels=2,rate=44100 ! filesink location=" +
                  ShellQuote(raw)),
              0);
    std::ifstream in(raw, std::ios::binary);
    decoded.assign(std::istreambuf_iterator<char>(in), {});
    // Two tones, one to a channel: 440 Hz outside the band the test sets (1500-3500 Hz) and 2500
    // Hz inside it, fading out over the last 50 ms.
    const std::string tonesWav = (dir / "t.wav").string();
    ASSERT_EQ(testsupport::Run("sox -n -q -r 44100 -c 2 -b 16 " + ShellQuote(tonesWav) + " synth " +
                  std::to_string(kTonesSeconds) + " sine 440 sine 2500 vol 0.3 fade h 0 " +
                  std::to_string(kTonesSeconds) + " 0.05 && lame --quiet -b 192 " + ShellQuote(tonesWav) + " " +
                  ShellQuote((dir / "tones.mp3").string())),
              0);
    fs::remove(tonesWav);
  }

  void SetUp() override {
    if (!PulseAvailable()) GTEST_SKIP() << "no sound server (PULSE_SERVER unset or not answering)";
    OpenWindow(dir);
  }

  static constexpr int kTonesSeconds = 9;
  static inline fs::path dir;
  static inline std::vector<uint8_t> decoded;
};

// A tone's amplitude in Hann windows of `periods` of its periods, every half window, from
// `from` on (the window keeps the other tone out of the reading).
struct TToneLevels {
  size_t From = 0, Window = 0, Step = 0;
  std::vector<double> Amplitude;
  size_t EndOf(size_t i) const { return From + i * Step + Window; }
};

TToneLevels TrackTone(const std::vector<double>& mono, size_t from, size_t to, double freq, double periods) {
  TToneLevels t;
  t.From = from;
  t.Window = static_cast<size_t>(std::lround(periods * kSinkRate / freq));
  t.Step = t.Window / 2;
  const double w = 2 * std::numbers::pi * freq / kSinkRate;
  std::vector<double> hann(t.Window);
  double weight = 0;
  for (size_t i = 0; i < t.Window; ++i) {
    hann[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(t.Window));
    weight += hann[i];
  }
  for (size_t at = from; at + t.Window <= std::min(to, mono.size()); at += t.Step) {
    std::complex<double> sum = 0;
    for (size_t i = 0; i < t.Window; ++i) sum += hann[i] * mono[at + i] * std::polar(1.0, -w * double(at + i));
    t.Amplitude.push_back(2 * std::abs(sum) / weight);
  }
  return t;
}

TEST_F(Pacing, EveryByteReachesTheRendererOnceAndInOrderWhileBlocksComeInBursts) {
  ASSERT_GT(decoded.size(), 44100u * 4 * 7);
  // The filter off: the renderer is to get the decoded samples as they are.
  QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
  ASSERT_FALSE(form->band1->Enabled());
  DoubleClick("music.mp3");
  ASSERT_TRUE(form->player1->Playing());
  ASSERT_TRUE(form->ALDSAudioOut1->SourceFilter());
  // Nothing has gone to the renderer yet: the output is still prefilling.
  TRendererFeed feed(form->ALDSAudioOut1->SourceFilter()->Element());
  ASSERT_TRUE(feed.Attached());

  const uint32_t prefillBlocks = form->ALDSAudioOut1->PrefillInterval() * 44100 / 1000 / 1152 + 1;
  int mostQueued = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  EXPECT_TRUE(PumpUntil([&] {
    if (since() > 1.5) mostQueued = std::max(mostQueued, form->ALDSAudioOut1->BufferQueueCount());
    return since() > 1 && ChainIdle();
  }, 30000)) << "the file did not play to its end";

  // Most wake-ups of the player's notify thread carried several blocks (the start, before
  // the output's queue has room, goes block by block).
  const uint64_t blocks = form->player1->BlocksDelivered(), wakes = form->player1->DeliveryWakes();
  RecordProperty("blocks", std::to_string(blocks));
  RecordProperty("wake-ups", std::to_string(wakes));
  EXPECT_GE(blocks, 2 * wakes) << wakes << " wake-ups for " << blocks << " blocks";
  EXPECT_LE(form->player1->PacedClock()->BlockingWaits() * 2, form->player1->PacedClock()->Waits());
  // The output's queue stayed within its prefill: no block went down earlier than it would
  // with every block on time.
  EXPECT_LE(mostQueued, static_cast<int>(prefillBlocks));

  const std::vector<uint8_t> heard = feed.Bytes();
  EXPECT_EQ(feed.FirstGap(), -1) << "the renderer's timeline has a gap or an overlap";
  ASSERT_EQ(heard.size(), decoded.size()) << "frames lost or doubled";
  const auto mismatch = std::mismatch(heard.begin(), heard.end(), decoded.begin());
  EXPECT_TRUE(mismatch.first == heard.end()) << "first wrong byte at " << (mismatch.first - heard.begin());
}

// The band moved back and forth while blocks come in bursts: the 2500 Hz tone is heard, or
// cut, at the sink within 350 ms of each move (measured from the frame the recorder had
// reached, which itself trails the sink a little); the 440 Hz tone beside it never drops
// out, and the file lasts its length to its last frame.
TEST_F(Pacing, ABandChangeIsHeardWithin350msAndTheFileWhole) {
  // PulseAudio: 350 ms. PipeWire holds more audio of its own behind the stream (its graph's
  // quantum and the pulse server's buffer: 260-394 ms measured); an instrumented build
  // designs and hands on more slowly, and its output's queue runs fuller (380 ms measured
  // under ASan on a loaded machine, with or without the pacing).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const double kHeardWithin = 0.5;
#else
  const double kHeardWithin = ServerIsPipeWire() ? 0.45 : 0.35;
#endif
  if (!form->band1->Enabled()) QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
  ASSERT_TRUE(form->band1->Enabled());
  form->TrackBar1->SetPosition(3500);
  form->TrackBar2->SetPosition(1500);
  ASSERT_EQ(form->band1->FreqLow(), 1500);
  ASSERT_EQ(form->band1->FreqHigh(), 3500);
  Recorder rec(monitor, (dir / "tones.rec.wav").string());
  ASSERT_TRUE(rec.Start()) << rec.Error();
  DoubleClick("tones.mp3");
  ASSERT_TRUE(form->player1->Playing());
  TDSPacedClock& clock = *form->player1->PacedClock();
  ASSERT_TRUE(PumpUntil([&] { return clock.Lateness() > 0; }, 5000)) << "the blocks never came in bursts";

  // Every 900 ms the upper edge goes to 2000 Hz (the tone passes) or back to 3500 Hz (cut).
  struct TMove {
    size_t Mark;
    bool Passes;
    int64_t Lateness;
  };
  std::vector<TMove> moves;
  for (int i = 0; i < 6; ++i) {
    PumpFor(900);
    const bool passes = i % 2 == 0;
    moves.push_back({Frames(rec), passes, clock.Lateness()});
    form->TrackBar1->SetPosition(passes ? 2000 : 3500);
  }
  EXPECT_TRUE(PumpUntil([&] { return ChainIdle(); }, kTonesSeconds * 1000 + 5000)) << "the file did not play to its end";
  PumpFor(300);
  const std::vector<double> mono = MonoSamples(rec.Samples());

  // The 2500 Hz tone's level once each move has settled (its segment's last 300 ms): the
  // change is heard where the level crosses the middle (in dB) between passed and cut.
  double passed = 1, cut = 0;
  for (size_t m = 0; m < moves.size(); ++m) {
    const size_t end = m + 1 < moves.size() ? moves[m + 1].Mark : moves[m].Mark + kSinkRate;
    const TToneLevels tail = TrackTone(mono, end - kSinkRate * 3 / 10, end, 2500, 25);
    ASSERT_FALSE(tail.Amplitude.empty());
    const auto [least, most] = std::minmax_element(tail.Amplitude.begin(), tail.Amplitude.end());
    if (moves[m].Passes) passed = std::min(passed, *least);
    else cut = std::max(cut, *most);
  }
  std::printf("the 2500 Hz tone passed %.4f, cut %.4f\n", passed, cut);
  ASSERT_GT(passed, 2 * cut) << "the band does not cut the tone";
  const double threshold = std::sqrt(passed * cut);

  // Each move heard in time; most of them made while the blocks came in bursts.
  int whileLate = 0;
  for (size_t m = 0; m < moves.size(); ++m) {
    const TMove& move = moves[m];
    SCOPED_TRACE("move " + std::to_string(m) + (move.Passes ? ": the tone passes" : ": the tone is cut"));
    whileLate += move.Lateness > 0 ? 1 : 0;
    const size_t next = m + 1 < moves.size() ? moves[m + 1].Mark : mono.size();
    const TToneLevels t = TrackTone(mono, move.Mark, next, 2500, 25);
    size_t i = 0;
    while (i < t.Amplitude.size() && (t.Amplitude[i] > threshold) != move.Passes) ++i;
    ASSERT_LT(i, t.Amplitude.size()) << "the move was never heard";
    const double heardAfter = double(t.EndOf(i) - move.Mark) / kSinkRate;
    std::printf("move %zu (%s, lateness %.1f ms): heard after %.0f ms\n", m, move.Passes ? "passes" : "cut",
                double(move.Lateness) / 10'000, heardAfter * 1000);
    EXPECT_LT(heardAfter, kHeardWithin);
  }
  EXPECT_GE(whileLate, int(moves.size()) / 2) << "too few moves made while the blocks came in bursts";

  // The file's length to its last frame, and the 440 Hz tone without a dropout (its level in
  // every window of 20 ms at least 70 % of the usual; a gap of a few ms takes it lower).
  const endingrig::THeard heard = endingrig::Analyse(mono);
  EXPECT_NEAR(heard.Seconds(), kTonesSeconds, 1152.0 / 44100) << "the sound does not last the file's length";
  const TToneLevels low = TrackTone(mono, heard.onset + kSinkRate / 20, heard.end - kSinkRate / 10, 440, 9);
  ASSERT_GT(low.Amplitude.size(), 100u);
  std::vector<double> sorted = low.Amplitude;
  std::sort(sorted.begin(), sorted.end());
  const double usual = sorted[sorted.size() / 2];
  const auto least = std::min_element(low.Amplitude.begin(), low.Amplitude.end());
  EXPECT_GT(*least, 0.7 * usual) << "a dropout at " << double(low.EndOf(size_t(least - low.Amplitude.begin()))) / kSinkRate
                                 << " s of the recording";
}

}  // namespace
