// The window plays a file while the decoder's blocks come several to a wake-up (the output's
// queue has room once it is prefilled): every byte of the file reaches the renderer once and
// in order on one gapless timeline, across a pause, and the output never holds more than its
// prefill, so a change of the band is heard no later than with every block on time.
#include <gst/gst.h>

#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "app/Unit1.h"
#include "filter/ALBandStop.h"
#include "output/ALDSAudioOut.h"
#include "player/ALDSAudioPlayer.h"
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
  }

  void SetUp() override {
    if (!PulseAvailable()) GTEST_SKIP() << "no sound server (PULSE_SERVER unset or not answering)";
    OpenWindow(dir);
  }

  static inline fs::path dir;
  static inline std::vector<uint8_t> decoded;
};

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
  bool paused = false, resumed = false;
  const auto t0 = std::chrono::steady_clock::now();
  const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  EXPECT_TRUE(PumpUntil([&] {
    const double t = since();
    if (t > 1.5) mostQueued = std::max(mostQueued, form->ALDSAudioOut1->BufferQueueCount());
    // A pause in the middle, and on again.
    if (!paused && t > 3.5) {
      form->player1->SetPaused(true);
      paused = true;
    } else if (paused && !resumed && t > 4.0) {
      form->player1->SetPaused(false);
      resumed = true;
    }
    return resumed && ChainIdle();
  }, 30000)) << "the file did not play to its end";

  // Most wake-ups of the player's notify thread carried several blocks (the start, before
  // the output's queue has room, and the time after the resume go block by block).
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

}  // namespace
