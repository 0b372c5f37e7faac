// Analysis benchmark: how fast the track analysis (decode + whole-track band spectrum) runs
// on 44.1 kHz stereo MP3s, per core and on 1 .. all cores, beside
// `gst-launch-1.0 filesrc ! decodebin ! fakesink sync=false` on the same files.
//
// The files are made once with sox and lame (music-like: pink noise under chords of sines)
// in BENCH_DIR (default: a folder under the system's temporary folder, kept for the next
// run). Each measurement is taken BENCH_ROUNDS times (default 5); the figures printed are the
// medians, and the least where it says so. Throughput is seconds of audio per second of
// wall time ("x real time"), per core it is seconds of audio per CPU second.
//
//   bench_analysis [FILES] [SECONDS]      default: 2 files per core, 60 s each
//   BENCH_THREADS="1 2 4"                 the worker counts to measure (default 1, 2, 4, ... all)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "listening/TrackAnalysis.h"
#include "platform/DSFileDecoder.h"

namespace fs = std::filesystem;

namespace {

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The files, made where they are not there yet.
std::vector<std::string> MakeFiles(const fs::path& dir, int count, int seconds) {
  fs::create_directories(dir);
  std::vector<std::string> files;
  const fs::path wav = dir / "source.wav";
  for (int i = 0; i < count; ++i) {
    const fs::path mp3 = dir / ("track" + std::to_string(seconds) + "s-" + std::to_string(i) + ".mp3");
    files.push_back(mp3.string());
    if (fs::exists(mp3)) continue;
    // A different chord per file, so that no two decode the same.
    const int root = 220 + 37 * i;
    std::ostringstream make;
    make << "sox -n -q -r 44100 -c 2 -b 16 " << Quote(wav.string()) << " synth " << seconds << " pinknoise synth "
         << seconds << " sine mix " << root << " synth " << seconds << " sine mix " << root * 5 / 4 << " synth "
         << seconds << " sine mix " << root * 3 / 2 << " vol 0.5";
    if (!Shell(make.str()) || !Shell("lame --quiet -b 192 " + Quote(wav.string()) + " " + Quote(mp3.string()))) {
      std::fprintf(stderr, "bench_analysis: could not make %s (sox and lame needed)\n", mp3.c_str());
      std::exit(1);
    }
  }
  fs::remove(wav);
  return files;
}

struct TRun {
  double Wall = 0;
  double Cpu = 0;
  double Audio = 0;  // seconds of audio done
};

// Every file once, taken from one queue by `threads` threads that each run `job` on it.
template <typename Job>
TRun OverThreads(const std::vector<std::string>& files, int threads, Job job) {
  std::atomic<size_t> next{0};
  std::mutex audioMutex;
  double audio = 0;
  const double cpu0 = CpuSeconds(RUSAGE_SELF), wall0 = Now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < files.size();) {
        const double seconds = job(files[i]);
        std::lock_guard<std::mutex> g(audioMutex);
        audio += seconds;
      }
    });
  for (std::thread& t : pool) t.join();
  return {Now() - wall0, CpuSeconds(RUSAGE_SELF) - cpu0, audio};
}

double Analyse(const std::string& file) {
  std::atomic<bool> cancel{false};
  const TTrackAnalysis a = AnalyseTrack(file, cancel);
  if (a.Status != TAnalysisStatus::Analysed) {
    std::fprintf(stderr, "bench_analysis: %s: %s\n", file.c_str(), a.Reason.c_str());
    std::exit(1);
  }
  return a.Spectrum.Seconds;
}

double DecodeOnly(const std::string& file) {
  std::atomic<bool> cancel{false};
  int rate = 0;
  TDecodeHandlers handlers;
  handlers.Format = [&](int r, int) { rate = r; };
  const TDecodeOutcome o = DSDecodeFile(file, handlers, cancel);
  return rate > 0 ? double(o.Frames) / rate : 0;
}

