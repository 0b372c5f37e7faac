// Player benchmark: a 10-minute MP3 decoded through TALDSAudioPlayer, pumped by a master
// that asks for the next block as soon as one arrives, beside a plain GStreamer pipeline
// (filesrc ! decodebin ! audioconvert ! fakesink) on the same file. Both run in this
// process after GStreamer is initialised, so neither side pays for a process start or the
// plugin registry; each round runs both, alternating which goes first. Prints the CPU time
// (median and least of the rounds), the process's context switches per block, and the
// ratio of the medians.
//
//   bench_player [MINUTES] [ROUNDS]      default 10 minutes, 5 rounds
//   BENCH_PLAYER_ONLY=1                  the player side only (for a profiler)
#include <gst/gst.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "player/ALDSAudioPlayer.h"

namespace {

// Running totals since the process began, so only the difference between two snapshots means
// anything.
struct TUsage {
  double Cpu = 0;  // user + system seconds
  long Switches = 0;  // voluntary + involuntary context switches
};
// RUSAGE_SELF sums all threads of this process, so decoding on GStreamer's own threads is counted,
// while the sox and lame child processes are not.
TUsage Usage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6,
          u.ru_nvcsw + u.ru_nivcsw};
}

// Takes a copy because it sorts: the caller's vector stays in round order for the list printed at
// the end. An even count averages the two middle values, so {9, 1, 4, 2} gives 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The plain decode, run to its end; false on an error.
bool PlainDecode(const std::string& mp3) {
  GError* err = nullptr;
  // The quotes keep a path with spaces as one value. fakesink does not sync to the clock by
  // default, so the decode runs as fast as it can.
  const std::string description = "filesrc location=\"" + mp3 + "\" ! decodebin ! audioconvert ! fakesink";
  GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
  if (!pipeline) {
    std::fprintf(stderr, "plain pipeline: %s\n", err ? err->message : "?");
    if (err) g_error_free(err);
    return false;
  }
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // Waits for whichever comes first, end of stream or an error. A null message means 120 s went
  // by, which counts as failure too.
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  if (msg) gst_message_unref(msg);
  // An element must be back in the NULL state before its last reference is dropped.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  return ok;
}

// Claims the pump and asks for the next block each time one arrives.
class TBenchMaster : public TLPComponent {
 public:
  TBenchMaster() {
    SetName("master");
    // Start-pump makes the first request, then each arriving block makes the next from inside its
    // own delivery, which keeps the stream moving without waiting for the timer in main.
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
  // Members die in reverse order, so the pin, declared first, would outlive the counters its
  // handler writes to. Resetting it here removes it while they still exist.
  ~TBenchMaster() override { InputPin.reset(); }
  void Pump() { InputPin->Notify(MakeOperation<TOWMasterPumpOperation>(this)); }
  std::unique_ptr<TALOWAudioSinkPin> InputPin;
  // Atomic because the handler may run on a streaming thread while main's timer reads these
  // values.
  std::atomic<uint64_t> Frames{0};
  std::atomic<uint64_t> Blocks{0};
  std::atomic<bool> Ended{false};
};

}  // namespace

