// Program benchmark, on the private sound server's default sink (PULSE_SERVER):
//  1. CPU time and peak RSS of the program playing a 60-second MP3 to its end, beside
//     gst-launch-1.0 playing the same file bare and with GStreamer's own band-reject filter;
//  2. start latency: from the double click to the first non-silent frame at the sink's
//     monitor (beside the bare gst-launch pipeline, measured from its process start);
//  3. slider latency: from a slider move to the first changed frame at the monitor.
// Prints figures and ratios only; it checks nothing.
//
//   bench_app            runs everything (needs sox, lame, gst-launch-1.0 and the server)
//   bench_app --play F   (internal) plays F with the real window until it ends; a file
//                        named "idle" only opens and closes the window
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "app/Unit1.h"
#include "dsp/LPIPPSLoader.h"
#include "filter/ALBandStop.h"
#include "player/ALDSAudioPlayer.h"

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

int Sh(const std::string& cmd) { return std::system(cmd.c_str()); }
std::string Q(const std::string& s) { return "'" + s + "'"; }

// Runs a program to its end (or until killAfterMs) and returns its CPU seconds and peak RSS.
struct TChildUsage {
  double cpu = 0;
  long maxRssKiB = 0;
  int status = -1;
};
TChildUsage RunChild(const std::vector<std::string>& argv) {
  TChildUsage u;
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  u.cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  u.maxRssKiB = ru.ru_maxrss;
  u.status = status;
  return u;
}

std::string DefaultMonitor() {
  FILE* p = popen("pactl get-default-sink 2>/dev/null", "r");
  char buf[256] = {0};
  if (p) {
    if (!fgets(buf, sizeof buf, p)) buf[0] = 0;
    pclose(p);
  }
  std::string s(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s.empty() ? "" : s + ".monitor";
}

// Captures the monitor and keeps, per 5 ms piece, its arrival time and peak (0..1).
class TMonitorProbe {
 public:
  explicit TMonitorProbe(const std::string& monitor) {
    const std::string desc = "pulsesrc device=" + monitor +
                             " buffer-time=20000 latency-time=5000 ! audio/x-raw,format=S16LE,channels=2,rate=44100 ! "
                             "appsink name=sink emit-signals=true sync=false";
    GError* err = nullptr;
    FPipe = gst_parse_launch(desc.c_str(), &err);
    if (err) {
      std::fprintf(stderr, "probe: %s\n", err->message);
      g_error_free(err);
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(FPipe), "sink");
    g_signal_connect(sink, "new-sample", G_CALLBACK(&TMonitorProbe::OnSample), this);
    gst_object_unref(sink);
    gst_element_set_state(FPipe, GST_STATE_PLAYING);
  }
  ~TMonitorProbe() {
    gst_element_set_state(FPipe, GST_STATE_NULL);
    gst_object_unref(FPipe);
  }
  // The arrival time of the first piece after `after` whose peak passes the test, or nullopt.
  template <typename P>
  std::optional<TClock::time_point> First(TClock::time_point after, P pass) {
    std::lock_guard<std::mutex> g(FMutex);
    for (const auto& [t, peak] : FPieces)
      if (t > after && pass(peak)) return t;
    return std::nullopt;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(FMutex);
    FPieces.clear();
  }

 private:
  static GstFlowReturn OnSample(GstElement* sink, gpointer self) {
    auto* me = static_cast<TMonitorProbe*>(self);
    const auto now = TClock::now();
    GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!s) return GST_FLOW_OK;
    GstBuffer* b = gst_sample_get_buffer(s);
    GstMapInfo m;
    if (gst_buffer_map(b, &m, GST_MAP_READ)) {
      const auto* x = reinterpret_cast<const int16_t*>(m.data);
      const size_t frames = m.size / 4, piece = 220;
      std::lock_guard<std::mutex> g(me->FMutex);
      for (size_t i = 0; i < frames; i += piece) {
        int peak = 0;
        for (size_t k = i * 2; k < std::min(frames, i + piece) * 2; ++k) peak = std::max(peak, std::abs(int(x[k])));
        // The piece ended this long before the buffer arrived.
        const auto ago = std::chrono::microseconds(int64_t((frames - std::min(frames, i + piece)) * 1e6 / 44100));
        me->FPieces.emplace_back(now - ago, peak / 32768.0);
      }
      gst_buffer_unmap(b, &m);
    }
    gst_sample_unref(s);
    return GST_FLOW_OK;
  }
  GstElement* FPipe = nullptr;
  std::mutex FMutex;
  std::vector<std::pair<TClock::time_point, double>> FPieces;
};

