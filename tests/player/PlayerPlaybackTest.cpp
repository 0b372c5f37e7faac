// The player decoding real files: the format it announces, what it delivers downstream,
// real-time pacing, restarts, new files, looping, seeking, progress, pause and resume.
#include <gst/gst.h>

#include <QThread>
#include <chrono>
#include <fstream>

#include "platform/DSGraphObjects.h"
#include "tests/player/PlayerFixture.h"

using namespace testsupport;

namespace {

struct TFormatCase {
  std::string Name;
  bool Mp3File;
  int Rate;
  int Channels;
  uint32_t Mask;
};

class PlayerFormat : public testing::TestWithParam<TFormatCase> {};

// The start-wave operation announces an extensible PCM format made from the decoded one.
TEST_P(PlayerFormat, AnnouncesExtensiblePcm) {
  const TFormatCase& c = GetParam();
  const std::string file = c.Mp3File ? Mp3(c.Name + ".mp3", 1.0, c.Rate, c.Channels) : Wav(c.Name + ".wav", 1.0, c.Rate, c.Channels);
  TPlayerRig rig;
  rig.Play(file);
  ASSERT_TRUE(rig.Player->Playing());
  auto records = rig.Sink->Records();
  auto it = std::find_if(records.begin(), records.end(), [](const TRecord& r) { return r.Kind == "StartWave"; });
  ASSERT_NE(it, records.end());
  const TWaveFormatExtensible& f = it->Format;
  EXPECT_EQ(f.Format.wFormatTag, 0xFFFE);
  EXPECT_EQ(f.Format.cbSize, 22);
  EXPECT_EQ(f.Format.nChannels, c.Channels);
  EXPECT_EQ(f.Format.nSamplesPerSec, static_cast<uint32_t>(c.Rate));
  EXPECT_EQ(f.Format.wBitsPerSample, 16);
  EXPECT_EQ(f.wValidBitsPerSample, 16);
  EXPECT_EQ(f.Format.nBlockAlign, 2 * c.Channels);
  EXPECT_EQ(f.Format.nAvgBytesPerSec, static_cast<uint32_t>(c.Rate * 2 * c.Channels));
  EXPECT_EQ(f.dwChannelMask, c.Mask);
  EXPECT_EQ(f.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  ASSERT_TRUE(rig.WaitEnd(10000));
  // Every block is in the announced format.
  for (const auto& b : rig.Sink->Buffers()) {
    EXPECT_EQ(b->Channels(), c.Channels);
    EXPECT_EQ(b->SampleRate(), static_cast<uint32_t>(c.Rate));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PlayerFormat,
                         testing::Values(TFormatCase{"wav_stereo_44k", false, 44100, 2, 3},
                                         TFormatCase{"wav_mono_22k", false, 22050, 1, 1},
                                         TFormatCase{"mp3_stereo_44k", true, 44100, 2, 3},
                                         TFormatCase{"mp3_mono_22k", true, 22050, 1, 1}),
                         [](const auto& info) { return info.param.Name; });

struct TLengthCase {
  std::string Name;
  int Rate;
  int Channels;
  double Seconds;
};
class PlayerDelivery : public testing::TestWithParam<TLengthCase> {};

// All decoded audio reaches the sink: the frames add up to the file's length and the time
// stamps of consecutive blocks join without gaps.
TEST_P(PlayerDelivery, DeliversWholeFileContiguously) {
  const TLengthCase& c = GetParam();
  const std::string file = Mp3(c.Name + ".mp3", c.Seconds, c.Rate, c.Channels);
  TPlayerRig rig;
  rig.Play(file);
  ASSERT_TRUE(rig.WaitEnd(static_cast<int>(c.Seconds * 1000) + 10000));
  const auto buffers = rig.Sink->Buffers();
  ASSERT_FALSE(buffers.empty());
  const uint64_t expected = static_cast<uint64_t>(c.Seconds * c.Rate);
  const uint64_t block = c.Rate > 30000 ? 1152 : 576;
  const uint64_t frames = rig.Sink->Frames();
  EXPECT_LE(frames, expected + block);
  EXPECT_GE(frames + block, expected);
  EXPECT_EQ(buffers.front()->TimeStamp().StartTime, 0);
  for (size_t i = 0; i < buffers.size(); ++i) {
    const auto& ts = buffers[i]->TimeStamp();
    ASSERT_TRUE(ts.Valid);
    const int64_t length = static_cast<int64_t>(buffers[i]->SampleCount()) * 10000000 / c.Rate;
    EXPECT_NEAR(ts.EndTime - ts.StartTime, length, 2) << "block " << i;
    if (i > 0) {
      EXPECT_NEAR(ts.StartTime, buffers[i - 1]->TimeStamp().EndTime, 1) << "block " << i;
    }
  }
  // The stream ends once, after its last block, telling the chain that it reached its end.
  EXPECT_EQ(rig.Sink->Kinds().back(), "EndOfStream");
  EXPECT_EQ(rig.Sink->Count("EndOfStream"), 1u);
  EXPECT_EQ(rig.Sink->Count("EndStop"), 0u);
  EXPECT_FALSE(rig.Player->Enabled());
  EXPECT_TRUE(rig.Player->GraphExists());
}

INSTANTIATE_TEST_SUITE_P(Files, PlayerDelivery,
                         testing::Values(TLengthCase{"len_stereo_44k", 44100, 2, 2.0},
                                         TLengthCase{"len_mono_22k", 22050, 1, 1.5}),
                         [](const auto& info) { return info.param.Name; });


// After the end of a file the chain may still be playing its last blocks: the first stop
// (what every double click in the window begins with) tells it to stop, once; the file
// then starts again as after any stop.
TEST(PlayerEnd, AStopAfterTheEndStopsThePlayOutOnce) {
  TPlayerRig rig;
  rig.Play(Mp3("stop_after_end.mp3", 0.5, 44100, 2));
  ASSERT_TRUE(rig.WaitEnd(10000));
  EXPECT_FALSE(rig.Player->Enabled());
  rig.Sink->Clear();
  rig.Player->Stop();
  EXPECT_EQ(rig.Sink->Kinds(), std::vector<std::string>{"EndStop"});
  rig.Player->Stop();
  EXPECT_EQ(rig.Sink->Count("EndStop"), 1u) << "a second stop has nothing left to stop";
  rig.Sink->Clear();
  rig.Player->Start();
  ASSERT_TRUE(rig.WaitEnd(10000));
  EXPECT_EQ(rig.Sink->Count("StartWave"), 1u);
  EXPECT_EQ(rig.Sink->Count("EndStop"), 0u);
  EXPECT_GE(rig.Sink->Frames() + 1152, 44100u / 2);
}

// Pumping itself, the player is paced by the pipeline's clock: a file takes its own length.
TEST(PlayerPacing, SelfPumpedFilePlaysInRealTime) {
  const std::string file = Mp3("pace.mp3", 2.0, 44100, 2);
  TPlayerRig rig;
  const auto t0 = std::chrono::steady_clock::now();
  rig.Play(file);
  EXPECT_TRUE(rig.Player->SelfPumped());
  // Half a second in, about half a second of audio has come (the first block or two are
  // released ahead of the clock).
  PumpFor(500);
  const double early = static_cast<double>(rig.Sink->Frames()) / 44100.0;
  EXPECT_GT(early, 0.2);
  EXPECT_LT(early, 0.9);
  ASSERT_TRUE(rig.WaitEnd(10000));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GT(elapsed, 1.8);
}

// Stop then Start of the same file: the end-stop goes down, the kept graph is rewound (not
// rebuilt) and the format is announced again before the file plays from its start.
TEST(PlayerRestart, StopStartSameFileRewindsKeptGraph) {
  const std::string file = Mp3("restart.mp3", 3.0, 44100, 2);
  TPlayerRig rig;
  rig.Play(file);
  ASSERT_TRUE(PumpUntil([&] { return rig.Sink->Frames() > 44100 / 2; }, 5000));
  EXPECT_EQ(rig.Player->GraphBuildCount(), 1);
  int stops = 0;
  rig.Player->SetOnStop([&](TObject* sender) {
    EXPECT_EQ(sender, rig.Player.get());
    ++stops;
  });
  rig.Player->Stop();
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(rig.Player->GraphExists());
  EXPECT_FALSE(rig.Player->Opened());
  EXPECT_EQ(rig.Sink->Count("EndStop"), 1u);
  rig.Sink->Clear();
  rig.Player->Start();
  EXPECT_TRUE(rig.Player->Playing());
  EXPECT_EQ(rig.Player->GraphBuildCount(), 1);
  ASSERT_TRUE(PumpUntil([&] { return rig.Sink->Frames() > 44100; }, 5000));
  const auto kinds = rig.Sink->Kinds();
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds[0], "PumpRequest");
  EXPECT_EQ(kinds[1], "StartWave");
  EXPECT_EQ(kinds[2], "StartPump");
  EXPECT_EQ(rig.Sink->Buffers().front()->TimeStamp().StartTime, 0);
  ASSERT_TRUE(rig.WaitEnd(10000));
  // The whole file once more.
  EXPECT_GE(rig.Sink->Frames() + 1152, 3u * 44100);
}

// With RestartOnNewFile False, a new file of the same format continues the stream without a
// stop or a new announcement; a file of another format stops and announces anew.
TEST(PlayerNewFile, KeepChainContinuesOrRestartsByFormat) {
  const std::string first = Mp3("chain_a.mp3", 3.0, 44100, 2);
  const std::string same = Mp3("chain_b.mp3", 3.0, 44100, 2);
  const std::string other = Mp3("chain_c.mp3", 3.0, 22050, 1);
  TPlayerRig rig;
  rig.Player->SetRestartOnNewFile(false);
  rig.Play(first);
  ASSERT_TRUE(PumpUntil([&] { return rig.Sink->Frames() > 4410; }, 5000));
  rig.Sink->Clear();
  rig.Player->SetFileName(same);
  EXPECT_TRUE(rig.Player->Playing());
  EXPECT_EQ(rig.Player->GraphBuildCount(), 2);
  ASSERT_TRUE(PumpUntil([&] { return rig.Sink->Frames() > 4410; }, 5000));
  EXPECT_EQ(rig.Sink->Count("Stop"), 0u);
  EXPECT_EQ(rig.Sink->Count("EndStop"), 0u);
  EXPECT_EQ(rig.Sink->Count("StartWave"), 0u);
  EXPECT_EQ(rig.Sink->Count("StartPump"), 1u);
  EXPECT_TRUE(rig.Player->Enabled());

  rig.Sink->Clear();
  rig.Player->SetFileName(other);
  EXPECT_TRUE(rig.Player->Playing());
  EXPECT_TRUE(rig.Player->Enabled());
  ASSERT_TRUE(PumpUntil([&] {
    auto b = rig.Sink->Buffers();
    return !b.empty() && b.back()->SampleRate() == 22050;
  }, 5000));
  auto kinds = rig.Sink->Kinds();
  auto stop = std::find(kinds.begin(), kinds.end(), "Stop");
  auto start = std::find(kinds.begin(), kinds.end(), "StartWave");
  ASSERT_NE(stop, kinds.end());
  ASSERT_NE(start, kinds.end());
  EXPECT_LT(stop - kinds.begin(), start - kinds.begin());
  auto records = rig.Sink->Records();
  auto wave = std::find_if(records.begin(), records.end(), [](const TRecord& r) { return r.Kind == "StartWave"; });
  EXPECT_EQ(wave->Format.Format.nSamplesPerSec, 22050u);
  EXPECT_EQ(wave->Format.dwChannelMask, 1u);
  EXPECT_EQ(rig.Sink->Buffers().back()->SampleRate(), 22050u);
}

// Loop: at the end the file starts again, with no stop or start operation and no OnStop.
TEST(PlayerLoop, RestartsWithoutStopOrStart) {
  const std::string file = Mp3("loop.mp3", 1.0, 44100, 2);
  TPlayerRig rig;
  int stops = 0;
  rig.Player->SetOnStop([&](TObject*) { ++stops; });
  rig.Player->SetLoop(true);
  rig.Play(file);
  ASSERT_TRUE(PumpUntil([&] { return rig.Sink->Frames() > 44100 * 5 / 2; }, 10000));
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(rig.Player->Enabled());
  EXPECT_EQ(rig.Sink->Kinds(), (std::vector<std::string>{"PumpRequest", "StartWave", "StartPump", "Buffer"}));
  // Each round starts at time 0 again.
  int rounds = 0;
  for (const auto& b : rig.Sink->Buffers()) rounds += b->TimeStamp().StartTime == 0;
  EXPECT_GE(rounds, 3);
  rig.Player->Stop();
  EXPECT_EQ(stops, 1);
}

// A value on the progress pin seeks: the queued audio is dropped, a flush goes down and the
// stream goes on from the frame asked for.
TEST(PlayerSeek, ProgressPinSeeksAndFlushes) {
  const std::string file = Mp3("seek.mp3", 6.0, 44100, 2);
  TPlayerRig rig;
  TOWInt64SinkPin seeker(rig.Sink.get(), "Seek", [](const TOWOperationPtr&) { return false; });
  rig.Player->ProgressPin().Connect(&seeker);
  rig.Play(file);
  ASSERT_TRUE(PumpUntil([&] { return rig.Sink->Frames() > 4410; }, 5000));
  const int64_t target = 4 * 44100;
  seeker.SendValue(target);
  ASSERT_EQ(rig.Sink->Count("Flush"), 1u);
  ASSERT_TRUE(PumpUntil([&] {
    auto r = rig.Sink->Records();
    auto f = std::find_if(r.begin(), r.end(), [](const TRecord& x) { return x.Kind == "Flush"; });
    return std::count_if(f, r.end(), [](const TRecord& x) { return x.Kind == "Buffer"; }) >= 3;
  }, 5000));
  auto records = rig.Sink->Records();
  auto flush = std::find_if(records.begin(), records.end(), [](const TRecord& x) { return x.Kind == "Flush"; });
  auto next = std::find_if(flush, records.end(), [](const TRecord& x) { return x.Kind == "Buffer"; });
  ASSERT_NE(next, records.end());
  const int64_t startFrame = next->Buffer->TimeStamp().StartTime * 44100 / 10000000;
  EXPECT_NEAR(static_cast<double>(startFrame), static_cast<double>(target), 1152.0);
  // The rest of the file after the seek point arrives, and nothing from before it.
  ASSERT_TRUE(rig.WaitEnd(10000));
  records = rig.Sink->Records();
  flush = std::find_if(records.begin(), records.end(), [](const TRecord& x) { return x.Kind == "Flush"; });
  uint64_t after = 0;
  for (auto it = flush; it != records.end(); ++it)
    if (it->Buffer) after += it->Buffer->SampleCount();
  EXPECT_NEAR(static_cast<double>(after), 2.0 * 44100, 2.0 * 1152);
}

// A seek while stopped builds the graph without playing; the next start plays that graph
// from the frame asked for.
TEST(PlayerSeek, SeekWhileStoppedPreparesTheGraph) {
  const std::string file = Mp3("seek_stopped.mp3", 4.0, 44100, 2);
  TPlayerRig rig;
  TOWInt64SinkPin seeker(rig.Sink.get(), "Seek", [](const TOWOperationPtr&) { return false; });
  rig.Player->ProgressPin().Connect(&seeker);
  rig.Player->SetFileName(file);
  ASSERT_FALSE(rig.Player->Enabled());
  const int64_t target = 3 * 44100;
  seeker.SendValue(target);
  EXPECT_EQ(rig.Player->GraphBuildCount(), 1);
  EXPECT_FALSE(rig.Player->Playing());
  PumpFor(300);
  EXPECT_EQ(rig.Sink->Count("Buffer"), 0u);
  rig.Player->Start();
  EXPECT_EQ(rig.Player->GraphBuildCount(), 1);
  ASSERT_TRUE(rig.WaitEnd(10000));
  const auto buffers = rig.Sink->Buffers();
  ASSERT_FALSE(buffers.empty());
  EXPECT_NEAR(static_cast<double>(buffers.front()->TimeStamp().StartTime) * 44100 / 1e7, static_cast<double>(target), 1152);
  EXPECT_NEAR(static_cast<double>(rig.Sink->Frames()), 44100.0, 2 * 1152);
}

// Progress reaches OnProgress on the main thread, with the file's length as the end frame;
// the progress pin carries the same position.
TEST(PlayerProgress, ReportsOnMainThread) {
  const std::string file = Mp3("progress.mp3", 2.0, 44100, 2);
  TPlayerRig rig;
  struct TReport {
    int64_t Start, End, Current;
    bool Main;
  };
  std::vector<TReport> reports;
  QThread* mainThread = QThread::currentThread();
  rig.Player->SetOnProgress([&](TObject* sender, int64_t s, int64_t e, int64_t c) {
    EXPECT_EQ(sender, rig.Player.get());
    reports.push_back({s, e, c, QThread::currentThread() == mainThread});
  });
  rig.Play(file);
  ASSERT_TRUE(rig.WaitEnd(10000));
  PumpFor(100);
  ASSERT_GE(reports.size(), 5u);
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_TRUE(reports[i].Main);
    EXPECT_EQ(reports[i].Start, 0);
    EXPECT_NEAR(static_cast<double>(reports[i].End), 2.0 * 44100, 1152);
    if (i > 0) {
      EXPECT_GE(reports[i].Current, reports[i - 1].Current);
    }
  }
  EXPECT_GT(reports.back().Current, 44100);
  EXPECT_EQ(rig.Player->ProgressPin().Value(), reports.back().Current);
}

// Pause stops the flow and tells the chain; Resume goes on; a second Resume does nothing.
TEST(PlayerPause, PauseAndResume) {
  const std::string file = Mp3("pause.mp3", 4.0, 44100, 2);
  TPlayerRig rig;
  rig.Play(file);
  ASSERT_TRUE(PumpUntil([&] { return rig.Sink->Frames() > 4410; }, 5000));
  rig.Player->Pause();
  EXPECT_TRUE(rig.Player->Paused());
  EXPECT_TRUE(rig.Player->PausePin().Value());
  EXPECT_EQ(rig.Sink->Count("Pause"), 1u);
  PumpFor(150);
  const uint64_t frozen = rig.Sink->Frames();
  PumpFor(400);
  EXPECT_EQ(rig.Sink->Frames(), frozen);
  rig.Player->Resume();
  EXPECT_FALSE(rig.Player->Paused());
  EXPECT_EQ(rig.Sink->Count("Resume"), 1u);
  ASSERT_TRUE(PumpUntil([&] { return rig.Sink->Frames() > frozen + 4410; }, 5000));
  rig.Player->Resume();
  EXPECT_EQ(rig.Sink->Count("Resume"), 1u);
}

// Pause before anything plays changes nothing; the Paused property instead makes the next
// start begin paused, and the announcement says so.
TEST(PlayerPause, PausedPropertyStartsPaused) {
  const std::string file = Mp3("pause_start.mp3", 2.0, 44100, 2);
  TPlayerRig rig;
  rig.Player->Pause();
  EXPECT_FALSE(rig.Player->Paused());
  rig.Player->SetPaused(true);
  EXPECT_TRUE(rig.Player->Paused());
  rig.Play(file);
  auto records = rig.Sink->Records();
  auto wave = std::find_if(records.begin(), records.end(), [](const TRecord& r) { return r.Kind == "StartWave"; });
  ASSERT_NE(wave, records.end());
  EXPECT_TRUE(wave->Paused);
  PumpFor(600);
  EXPECT_LE(rig.Sink->Frames(), 2u * 1152);
  rig.Player->SetPaused(false);
  ASSERT_TRUE(PumpUntil([&] { return rig.Sink->Frames() > 44100 / 2; }, 5000));
}


bool HasElement(GstElement* pipeline, const char* name) {
  GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), name);
  if (e) gst_object_unref(e);
  return e != nullptr;
}