// gst-launch-1.0 on each file, `processes` at a time; CPU is that of the children.
TRun GstLaunch(const std::vector<std::string>& files, int processes, double secondsPerFile) {
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN), wall0 = Now();
  size_t next = 0;
  int running = 0;
  while (next < files.size() || running > 0) {
    while (running < processes && next < files.size()) {
      const pid_t pid = fork();
      if (pid == 0) {
        const std::string location = "location=" + files[next];
        execlp("gst-launch-1.0", "gst-launch-1.0", "-q", "filesrc", location.c_str(), "!", "decodebin", "!", "fakesink",
               "sync=false", static_cast<char*>(nullptr));
        _exit(127);
      }
      ++next;
      ++running;
    }
    int status = 0;
    if (wait(&status) > 0) --running;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "bench_analysis: gst-launch-1.0 failed\n");
      std::exit(1);
    }
  }
  return {Now() - wall0, CpuSeconds(RUSAGE_CHILDREN) - cpu0, secondsPerFile * double(files.size())};
}

struct TFigures {
  std::vector<double> Speed, PerCpu;  // x real time over the wall, audio seconds per CPU second
  void Add(const TRun& r) {
    Speed.push_back(r.Audio / r.Wall);
    PerCpu.push_back(r.Audio / r.Cpu);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  const int count = argc > 1 ? std::atoi(argv[1]) : 2 * cores;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const int rounds = std::getenv("BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("BENCH_ROUNDS"))) : 5;
  const fs::path dir = std::getenv("BENCH_DIR") ? fs::path(std::getenv("BENCH_DIR"))
                                                : fs::temp_directory_path() / "bandstop-bench-analysis";
  std::vector<int> threads;
  if (const char* t = std::getenv("BENCH_THREADS")) {
    std::istringstream in(t);
    for (int n; in >> n;) threads.push_back(std::max(1, n));
  } else {
    for (int n = 1; n < cores; n *= 2) threads.push_back(n);
    threads.push_back(cores);
  }
  std::printf("analysis benchmark: %d files of %d s, 44.1 kHz stereo MP3 (192 kbit/s), %d rounds, %d cores\n", count,
              seconds, rounds, cores);
  std::printf("  (medians of the rounds; other work on the machine lowers the wall-clock figures)\n");
  const std::vector<std::string> files = MakeFiles(dir, count, seconds);
  Analyse(files.front());  // plugins loaded, plans made

  // One core: the analysis, its decoding alone, and gst-launch, one file after another.
  TFigures analysis1, decode1, launch1;
  for (int r = 0; r < rounds; ++r) {
    analysis1.Add(OverThreads(files, 1, Analyse));
    decode1.Add(OverThreads(files, 1, DecodeOnly));
    launch1.Add(GstLaunch(files, 1, seconds));
  }
  std::printf("\none at a time                 x real time (wall)   audio s per CPU s\n");
  std::printf("  analysis (decode + bands)   %10.0f           %10.0f\n", Median(analysis1.Speed), Median(analysis1.PerCpu));
  std::printf("  decoding alone (platform)   %10.0f           %10.0f\n", Median(decode1.Speed), Median(decode1.PerCpu));
  std::printf("  gst-launch-1.0 decodebin    %10.0f           %10.0f   (a process per file)\n", Median(launch1.Speed),
              Median(launch1.PerCpu));
  std::printf("  analysis per CPU second beside gst-launch's: %.2f; goal: 200x real time per core\n",
              Median(analysis1.PerCpu) / Median(launch1.PerCpu));

  std::printf("\nworkers   analysis x real time  speed-up  per worker   gst-launch x real time  speed-up\n");
  double base = 0, launchBase = 0;
  for (int n : threads) {
    TFigures a, g;
    for (int r = 0; r < rounds; ++r) {
      a.Add(OverThreads(files, n, Analyse));
      g.Add(GstLaunch(files, n, seconds));
    }
    const double speed = Median(a.Speed), launch = Median(g.Speed);
    if (base == 0) base = speed, launchBase = launch;
    std::printf("  %3d     %10.0f          %6.2f    %8.0f      %10.0f              %6.2f\n", n, speed, speed / base,
                speed / n, launch, launch / launchBase);
  }
  return 0;
}