int main(int argc, char** argv) {
  // gst_init removes the GStreamer options it recognises from argv, so the positional arguments
  // are read only after it.
  gst_init(&argc, &argv);
  QCoreApplication app(argc, argv);
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
  const auto dir = std::filesystem::temp_directory_path() / "bandstop-player-bench";
  std::filesystem::create_directories(dir);
  // The length in whole seconds is part of the name: 10 minutes gives long-600.mp3, which later
  // runs reuse, and another length gets its own file.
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
    // The WAV is only an intermediate, and at 10 minutes it takes about 106 MB.
    std::filesystem::remove(wav);
  }

  // At least one round, since min_element below is dereferenced and needs a value in each vector.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<double> plainCpu, plainWall, playerCpu, playerWall;
  std::vector<double> plainSwitches, playerSwitches;
  uint64_t frames = 0, blocks = 0;

  const bool playerOnly = std::getenv("BENCH_PLAYER_ONLY") != nullptr;
  auto runPlain = [&] {
    if (playerOnly) {
      // Zeros keep the vectors filled for the report; the ratio then sees a zero divisor and
      // prints 0.0.
      plainCpu.push_back(0), plainWall.push_back(0), plainSwitches.push_back(0);
      return;
    }
    // The plain side's span covers building the pipeline, decoding and teardown.
    const TUsage before = Usage();
    const auto t0 = std::chrono::steady_clock::now();
    if (!PlainDecode(mp3)) {
      std::fprintf(stderr, "the plain pipeline failed\n");
      std::exit(1);
    }
    const TUsage after = Usage();
    plainWall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    plainCpu.push_back(after.Cpu - before.Cpu);
    plainSwitches.push_back(static_cast<double>(after.Switches - before.Switches));
  };

  auto runPlayer = [&] {
    TLPComponentPtr<TBenchMaster> master = MakeComponent<TBenchMaster>();
    TLPComponentPtr<TALDSAudioPlayer> player = MakeComponent<TALDSAudioPlayer>();
    player->SetName("player1");
    player->OutputPin().Connect(master->InputPin.get());
    player->Stop();
    player->SetFileName(mp3);
    // The player's span opens after creation, wiring and the file name, and closes before the
    // player is destroyed.
    const TUsage before = Usage();
    const auto t0 = std::chrono::steady_clock::now();
    player->Start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      // Ended is polled because a quit before exec() begins would have no effect. quit() only asks
      // the loop to return, so the rest of this tick still runs.
      if (master->Ended) QCoreApplication::quit();
      // Like a real master, it also asks on its own schedule, not only when a block arrives.
      master->Pump();
      // The limit counts from Start, not from the last block, so it bounds the whole run.
      if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(60)) {
        TVLDSManualTimer* clock = player->ManualClock();
        std::fprintf(stderr, "stalled after %llu blocks (running %d, clock waits %zu, banked %d)\n",
                     static_cast<unsigned long long>(master->Blocks.load()), static_cast<int>(player->Running()),
                     clock ? clock->OneShotCount() : 0, clock ? clock->PendingTicks() : 0);
        if (GstElement* pipeline = player->Pipeline()) {
          GstBus* bus = gst_element_get_bus(pipeline);
          // Peeking leaves the message on the bus but returns a reference, which is released
          // below.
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
          // pause() returns after a handled signal, hence the loop; the process stays alive for a
          // debugger to attach.
          for (;;) pause();
        }
        std::exit(2);
      }
    });
    // The end is noticed on the next tick, so wall time can read up to about 20 ms long.
    poll.start(20);
    QCoreApplication::exec();
    const TUsage after = Usage();
    playerWall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    playerCpu.push_back(after.Cpu - before.Cpu);
    playerSwitches.push_back(static_cast<double>(after.Switches - before.Switches));
    // Overwritten each round, so the report uses the last round's counts.
    frames = master->Frames;
    blocks = master->Blocks;
    // The player goes first, while the master whose pin it is connected to still exists.
    player.reset();
  };

  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      runPlain();
      runPlayer();
    } else {
      runPlayer();
      runPlain();
    }
  }

  // Both sides are divided by the player's block count, as the plain side counts none: 5000
  // switches over 10000 blocks print as 0.50.
  const double perBlock = blocks ? 1.0 / static_cast<double>(blocks) : 0.0;
  std::printf("file: %.1f min, 44.1 kHz stereo, 192 kbit/s; %d rounds, each side in this process\n", minutes, rounds);
  std::printf("plain pipeline : cpu median %.3f s (least %.3f)  wall median %.3f s  context switches/block %.2f\n",
              Median(plainCpu), *std::min_element(plainCpu.begin(), plainCpu.end()), Median(plainWall),
              Median(plainSwitches) * perBlock);
  std::printf("player (master): cpu median %.3f s (least %.3f)  wall median %.3f s  context switches/block %.2f"
              "  (%llu blocks, %.1f s of audio)\n",
              Median(playerCpu), *std::min_element(playerCpu.begin(), playerCpu.end()), Median(playerWall),
              Median(playerSwitches) * perBlock, static_cast<unsigned long long>(blocks), frames / 44100.0);
  auto list = [](const char* name, const std::vector<double>& v) {
    std::printf("  %s cpu by round:", name);
    for (double x : v) std::printf(" %.3f", x);
    std::printf("\n");
  };
  list("plain ", plainCpu);
  list("player", playerCpu);
  const double plain = Median(plainCpu);
  // The least ratio compares each side's cheapest round, which may be different rounds.
  std::printf("cpu ratio player/plain: %.2f median (%.2f least) (goal <= 1.30)\n", plain > 0 ? Median(playerCpu) / plain : 0.0,
              *std::min_element(plainCpu.begin(), plainCpu.end()) > 0
                  ? *std::min_element(playerCpu.begin(), playerCpu.end()) / *std::min_element(plainCpu.begin(), plainCpu.end())
                  : 0.0);
  return 0;
}
