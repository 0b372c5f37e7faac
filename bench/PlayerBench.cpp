// Player benchmark: a 10-minute MP3 decoded through TALDSAudioPlayer, pumped by a master
// that asks for the next block as soon as one arrives, beside a plain GStreamer pipeline
// (gst-launch-1.0 filesrc ! decodebin ! audioconvert ! fakesink) on the same file.
// Prints the CPU time of both and their ratio.
#include <gst/gst.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "player/ALDSAudioPlayer.h"

namespace {

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Claims the pump and asks for the next block each time one arrives.
class TBenchMaster : public TLPComponent {
 public:
  TBenchMaster() {
    SetName("master");
    InputPin = std::make_unique<TALOWAudioSinkPin>(this, "InputPin", [this](const TOWOperationPtr& op) {
      if (auto* req = OperationAs<TOWPumpRequestOperation>(op)) {
        req->Master = this;
        req->ClaimState = 3;
      } else if (auto* b = OperationAs<TOWSuppliedBufferOperation>(op)) {
        Frames += b->Buffer->SampleCount();
        ++Blocks;
        Pump();
      } else if (OperationIs<TOWStartPumpOperation>(op)) {
        Pump();
      } else if (OperationIs<TOWEndStopOperation>(op)) {
        Ended = true;
      }
      return false;
    });
  }
  ~TBenchMaster() override { InputPin.reset(); }
  void Pump() { InputPin->Notify(MakeOperation<TOWMasterPumpOperation>(this)); }
  std::unique_ptr<TALOWAudioSinkPin> InputPin;
  std::atomic<uint64_t> Frames{0};
  std::atomic<uint64_t> Blocks{0};
  std::atomic<bool> Ended{false};
};

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  QCoreApplication app(argc, argv);
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
  const auto dir = std::filesystem::temp_directory_path() / "bandstop-player-bench";
  std::filesystem::create_directories(dir);
  const std::string stem = "long-" + std::to_string(static_cast<int>(minutes * 60));
  const std::string mp3 = (dir / (stem + ".mp3")).string();
  const std::string wav = (dir / (stem + ".wav")).string();
  if (!std::filesystem::exists(mp3)) {
    std::printf("making a %.1f-minute MP3...\n", minutes);
    const std::string synth = "sox -n -q -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(minutes * 60) +
                              " sine 440 sine 1000 vol 0.3";
    const std::string encode = "lame --quiet -b 192 '" + wav + "' '" + mp3 + "'";
    if (std::system(synth.c_str()) != 0 || std::system(encode.c_str()) != 0) {
      std::fprintf(stderr, "sox/lame failed\n");
      return 1;
    }
    std::filesystem::remove(wav);
  }

  // Three rounds of each, alternating; the least CPU time of each counts (the machine may be
  // shared, and interference only ever adds time).
  double plainCpu = 1e9, plainWall = 0, playerCpu = 1e9, playerWall = 0;
  uint64_t frames = 0, blocks = 0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  for (int round = 0; round < rounds; ++round) {
    const double childBefore = CpuSeconds(RUSAGE_CHILDREN);
    auto t0 = std::chrono::steady_clock::now();
    const std::string launch = "gst-launch-1.0 -q filesrc location='" + mp3 + "' ! decodebin ! audioconvert ! fakesink";
    if (std::system(launch.c_str()) != 0) {
      std::fprintf(stderr, "gst-launch-1.0 failed\n");
      return 1;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds(RUSAGE_CHILDREN) - childBefore;
    if (cpu < plainCpu) plainCpu = cpu, plainWall = wall;

    TLPComponentPtr<TBenchMaster> master = MakeComponent<TBenchMaster>();
    TLPComponentPtr<TALDSAudioPlayer> player = MakeComponent<TALDSAudioPlayer>();
    player->SetName("player1");
    player->OutputPin().Connect(master->InputPin.get());
    player->Stop();
    player->SetFileName(mp3);
    const double before = CpuSeconds(RUSAGE_SELF);
    t0 = std::chrono::steady_clock::now();
    player->Start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (master->Ended) QCoreApplication::quit();
      // Like a real master, it also asks on its own schedule, not only when a block arrives.
      master->Pump();
      if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(60)) {
        TVLDSManualTimer* clock = player->ManualClock();
        std::fprintf(stderr, "stalled after %llu blocks (running %d, clock waits %zu, banked %d)\n",
                     static_cast<unsigned long long>(master->Blocks.load()), static_cast<int>(player->Running()),
                     clock ? clock->OneShotCount() : 0, clock ? clock->PendingTicks() : 0);
        if (GstElement* pipeline = player->Pipeline()) {
          GstBus* bus = gst_element_get_bus(pipeline);
          if (GstMessage* m = gst_bus_peek(bus)) {
            std::fprintf(stderr, "  bus holds %s from %s\n", GST_MESSAGE_TYPE_NAME(m), GST_OBJECT_NAME(GST_MESSAGE_SRC(m)));
            gst_message_unref(m);
          } else {
            std::fprintf(stderr, "  bus is empty\n");
          }
          gst_object_unref(bus);
        }
        if (std::getenv("BENCH_HOLD_ON_STALL")) {
          std::fprintf(stderr, "  holding, pid %d\n", static_cast<int>(getpid()));
          for (;;) pause();
        }
        std::exit(2);
      }
    });
    poll.start(20);
    QCoreApplication::exec();
    const double pwall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double pcpu = CpuSeconds(RUSAGE_SELF) - before;
    if (pcpu < playerCpu) playerCpu = pcpu, playerWall = pwall;
    frames = master->Frames;
    blocks = master->Blocks;
    player.reset();
  }

  std::printf("file: %.1f min, 44.1 kHz stereo, 192 kbit/s; least of %d rounds\n", minutes, rounds);
  std::printf("plain pipeline : cpu %.3f s  wall %.3f s\n", plainCpu, plainWall);
  std::printf("player (master): cpu %.3f s  wall %.3f s  (%llu blocks, %.1f s of audio)\n", playerCpu, playerWall,
              static_cast<unsigned long long>(blocks), frames / 44100.0);
  std::printf("cpu ratio player/plain: %.2f (goal <= 1.30)\n", plainCpu > 0 ? playerCpu / plainCpu : 0.0);
  return 0;
}