// The decoding graph of an MP3 has the named source, capture point and null renderer, the
// renderer waits for the clock, and there is no text branch.
// The Graph property takes another holder's settings: copied with Register set, the
// player's graph is listed among the running graphs while it exists.
TEST(PlayerGraph, AssignedGraphSettingsTakeEffect) {
  TPlayerRig rig;
  TLPComponent owner;
  TDSGraph settings(&owner, nullptr);
  settings.SetRegister(true);
  rig.Player->SetGraph(settings);
  settings.SetRegister(false);
  EXPECT_TRUE(rig.Player->Graph().Register());
  const size_t before = TDSRunningGraphs::Names().size();
  rig.Play(Mp3("registered.mp3", 1.0, 44100, 2));
  ASSERT_TRUE(PumpUntil([&] { return rig.Player->Playing(); }, 10000));
  EXPECT_EQ(TDSRunningGraphs::Names().size(), before + 1);
  ASSERT_TRUE(rig.WaitEnd(10000));
  rig.Player->Stop();
  rig.Player->SetFileName("");  // the kept graph is torn down: it leaves the table
  EXPECT_EQ(TDSRunningGraphs::Names().size(), before);
}

TEST(PlayerGraph, Mp3GraphHasNoTextBranch) {
  TPlayerRig rig;
  rig.Play(Mp3("graph.mp3", 1.0, 44100, 2));
  GstElement* pipeline = rig.Player->Pipeline();
  ASSERT_NE(pipeline, nullptr);
  for (const char* name : {"File Source Filter", "Audio Grabber", "NULL Audio Renderer"})
    EXPECT_TRUE(HasElement(pipeline, name)) << name;
  EXPECT_FALSE(HasElement(pipeline, "Text Grabber"));
  EXPECT_FALSE(HasElement(pipeline, "NULL Text Renderer"));
  GstElement* renderer = gst_bin_get_by_name(GST_BIN(pipeline), "NULL Audio Renderer");
  gboolean sync = FALSE;
  g_object_get(renderer, "sync", &sync, nullptr);
  gst_object_unref(renderer);
  EXPECT_TRUE(sync);
  ASSERT_TRUE(rig.WaitEnd(10000));
}