void Pump(QApplication& app, int ms) {
  const auto end = TClock::now() + std::chrono::milliseconds(ms);
  while (TClock::now() < end) {
    app.processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

double Ms(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Select(TForm1& form, const std::string& name) {
  for (int i = 0; i < form.FileListBox1->count(); ++i)
    if (form.FileListBox1->item(i)->text().toStdString() == name) form.FileListBox1->SetItemIndex(i);
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The child: the real window plays one file to its end.
int PlayMode(int argc, char** argv, const std::string& file) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  LoadSignalPrimitives();
  gst_init(&argc, &argv);
  QApplication app(argc, argv);
  fs::current_path(fs::path(file).parent_path());
  TForm1 form;
  form.show();
  Select(form, fs::path(file).filename().string());
  if (file.size() > 4 && file.substr(file.size() - 4) == "idle") return 0;  // start-up and close only
  form.FileListBox1DblClick(form.FileListBox1);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!form.player1->Playing()) app.quit();
  });
  poll.start(50);
  app.exec();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--play") return PlayMode(argc, argv, argv[2]);
  if (!std::getenv("PULSE_SERVER")) {
    std::fprintf(stderr, "bench_app: PULSE_SERVER is not set (bench/app-bench starts a private server)\n");
    return 1;
  }
  const fs::path dir = fs::temp_directory_path() / ("bandstop-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string music = (dir / "music60.mp3").string();
  const std::string tone = (dir / "tone2500.mp3").string();
  // 60 s of steady tones across the band plus a little noise; 30 s of a 2500 Hz tone.
  if (Sh("sox -n -q -r 44100 -c 2 -b 16 " + Q((dir / "m.wav").string()) +
         " synth 60 sine 500 sine 1000 sine 2500 sine 10000 pinknoise remix - - vol 0.5 && lame --quiet -b 192 " +
         Q((dir / "m.wav").string()) + " " + Q(music)) != 0 ||
      Sh("sox -n -q -r 44100 -c 2 -b 16 " + Q((dir / "t.wav").string()) + " synth 30 sine 2500 vol 0.3 && lame --quiet -b 192 " +
         Q((dir / "t.wav").string()) + " " + Q(tone)) != 0) {
    std::fprintf(stderr, "bench_app: sox or lame failed\n");
    return 1;
  }
  fs::remove(dir / "m.wav");
  fs::remove(dir / "t.wav");

  // ---- 1. CPU time and peak RSS over a 60 s file ----
  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::string src = "filesrc location=" + music + " ! decodebin ! ";
  auto split = [](const std::string& s) {
    std::vector<std::string> v{"gst-launch-1.0", "-q"};
    size_t i = 0;
    while (i < s.size()) {
      size_t j = s.find(' ', i);
      if (j == std::string::npos) j = s.size();
      if (j > i) v.push_back(s.substr(i, j - i));
      i = j + 1;
    }
    return v;
  };
  std::printf("1. playing a 60 s MP3 to its end (CPU time in seconds, %% of one core over 60 s, peak RSS)\n");
  const TChildUsage bare = RunChild(split(src + "audioconvert ! audioresample ! pulsesink"));
  const TChildUsage wsinc = RunChild(split(src + "audioconvert ! audio/x-raw,format=F64LE ! audiowsincband mode=band-reject "
                                                 "lower-frequency=1500 upper-frequency=3500 length=41 low-latency=true ! "
                                                 "audioconvert ! audioresample ! pulsesink"));
  const TChildUsage prog = RunChild({self, "--play", music});
  const TChildUsage idle = RunChild({self, "--play", (dir / "idle").string()});
  auto line = [](const char* name, const TChildUsage& u) {
    std::printf("   %-34s cpu %6.2f s  %5.2f %%  peak RSS %6.1f MiB%s\n", name, u.cpu, u.cpu / 60 * 100,
                u.maxRssKiB / 1024.0, u.status == 0 ? "" : "  (exit status not 0)");
  };
  line("gst-launch bare", bare);
  line("gst-launch + audiowsincband", wsinc);
  line("bandstop-player window + chain", prog);
  line("  of which start-up and close", idle);
  std::printf("   ratio program / filtered pipeline: cpu %.2f (goal <= 1), RSS %.2f\n",
              wsinc.cpu > 0 ? prog.cpu / wsinc.cpu : 0.0,
              wsinc.maxRssKiB > 0 ? double(prog.maxRssKiB) / wsinc.maxRssKiB : 0.0);

  // ---- 2. and 3. latencies, in this process ----
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  LoadSignalPrimitives();
  gst_init(&argc, &argv);
  QApplication app(argc, argv);
  const std::string monitor = DefaultMonitor();
  if (monitor.empty()) {
    std::fprintf(stderr, "bench_app: no default sink\n");
    return 1;
  }
  TMonitorProbe probe(monitor);
  Pump(app, 300);
  const auto loud = [](double p) { return p > 0.01; };

  std::printf("2. start latency: double click -> first non-silent frame at the monitor (ms)\n");
  std::vector<double> bareStarts;
  for (int i = 0; i < 5; ++i) {
    probe.Clear();
    const auto t0 = TClock::now();
    pid_t pid = fork();
    if (pid == 0) {
      auto a = split(src + "audioconvert ! audioresample ! pulsesink");
      std::vector<char*> c;
      for (auto& s : a) c.push_back(s.data());
      c.push_back(nullptr);
      execvp(c[0], c.data());
      _exit(127);
    }
    std::optional<TClock::time_point> t;
    for (int k = 0; k < 300 && !t; ++k) {
      Pump(app, 10);
      t = probe.First(t0, loud);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (t) bareStarts.push_back(Ms(*t - t0));
    Pump(app, 500);
  }
  std::vector<double> starts;
  {
    fs::current_path(dir);
    TForm1 form;
    form.show();
    for (int i = 0; i < 5; ++i) {
      Select(form, "music60.mp3");
      probe.Clear();
      const auto t0 = TClock::now();
      form.FileListBox1DblClick(form.FileListBox1);
      std::optional<TClock::time_point> t;
      for (int k = 0; k < 300 && !t; ++k) {
        Pump(app, 10);
        t = probe.First(t0, loud);
      }
      if (t) starts.push_back(Ms(*t - t0));
      form.player1->Stop();
      Pump(app, 700);
    }
    auto list = [](const std::vector<double>& v) {
      std::string s;
      for (double x : v) s += std::to_string(int(x + 0.5)) + " ";
      return s;
    };
    std::printf("   gst-launch bare (from process start): median %.0f  [%s]\n", Median(bareStarts), list(bareStarts).c_str());
    std::printf("   bandstop-player: median %.0f  [%s] (goal <= 400; 300 of it is the prefill)\n", Median(starts),
                list(starts).c_str());

    // ---- 3. slider latency on a 2500 Hz tone: the band moves off it and back onto it ----
    std::printf("3. slider latency: slider move -> first changed frame at the monitor (ms)\n");
    Select(form, "tone2500.mp3");
    form.FileListBox1DblClick(form.FileListBox1);
    form.TrackBar1->SetPosition(12000);  // band 2000..12000: the tone stays stopped
    Pump(app, 2000);
    std::vector<double> opens, closes;
    for (int i = 0; i < 5; ++i) {
      probe.Clear();
      auto t0 = TClock::now();
      form.TrackBar2->SetPosition(8000);  // band 8000..12000: the tone passes
      std::optional<TClock::time_point> t;
      for (int k = 0; k < 200 && !t; ++k) {
        Pump(app, 5);
        t = probe.First(t0, [](double p) { return p > 0.2; });
      }
      if (t) opens.push_back(Ms(*t - t0));
      Pump(app, 600);
      probe.Clear();
      t0 = TClock::now();
      form.TrackBar2->SetPosition(2000);  // back to 2000..12000: stopped again
      t.reset();
      for (int k = 0; k < 200 && !t; ++k) {
        Pump(app, 5);
        t = probe.First(t0, [](double p) { return p < 0.12; });
      }
      if (t) closes.push_back(Ms(*t - t0));
      Pump(app, 600);
    }
    std::printf("   band off the tone: median %.0f  [%s]\n", Median(opens), list(opens).c_str());
    std::printf("   band onto the tone: median %.0f  [%s]\n", Median(closes), list(closes).c_str());
    form.player1->Stop();
  }
  fs::current_path("/");
  fs::remove_all(dir);
  return 0;
}