// A file with a text stream: its samples arrive as strings on the text pin and through
// OnCaptionText (on the delivery thread), beside the audio.
TEST(PlayerGraph, TextStreamReachesTextPinAndCaptionEvent) {
  const std::string srt = MediaPath("captions.srt");
  const std::string mkv = MediaPath("captions.mkv");
  {
    std::ofstream out(srt);
    out << "1\n00:00:00,100 --> 00:00:00,600\nHello caption\n\n2\n00:00:00,800 --> 00:00:01,400\nSecond line\n\n";
  }
  // PCM in the container, so that only a demuxer and the subtitle parser are needed to play it.
  ASSERT_EQ(testsupport::Run("gst-launch-1.0 -q audiotestsrc num-buffers=86 ! audio/x-raw,format=S16LE,rate=44100,channels=2 ! "
                "matroskamux name=m ! filesink location=" + ShellQuote(testsupport::HostPath(mkv)) + " filesrc location=" +
                ShellQuote(testsupport::HostPath(srt)) + " ! subparse ! m."),
            0);
  TPlayerRig rig;
  TOWStringSinkPin textSink(rig.Sink.get(), "Text", [](const std::string&) {});
  std::mutex m;
  std::vector<std::string> captions, onPin;
  std::atomic<bool> offMain{true};
  QThread* mainThread = QThread::currentThread();
  rig.Player->SetOnCaptionText([&](TObject*, const std::string& text) {
    if (QThread::currentThread() == mainThread) offMain = false;
    std::lock_guard<std::mutex> g(m);
    captions.push_back(text);
  });
  TSLOWStringSourcePin& out = rig.Player->TextOutputPin();
  TOWStringSinkPin collector(rig.Sink.get(), "Collect", [&](const std::string& v) {
    std::lock_guard<std::mutex> g(m);
    onPin.push_back(v);
  });
  out.Connect(&collector);
  rig.Play(mkv);
  ASSERT_TRUE(rig.WaitEnd(10000));
  EXPECT_TRUE(HasElement(rig.Player->Pipeline(), "Text Grabber"));
  EXPECT_TRUE(HasElement(rig.Player->Pipeline(), "NULL Text Renderer"));
  std::lock_guard<std::mutex> g(m);
  ASSERT_EQ(captions.size(), 2u);
  EXPECT_NE(captions[0].find("Hello caption"), std::string::npos);
  EXPECT_NE(captions[1].find("Second line"), std::string::npos);
  EXPECT_EQ(onPin, captions);
  EXPECT_TRUE(offMain);
  EXPECT_GT(rig.Sink->Frames(), 44100u * 3 / 2);
}

}  // namespace
