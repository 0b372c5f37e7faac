// Program benchmark, on the private sound server's default sink (PULSE_SERVER):
//  1. the program playing a 60-second MP3 to its end beside the players people use on the
//     same file and server: gst-launch-1.0 bare and with GStreamer's band-reject filter,
//     Audacious with its equaliser (headless) and mpv with an FFT band-stop (a peer that is
//     not installed is skipped). For each: CPU of the player process and of the sound
//     server, wake-ups (voluntary and involuntary context switches of every thread, per
//     second of audio) and peak RSS, the least of several rounds, and the program's ratios
//     to each; the program once more with its response view open, and its main thread (CPU
//     per minute of music, wake-ups, the view's paints) with the view open beside closed;
//     the program once more with the deep notch on (its own CPU per minute). Then idle
//     wake-ups (window open, nothing playing) beside the toolkit's own plain window, and
//     peak RSS at start-up taken apart into the toolkit's and GStreamer's share, and the
//     resident memory of the idle window and of the playing program by what holds it (from
//     /proc/<pid>/smaps);
//  2. start latency: from the double click to the first non-silent frame at the sink's
//     monitor (beside the bare gst-launch pipeline, measured from its process start);
//  3. slider latency: from a slider move to the first changed frame at the monitor.
// Prints figures and ratios only; it checks nothing.
//
//   bench_app                   runs everything (needs sox, lame, gst-launch-1.0 and the
//                               server; BENCH_SERVER_PID names the server for its CPU time)
//   BENCH_SECONDS=N             length of the music file (default 60)
//   BENCH_ROUNDS=N              rounds of section 1 (default 3)
//   BENCH_ONLY_FIGURES=1        section 1 only
//   BENCH_PEERS=0               the program alone, without the peers
//   bench_app --play F S        (internal) plays F, S seconds long, with the real window to
//                               its end
//   bench_app --play-view F S P (internal) the same with the response view open; its paints
//                               while the file played go to the file P
//   bench_app --idle S          (internal) the window open for S seconds, nothing playing
//   bench_app --toolkit S       (internal) a plain widget of the toolkit for S seconds
//   bench_app --startup W       (internal) start-up only: none, gst or qt
#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ResponseView.h"
#include "app/Unit1.h"
#include "dsp/LPIPPSLoader.h"
#include "filter/ALBandStop.h"
#include "player/ALDSAudioPlayer.h"

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

int Sh(const std::string& cmd) { return std::system(cmd.c_str()); }
std::string Q(const std::string& s) { return "'" + s + "'"; }

// ---- measuring a child process ----

// Context switches of one thread, read from /proc/<pid>/task/<tid>/status.
// Context switches of one thread (and its CPU seconds, from /proc/<pid>/task/<tid>/stat).
struct TSwitches {
  long Voluntary = 0;
  long Involuntary = 0;
  double Cpu = 0;
  long Total() const { return Voluntary + Involuntary; }
};
TSwitches operator-(const TSwitches& a, const TSwitches& b) {
  return {a.Voluntary - b.Voluntary, a.Involuntary - b.Involuntary, a.Cpu - b.Cpu};
}
TSwitches operator+(const TSwitches& a, const TSwitches& b) {
  return {a.Voluntary + b.Voluntary, a.Involuntary + b.Involuntary, a.Cpu + b.Cpu};
}
double StatCpu(const std::string& statPath);

std::string ReadFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return {};
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

long StatusField(const std::string& status, const char* key) {
  const size_t at = status.find(key);
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + std::strlen(key));
}

// Every thread of a live process, by thread id: its name and its switches so
// far. Threads that ended keep the last figures seen, so the sum covers the
// whole run up to the last poll.
class TThreadSwitches {
 public:
  void Poll(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string status = ReadFile(e.path().string() + "/status");
      if (status.empty()) continue;
      const long v = StatusField(status, "voluntary_ctxt_switches:");
      const long nv = StatusField(status, "nonvoluntary_ctxt_switches:");
      if (v < 0 || nv < 0) continue;
      auto& t = FThreads[std::atol(e.path().filename().c_str())];
      // GStreamer renames a streaming thread as its task moves on: the latest name counts.
      std::string name = ReadFile(e.path().string() + "/comm");
      while (!name.empty() && name.back() == '\n') name.pop_back();
      if (!name.empty()) t.Name = name;
      t.Now = {v, nv, std::max(0.0, StatCpu(e.path().string() + "/stat"))};
    }
  }
  TSwitches Sum() const {
    TSwitches s;
    for (const auto& [tid, t] : FThreads) s = s + t.Now;
    return s;
  }
  // One thread's figures so far (zero before it was seen).
  TSwitches Of(long tid) const {
    auto it = FThreads.find(tid);
    return it == FThreads.end() ? TSwitches{} : it->second.Now;
  }
  // Switches per thread name (threads of one name added up), since `base` when
  // given.
  std::map<std::string, TSwitches> ByName(const TThreadSwitches* base = nullptr) const {
    std::map<std::string, TSwitches> m;
    for (const auto& [tid, t] : FThreads) {
      TSwitches d = t.Now;
      if (base) {
        auto it = base->FThreads.find(tid);
        if (it != base->FThreads.end()) d = d - it->second.Now;
      }
      auto& x = m[t.Name];
      x = x + d;
    }
    return m;
  }

 private:
  struct TThread {
    std::string Name;
    TSwitches Now;
  };
  std::map<long, TThread> FThreads;
};

// CPU seconds (user + system) of a process so far, from /proc/<pid>/stat; -1
// when unreadable.
double StatCpu(const std::string& statPath) {
  const std::string stat = ReadFile(statPath);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> f;
  size_t i = close + 2;
  while (i < stat.size()) {
    size_t j = stat.find(' ', i);
    if (j == std::string::npos) j = stat.size();
    f.push_back(stat.substr(i, j - i));
    i = j + 1;
  }
  // Fields from the state on: utime and stime are fields 14 and 15 of the line.
  if (f.size() < 13) return -1;
  return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}
double ProcessCpu(pid_t pid) { return pid > 0 ? StatCpu("/proc/" + std::to_string(pid) + "/stat") : -1; }

// Resident memory of a live process by what holds it, in KiB, from /proc/<pid>/smaps: the
// shared libraries by whom they serve, the program's own file, the heap, the malloc arenas
// of other threads, thread stacks, shared memory and the rest of the anonymous memory.
using TResident = std::map<std::string, long>;

const char* LibraryGroup(const std::string& path) {
  const std::string file = path.substr(path.rfind('/') + 1);
  auto starts = [&](std::initializer_list<const char*> prefixes) {
    for (const char* p : prefixes)
      if (file.rfind(p, 0) == 0) return true;
    return false;
  };
  if (path.find("/qt6/plugins/") != std::string::npos || path.find("/fonts/") != std::string::npos ||
      path.find("fontconfig") != std::string::npos ||
      starts({"libQt6", "libicu", "libharfbuzz", "libfreetype", "libfontconfig", "libGL", "libEGL", "libOpenGL",
              "libxkbcommon", "libpcre2-16", "libdouble-conversion", "libmd4c", "libb2", "libgomp", "libgraphite2",
              "libpng", "libjpeg", "libbrotli", "libX", "libxcb"}))
    return "toolkit (Qt, fonts, GL, X libraries)";
  if (path.find("/gstreamer-1.0/") != std::string::npos || starts({"libgst", "liborc"}))
    return "GStreamer (core, base libraries, plugins)";
  if (path.find("/pulseaudio/") != std::string::npos || path.find("/spa-0.2/") != std::string::npos ||
      starts({"libpulse", "libpipewire", "libspa", "libasound", "libsndfile", "libFLAC", "libvorbis", "libopus",
              "libogg", "libmp3lame", "libasyncns", "libmpg123"}))
    return "sound server, device and codec clients";
  if (starts({"libglib", "libgobject", "libgio", "libgmodule", "libmount", "libblkid", "libselinux", "libffi"}))
    return "GLib and GIO";
  if (starts({"libc.so", "libm.so", "libstdc++", "libgcc_s", "ld-linux"})) return "C and C++ runtime";
  return "other libraries";
}

TResident ReadResident(pid_t pid) {
  TResident r;
  const std::string smaps = ReadFile("/proc/" + std::to_string(pid) + "/smaps");
  // The process may have ended since it was last looked at: then there is nothing to read.
  std::error_code gone;
  const std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", gone).string();
  if (gone) return r;
  std::string kind;
  unsigned long lastEnd = 0;
  bool lastGuard = false;  // the mapping before was an inaccessible anonymous one
  size_t i = 0;
  while (i < smaps.size()) {
    size_t j = smaps.find('\n', i);
    if (j == std::string::npos) j = smaps.size();
    const std::string line = smaps.substr(i, j - i);
    i = j + 1;
    unsigned long lo = 0, hi = 0;
    char perms[8] = {0};
    int pathAt = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %*s %n", &lo, &hi, perms, &pathAt) >= 3 && pathAt > 0 &&
        line.find(':') > line.find(' ')) {
      // A mapping's header: "lo-hi perms offset dev inode [path]".
      std::string path = line.substr(pathAt);
      while (!path.empty() && path.back() == ' ') path.pop_back();
      const bool anon = path.empty();
      if (path == "[heap]")
        kind = "heap (main arena)";
      else if (path.rfind("[stack", 0) == 0)
        kind = "thread stacks";
      else if (!path.empty() && path[0] == '[')
        kind = "other anonymous";
      else if (path == exe)
        kind = "the program's own file";
      else if (path.find("/memfd:") == 0 || path.find("/dev/shm/") == 0)
        kind = "shared memory (sound server)";
      else if (path.find(".so") != std::string::npos || path.find("/fonts/") != std::string::npos ||
               path.find("fontconfig") != std::string::npos)
        kind = LibraryGroup(path);
      else if (anon && lo % (64ul << 20) == 0)
        kind = "malloc arenas of other threads";
      else if (anon && lastGuard && lo == lastEnd)
        kind = "thread stacks";  // a stack lies just above its guard page
      else if (anon)
        kind = "other anonymous";
      else
        kind = "other files (locale, registry, ...)";
      lastGuard = anon && std::string(perms).rfind("---", 0) == 0;
      lastEnd = hi;
    } else if (line.rfind("Rss:", 0) == 0 && !kind.empty()) {
      r[kind] += std::atol(line.c_str() + 4);
    }
  }
  return r;
}

// One run of a child: its CPU, the sound server's CPU over the same time, its
// peak RSS and its threads' context switches (all of the run, and inside an
// optional window of it).
struct TRun {
  double Cpu = 0;
  double ServerCpu = 0;
  long MaxRssKiB = 0;
  TSwitches Switches;        // every thread, whole run (from /proc)
  TSwitches RusageSwitches;  // the kernel's own sum over all threads, for comparison
  TSwitches WindowSwitches;  // between WindowFrom and WindowTo seconds after the start
  double WindowSeconds = 0;
  std::map<std::string, TSwitches> WindowByThread;
  TSwitches WindowMain;  // the main thread (the one whose id is the process's) in the window
  std::map<std::string, TSwitches> ByThread;
  TResident Resident;  // at ResidentAt seconds after the start (empty: not taken)
  double Wall = 0;
  int Status = -1;
};

struct TRunPlan {
  std::vector<std::string> Argv;
  std::vector<std::pair<std::string, std::string>> Env;
  double WindowFrom = -1,
         WindowTo = -1;  // seconds after the start; -1: no window
  double ResidentAt = -1;  // when to take the resident memory apart; -1: never
};

TRun RunChild(const TRunPlan& plan, pid_t serverPid) {
  TRun r;
  const double server0 = ProcessCpu(serverPid);
  const auto t0 = TClock::now();
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : plan.Env) setenv(k.c_str(), v.c_str(), 1);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      if (!std::getenv("BENCH_VERBOSE")) dup2(null, 2);
    }
    std::vector<char*> a;
    for (const auto& s : plan.Argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  TThreadSwitches threads, atFrom;
  bool haveFrom = false, haveTo = false;
  int status = 0;
  rusage ru{};
  for (;;) {
    threads.Poll(pid);
    const double t = std::chrono::duration<double>(TClock::now() - t0).count();
    if (plan.WindowFrom >= 0 && !haveFrom && t >= plan.WindowFrom) {
      atFrom = threads;
      haveFrom = true;
    }
    if (haveFrom && !haveTo && t >= plan.WindowTo) {
      r.WindowSwitches = threads.Sum() - atFrom.Sum();
      r.WindowByThread = threads.ByName(&atFrom);
      r.WindowMain = threads.Of(pid) - atFrom.Of(pid);
      r.WindowSeconds = t - plan.WindowFrom;
      haveTo = true;
    }
    // Reading the memory map holds the process's map lock, which a page fault of the process
    // may wait for: a wake-up of its own, so it is never read inside the window.
    if (plan.ResidentAt >= 0 && r.Resident.empty() && t >= plan.ResidentAt && (!haveFrom || haveTo))
      r.Resident = ReadResident(pid);
    const pid_t done = wait4(pid, &status, WNOHANG, &ru);
    if (done == pid || done < 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double server1 = ProcessCpu(serverPid);
  r.Wall = std::chrono::duration<double>(TClock::now() - t0).count();
  r.Cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  r.ServerCpu = server0 >= 0 && server1 >= 0 ? server1 - server0 : -1;
  r.MaxRssKiB = ru.ru_maxrss;
  r.Switches = threads.Sum();
  r.ByThread = threads.ByName();
  r.RusageSwitches = {ru.ru_nvcsw, ru.ru_nivcsw};
  r.Status = status;
  return r;
}

// The least of each figure over several rounds (the quietest round of each).
TRun Least(const std::vector<TRun>& runs) {
  TRun m = runs.front();
  for (const TRun& r : runs) {
    m.Cpu = std::min(m.Cpu, r.Cpu);
    m.ServerCpu = std::min(m.ServerCpu, r.ServerCpu);
    if (r.MaxRssKiB < m.MaxRssKiB || m.Resident.empty()) {
      if (!r.Resident.empty()) m.Resident = r.Resident;
    }
    m.MaxRssKiB = std::min(m.MaxRssKiB, r.MaxRssKiB);
    if (r.Switches.Total() < m.Switches.Total()) {
      m.Switches = r.Switches;
      m.RusageSwitches = r.RusageSwitches;
      m.ByThread = r.ByThread;
    }
    if (r.WindowSwitches.Total() < m.WindowSwitches.Total()) {
      m.WindowSwitches = r.WindowSwitches;
      m.WindowByThread = r.WindowByThread;
      m.WindowMain = r.WindowMain;
      m.WindowSeconds = r.WindowSeconds;
    }
    if (r.Status != 0) m.Status = r.Status;
  }
  return m;
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p(path);
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find(':', i);
    if (j == std::string::npos) j = p.size();
    const fs::path candidate = fs::path(p.substr(i, j - i)) / program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    i = j + 1;
  }
  return false;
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

// Captures the monitor and keeps, per 5 ms piece, its arrival time and peak
// (0..1).
class TMonitorProbe {
 public:
  explicit TMonitorProbe(const std::string& monitor) {
    const std::string desc = "pulsesrc device=" + monitor +
                             " buffer-time=20000 latency-time=5000 ! "
                             "audio/x-raw,format=S16LE,channels=2,rate=44100 ! "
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
  // The arrival time of the first piece after `after` whose peak passes the
  // test, or nullopt.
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

// Counts the paints a widget gets while told to.
class TPaintCounter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (Counting && e->type() == QEvent::Paint) ++Paints;
    return QObject::eventFilter(watched, e);
  }
  bool Counting = false;
  long Paints = 0;
};

// The children. The real window plays one file to its end: the bench knows how
// long the file lasts and looks only after that, so that the looking adds no
// wake-ups of its own.
// With `linger`, the window stays open that many seconds after the file ended. With
// `paintsFile`, the response view is open while the file plays, and the paints it got in
// that time and the seconds it played are written to that file.
int PlayMode(int argc, char** argv, const std::string& file, double seconds, double linger,
             const std::string& paintsFile = {}) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  LoadSignalPrimitives();
  gst_init(&argc, &argv);
  QApplication app(argc, argv);
  fs::current_path(fs::path(file).parent_path());
  TForm1 form;
  form.show();
  TPaintCounter paints;
  if (!paintsFile.empty()) {
    form.ViewMenu()->ShowResponse();
    form.ViewMenu()->View()->installEventFilter(&paints);
  }
  // BENCH_DEEP_NOTCH=1: the deep notch on, as its menu entry sets it.
  if (std::getenv("BENCH_DEEP_NOTCH") && form.band1) form.band1->SetDeepNotch(true);
  Select(form, fs::path(file).filename().string());
  form.FileListBox1DblClick(form.FileListBox1);
  const auto started = TClock::now();
  paints.Counting = true;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (form.player1->Playing()) {
      poll.start(100);
      return;
    }
    if (paints.Counting && !paintsFile.empty()) {
      paints.Counting = false;
      if (FILE* f = std::fopen(paintsFile.c_str(), "w")) {
        std::fprintf(f, "%ld %.3f\n", paints.Paints, std::chrono::duration<double>(TClock::now() - started).count());
        std::fclose(f);
      }
    }
    if (linger > 0)
      QTimer::singleShot(static_cast<int>(linger * 1000), &app, &QApplication::quit);
    else
      app.quit();
  });
  poll.setSingleShot(true);
  poll.start(static_cast<int>(seconds * 1000));
  app.exec();
  return 0;
}

// The window open and nothing playing, for `seconds`; with `toolkitOnly`, a
// plain widget of the toolkit instead (what the toolkit costs by itself). 0
// seconds: start-up and close.
int IdleMode(int argc, char** argv, double seconds, bool toolkitOnly) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!toolkitOnly) {
    LoadSignalPrimitives();
    gst_init(&argc, &argv);
  }
  QApplication app(argc, argv);
  std::unique_ptr<QWidget> window;
  if (toolkitOnly)
    window = std::make_unique<QWidget>();
  else
    window = std::make_unique<TForm1>();
  window->show();
  QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QApplication::quit);
  app.exec();
  return 0;
}

// Start-up cost alone: nothing, or the media framework initialised, or the
// toolkit with one widget.
int StartupMode(int argc, char** argv, const std::string& what) {
  if (what == "gst") {
    gst_init(&argc, &argv);
    // The registry, and what a first pipeline loads (the core elements and the base
    // libraries).
    GstElement* probe = gst_parse_launch("audiotestsrc num-buffers=1 ! fakesink", nullptr);
    if (probe) gst_object_unref(probe);
  } else if (what == "qt") {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QWidget w;
    w.show();
    app.processEvents();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--play-view")
    return PlayMode(argc, argv, argv[2], std::atof(argv[3]), 0, argv[4]);
  if (argc >= 3 && std::string(argv[1]) == "--play")
    return PlayMode(argc, argv, argv[2], argc > 3 ? std::atof(argv[3]) : 0, argc > 4 ? std::atof(argv[4]) : 0);
  if (argc == 3 && std::string(argv[1]) == "--idle") return IdleMode(argc, argv, std::atof(argv[2]), false);
  if (argc == 3 && std::string(argv[1]) == "--toolkit") return IdleMode(argc, argv, std::atof(argv[2]), true);
  if (argc == 3 && std::string(argv[1]) == "--startup") return StartupMode(argc, argv, argv[2]);
  if (!std::getenv("PULSE_SERVER")) {
    std::fprintf(stderr,
                 "bench_app: PULSE_SERVER is not set (bench/app-bench "
                 "starts a private server)\n");
    return 1;
  }
  // BENCH_SECONDS sets the length of the music file, BENCH_ROUNDS the rounds of
  // section 1.
  const double seconds = std::getenv("BENCH_SECONDS") ? std::max(5.0, std::atof(std::getenv("BENCH_SECONDS"))) : 60.0;
  const int rounds = std::getenv("BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("BENCH_ROUNDS"))) : 3;
  const double idleSeconds = 10;
  const fs::path dir = fs::temp_directory_path() / ("bandstop-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string music = (dir / "music.mp3").string();
  const std::string tone = (dir / "tone2500.mp3").string();
  // A minute (BENCH_SECONDS) of steady tones across the band plus a little
  // noise; 30 s of a 2500 Hz tone.
  if (Sh("sox -n -q -r 44100 -c 2 -b 16 " + Q((dir / "m.wav").string()) + " synth " + std::to_string(int(seconds)) +
         " sine 500 sine 1000 sine 2500 sine 10000 pinknoise remix - - vol 0.5 "
         "&& lame --quiet -b 192 " +
         Q((dir / "m.wav").string()) + " " + Q(music)) != 0 ||
      Sh("sox -n -q -r 44100 -c 2 -b 16 " + Q((dir / "t.wav").string()) +
         " synth 30 sine 2500 vol 0.3 && lame --quiet -b 192 " + Q((dir / "t.wav").string()) + " " + Q(tone)) != 0) {
    std::fprintf(stderr, "bench_app: sox or lame failed\n");
    return 1;
  }
  const std::string shortFile = (dir / "short.mp3").string();
  if (Sh("sox -n -q -r 44100 -c 2 -b 16 " + Q((dir / "s.wav").string()) +
         " synth 3 sine 1000 vol 0.3 && lame --quiet -b 192 " + Q((dir / "s.wav").string()) + " " + Q(shortFile)) !=
      0) {
    std::fprintf(stderr, "bench_app: sox or lame failed\n");
    return 1;
  }
  fs::remove(dir / "s.wav");
  fs::remove(dir / "m.wav");
  fs::remove(dir / "t.wav");

  // ---- 1. CPU, wake-ups and peak RSS over one file, beside the players people
  // use ----
  const std::string self = fs::canonical("/proc/self/exe").string();
  const pid_t server = std::getenv("BENCH_SERVER_PID") ? std::atoi(std::getenv("BENCH_SERVER_PID")) : 0;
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
  // Audacious reads its equaliser from a configuration of its own, here a
  // private one: three bands around the stop band cut by 20 dB, the rest flat.
  const fs::path audHome = dir / "audacious-home";
  fs::create_directories(audHome / "config" / "audacious");
  {
    FILE* f = std::fopen((audHome / "config" / "audacious" / "config").c_str(), "w");
    if (f) {
      std::fputs(
          "[audacious]\nequalizer_active=TRUE\nequalizer_bands=0,0,0,0,"
          "0,-20,-20,-20,0,0\n"
          "output_plugin=pulse_audio\n",
          f);
      std::fclose(f);
    }
  }
  const std::vector<std::pair<std::string, std::string>> audEnv{{"HOME", audHome.string()},
                                                                {"XDG_CONFIG_HOME", (audHome / "config").string()},
                                                                {"XDG_DATA_HOME", (audHome / "data").string()},
                                                                {"XDG_CACHE_HOME", (audHome / "cache").string()}};

  struct TSubject {
    std::string Name;
    std::string Program;  // must be on PATH (empty: this benchmark itself)
    TRunPlan Plan;
    std::vector<TRun> Runs;
    bool Skipped = false;
  };
  std::vector<TSubject> subjects;
  auto add = [&](std::string name, std::string program, TRunPlan plan) {
    TSubject s;
    s.Name = std::move(name);
    s.Program = std::move(program);
    s.Plan = std::move(plan);
    subjects.push_back(std::move(s));
  };
  add("gst-launch decodebin ! pulsesink", "gst-launch-1.0",
      {split(src + "audioconvert ! audioresample ! pulsesink"), {}});
  add("gst-launch + audiowsincband (41 taps)", "gst-launch-1.0",
      {split(src + "audioconvert ! audio/x-raw,format=F64LE ! audiowsincband "
                   "mode=band-reject "
                   "lower-frequency=1500 upper-frequency=3500 length=41 "
                   "low-latency=true ! "
                   "audioconvert ! audioresample ! pulsesink"),
       {}});
  add("Audacious + equaliser (headless)", "audacious", {{"audacious", "-H", "-q", music}, audEnv});
  add("mpv + firequalizer band-stop", "mpv",
      {{"mpv", "--no-config", "--really-quiet", "--no-video", "--ao=pulse",
        "--af=lavfi=[firequalizer=gain_entry=entry(0\\,0)\\;entry(1400\\,0)\\;"
        "entry(1500\\,-60)\\;"
        "entry(3500\\,-60)\\;entry(3600\\,0)]",
        music},
       {}});
  // The main thread is looked at over a stretch of the playing, away from the start and
  // from the memory reading halfway through.
  const double mainFrom = std::min(4.0, seconds / 5), mainTo = seconds / 2 - 0.5;
  add("bandstop-player window + chain", "",
      {{self, "--play", music, std::to_string(seconds)}, {}, mainFrom, mainTo, seconds / 2});
  const size_t programIndex = subjects.size() - 1;
  const std::string paintsFile = (dir / "paints").string();
  add("bandstop-player + response view open", "",
      {{self, "--play-view", music, std::to_string(seconds), paintsFile}, {}, mainFrom, mainTo});
  const size_t viewIndex = subjects.size() - 1;
  std::vector<double> viewPaints;  // the view's paints per second, one a round
  // The same with the deep notch on the start-up band: private settings, so that the band is
  // the start-up one and the switch is not kept for the user.
  const fs::path deepHome = dir / "deep-home";
  add("bandstop-player, deep notch", "",
      {{self, "--play", music, std::to_string(seconds)},
       {{"BENCH_DEEP_NOTCH", "1"},
        {"XDG_CONFIG_HOME", (deepHome / "config").string()},
        {"XDG_DATA_HOME", (deepHome / "data").string()},
        {"XDG_CACHE_HOME", (deepHome / "cache").string()}}});
  const size_t deepIndex = subjects.size() - 1;

  std::printf(
      "1. playing a %.0f s MP3 to its end on the private server, least "
      "of %d rounds\n",
      seconds, rounds);
  if (server <= 0) std::printf("   (BENCH_SERVER_PID is not set: the sound server's CPU is not measured)\n");
  const bool peers = !std::getenv("BENCH_PEERS") || std::string(std::getenv("BENCH_PEERS")) != "0";
  for (auto& s : subjects)
    if (!peers && !s.Program.empty()) {
      s.Skipped = true;
    } else if (!s.Program.empty() && !OnPath(s.Program)) {
      s.Skipped = true;
      std::printf("   %s: skipped, %s is not installed (Debian: %s)\n", s.Name.c_str(), s.Program.c_str(),
                  s.Program == "audacious" ? "audacious audacious-plugins" : s.Program.c_str());
    }
  // Rounds go through every subject in turn, so that a busy moment of the
  // machine does not fall on one of them alone.
  for (int round = 0; round < rounds; ++round)
    for (auto& s : subjects)
      if (!s.Skipped) {
        fs::remove(paintsFile);
        s.Runs.push_back(RunChild(s.Plan, server));
        long paints = 0;
        double played = 0;
        if (&s == &subjects[viewIndex])
          if (FILE* f = std::fopen(paintsFile.c_str(), "r")) {
            if (std::fscanf(f, "%ld %lf", &paints, &played) == 2 && played > 0) viewPaints.push_back(paints / played);
            std::fclose(f);
          }
      }

  std::printf("   %-40s %8s %8s %8s %10s %10s %9s\n", "", "cpu s", "server s", "sum s", "wake-ups/s", "(invol.)",
              "RSS MiB");
  std::vector<TRun> least(subjects.size());
  for (size_t i = 0; i < subjects.size(); ++i) {
    if (subjects[i].Skipped) continue;
    least[i] = Least(subjects[i].Runs);
    const TRun& r = least[i];
    std::printf("   %-40s %8.2f %8.2f %8.2f %10.1f %10.1f %9.1f%s\n", subjects[i].Name.c_str(), r.Cpu, r.ServerCpu,
                r.Cpu + r.ServerCpu, r.Switches.Total() / seconds, r.Switches.Involuntary / seconds,
                r.MaxRssKiB / 1024.0, r.Status == 0 ? "" : "  (exit status not 0)");
  }
  const TRun& prog = least[programIndex];
  std::printf(
      "   (wake-ups: voluntary + involuntary context switches of every "
      "thread, per second of audio;\n"
      "    the kernel's own count for the program: %.1f/s)\n",
      prog.RusageSwitches.Total() / seconds);
  std::printf("   by thread: wake-ups per second of audio (CPU seconds)\n");
  for (size_t i = 0; i < subjects.size(); ++i) {
    if (subjects[i].Skipped) continue;
    std::printf("     %s:", subjects[i].Name.c_str());
    for (const auto& [name, sw] : least[i].ByThread)
      if (sw.Total() / seconds >= 0.5 || sw.Cpu >= 0.01)
        std::printf(" %s %.1f (%.2f)", name.c_str(), sw.Total() / seconds, sw.Cpu);
    std::printf("\n");
  }
  std::printf("   ratios program / peer:  %8s %8s %10s %9s\n", "cpu", "cpu+srv", "wake-ups", "RSS");
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  for (size_t i = 0; i < subjects.size(); ++i) {
    if (i == programIndex || i == viewIndex || i == deepIndex || subjects[i].Skipped) continue;
    const TRun& r = least[i];
    std::printf("   %-40s %6.2f %8.2f %10.2f %9.2f\n", subjects[i].Name.c_str(), ratio(prog.Cpu, r.Cpu),
                ratio(prog.Cpu + prog.ServerCpu, r.Cpu + r.ServerCpu),
                ratio(double(prog.Switches.Total()), double(r.Switches.Total())),
                ratio(double(prog.MaxRssKiB), double(r.MaxRssKiB)));
  }

  // The main thread while the file plays, the response view closed and open: medians of
  // the rounds (the least would pick each figure from another round), with their spread.
  struct TMainFigures {
    double CpuPerMinute = 0, WakeupsPerSecond = 0;
  };
  auto mainFigures = [](const TRun& r) {
    TMainFigures m;
    if (r.WindowSeconds > 0) {
      m.CpuPerMinute = r.WindowMain.Cpu / r.WindowSeconds * 60;
      m.WakeupsPerSecond = r.WindowMain.Total() / r.WindowSeconds;
    }
    return m;
  };
  auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.2f (%.2f..%.2f)", v[v.size() / 2], v.front(), v.back());
    return std::string(buf);
  };
  std::vector<double> closedCpu, closedWake, openCpu, openWake;
  for (const TRun& r : subjects[programIndex].Runs) {
    closedCpu.push_back(mainFigures(r).CpuPerMinute);
    closedWake.push_back(mainFigures(r).WakeupsPerSecond);
  }
  for (const TRun& r : subjects[viewIndex].Runs) {
    openCpu.push_back(mainFigures(r).CpuPerMinute);
    openWake.push_back(mainFigures(r).WakeupsPerSecond);
  }
  std::printf("   the main thread while the file plays (%.0f s to %.0f s; median of %d rounds (least..most)):\n",
              mainFrom, mainTo, rounds);
  std::printf("     %-28s %26s %26s %22s\n", "", "cpu s per minute of music", "wake-ups/s", "view paints/s");
  std::printf("     %-28s %26s %26s %22s\n", "response view closed", spread(closedCpu).c_str(),
              spread(closedWake).c_str(), "");
  std::printf("     %-28s %26s %26s %22s\n", "response view open", spread(openCpu).c_str(), spread(openWake).c_str(),
              viewPaints.empty() ? "not counted" : spread(viewPaints).c_str());
  std::sort(openCpu.begin(), openCpu.end());
  const double viewCpu = openCpu[openCpu.size() / 2];

  // Idle: the window open, nothing playing, beside the toolkit's own plain
  // window; the first seconds of start-up are left out.
  const double idleFrom = 2, idleTo = 2 + idleSeconds;
  std::vector<TRun> idleRuns, toolkitRuns;
  for (int round = 0; round < rounds; ++round) {
    idleRuns.push_back(
        RunChild({{self, "--idle", std::to_string(idleTo + 0.5)}, {}, idleFrom, idleTo, idleTo}, server));
    toolkitRuns.push_back(RunChild({{self, "--toolkit", std::to_string(idleTo + 0.5)}, {}, idleFrom, idleTo}, server));
  }
  // The same after a file has played to its end: nothing of the stream may keep waking.
  std::vector<TRun> afterRuns;
  const double shortSeconds = 3, afterFrom = shortSeconds + 3, afterTo = afterFrom + idleSeconds;
  for (int round = 0; round < rounds; ++round)
    afterRuns.push_back(
        RunChild({{self, "--play", shortFile, std::to_string(shortSeconds), std::to_string(idleSeconds + 4)},
                  {},
                  afterFrom,
                  afterTo},
                 server));
  const TRun idle = Least(idleRuns), toolkit = Least(toolkitRuns), after = Least(afterRuns);
  auto perSecond = [](const TRun& r) { return r.WindowSeconds > 0 ? r.WindowSwitches.Total() / r.WindowSeconds : 0; };
  std::printf(
      "   idle, window open and nothing playing, over %.0f s: %.2f "
      "wake-ups/s; the toolkit's plain window "
      "%.2f/s; beyond the toolkit's: %.2f/s\n",
      idleSeconds, perSecond(idle), perSecond(toolkit), perSecond(idle) - perSecond(toolkit));
  std::printf("   idle threads (wake-ups/s):");
  for (const auto& [name, sw] : idle.WindowByThread)
    if (sw.Total() > 0) std::printf(" %s %.2f", name.c_str(), sw.Total() / idle.WindowSeconds);
  std::printf("\n   idle after a %.0f s file has played to its end, over %.0f s: %.2f wake-ups/s;", shortSeconds,
              after.WindowSeconds, perSecond(after));
  for (const auto& [name, sw] : after.WindowByThread)
    if (sw.Total() > 0) std::printf(" %s %.2f", name.c_str(), sw.Total() / after.WindowSeconds);
  std::printf("\n");

  // Memory at start-up, taken apart: the process alone, the media framework,
  // the toolkit, the whole window, and the window playing.
  std::vector<TRun> bareRuns, gstRuns, qtRuns, windowRuns;
  for (int round = 0; round < rounds; ++round) {
    bareRuns.push_back(RunChild({{self, "--startup", "none"}, {}}, 0));
    gstRuns.push_back(RunChild({{self, "--startup", "gst"}, {}}, 0));
    qtRuns.push_back(RunChild({{self, "--startup", "qt"}, {}}, 0));
    windowRuns.push_back(RunChild({{self, "--idle", "0"}, {}}, 0));
  }
  const double bareMiB = Least(bareRuns).MaxRssKiB / 1024.0, gstMiB = Least(gstRuns).MaxRssKiB / 1024.0,
               qtMiB = Least(qtRuns).MaxRssKiB / 1024.0, windowMiB = Least(windowRuns).MaxRssKiB / 1024.0,
               playMiB = prog.MaxRssKiB / 1024.0;
  std::printf(
      "   peak RSS MiB: process and libraries %.1f; GStreamer at "
      "start-up +%.1f; the toolkit with one widget "
      "+%.1f;\n   the window at start-up %.1f (its own beyond both "
      "+%.1f); playing %.1f (+%.1f)\n",
      bareMiB, gstMiB - bareMiB, qtMiB - bareMiB, windowMiB,
      windowMiB - bareMiB - (gstMiB - bareMiB) - (qtMiB - bareMiB), playMiB, playMiB - windowMiB);
  // Where the resident memory is: the window open and idle, and halfway through the file.
  if (!idle.Resident.empty() && !prog.Resident.empty()) {
    TResident kinds = idle.Resident;
    for (const auto& [kind, kib] : prog.Resident) kinds[kind] += 0;
    long idleSum = 0, playSum = 0;
    std::printf("   resident memory by what holds it (MiB; /proc smaps): %10s %8s %8s\n", "window", "playing", "added");
    for (const auto& [kind, unused] : kinds) {
      const long a = idle.Resident.count(kind) ? idle.Resident.at(kind) : 0;
      const long b = prog.Resident.count(kind) ? prog.Resident.at(kind) : 0;
      idleSum += a;
      playSum += b;
      std::printf("     %-50s %8.2f %8.2f %+8.2f\n", kind.c_str(), a / 1024.0, b / 1024.0, (b - a) / 1024.0);
    }
    std::printf("     %-50s %8.2f %8.2f %+8.2f\n", "all", idleSum / 1024.0, playSum / 1024.0,
                (playSum - idleSum) / 1024.0);
  }

  // The goals, as ratios of this run.
  auto index = [&](const char* program, const char* words) -> int {
    for (size_t i = 0; i < subjects.size(); ++i)
      if (subjects[i].Program == program && subjects[i].Name.find(words) != std::string::npos && !subjects[i].Skipped)
        return int(i);
    return -1;
  };
  auto met = [](bool ok) { return ok ? "met" : "not met"; };
  std::printf("   goals:\n");
  if (const int a = index("audacious", "Audacious"); a >= 0)
    std::printf("     own cpu <= Audacious with its equaliser: %.2f  %s\n", ratio(prog.Cpu, least[a].Cpu),
                met(prog.Cpu <= least[a].Cpu));
  else
    std::printf(
        "     own cpu <= Audacious with its equaliser: not measured "
        "(Audacious skipped)\n");
  double worst = 0;
  for (size_t i = 0; i < subjects.size(); ++i)
    if (i != programIndex && i != viewIndex && i != deepIndex && !subjects[i].Skipped)
      worst = std::max(worst, ratio(prog.Cpu + prog.ServerCpu, least[i].Cpu + least[i].ServerCpu));
  if (worst > 0)
    std::printf("     cpu + server <= every peer: highest ratio %.2f  %s\n", worst, met(worst <= 1));
  else
    std::printf("     cpu + server <= every peer: not measured (no peer ran)\n");
  if (const int w = index("gst-launch-1.0", "audiowsincband"); w >= 0)
    std::printf("     wake-ups <= gst-launch with the filter: %.2f  %s\n",
                ratio(double(prog.Switches.Total()), double(least[w].Switches.Total())),
                met(prog.Switches.Total() <= least[w].Switches.Total()));
  const double beyond = std::max(perSecond(idle), perSecond(after)) - perSecond(toolkit);
  std::printf("     idle wake-ups beyond the toolkit's (window fresh or after playing): %.2f/s  %s\n", beyond,
              met(beyond <= 0.1));
  std::printf("     peak RSS <= 40 MiB: %.1f  %s\n", playMiB, met(playMiB <= 40));
  std::printf("     main thread with the response view open <= 1 s per minute of music (goal 0.5): %.2f  %s\n",
              viewCpu, viewCpu <= 0.5 ? "met, goal too" : met(viewCpu <= 1));
  {
    // The deep notch's own share: the program's CPU with it less without it, per minute.
    const TRun& deep = least[deepIndex];
    const double perMinute = 60 / seconds, added = (deep.Cpu - prog.Cpu) * perMinute;
    std::printf("     deep notch on the start-up band: %.2f s of CPU per minute (%.2f x the ordinary path's %.2f);\n"
                "       its own cost %.2f s per minute (goal <= 0.25): %s\n",
                deep.Cpu * perMinute, ratio(deep.Cpu, prog.Cpu), prog.Cpu * perMinute, added, met(added <= 0.25));
    // By thread, the filter's own (the notify thread's) apart from the noise of the others.
    std::printf("       by thread, deep less ordinary (s per minute):");
    for (const auto& [name, sw] : deep.ByThread)
      if (const auto it = prog.ByThread.find(name); it != prog.ByThread.end())
        std::printf(" %s %+.2f", name.c_str(), (sw.Cpu - it->second.Cpu) * perMinute);
    std::printf("\n");
  }
  std::printf("     (the player path against a plain decode: bench/bench_player)\n");
  std::fflush(stdout);
  if (std::getenv("BENCH_ONLY_FIGURES")) {
    fs::current_path("/");
    fs::remove_all(dir);
    return 0;
  }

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

  std::printf(
      "2. start latency: double click -> first non-silent frame at the "
      "monitor (ms)\n");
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
      Select(form, "music.mp3");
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
    std::printf("   gst-launch bare (from process start): median %.0f  [%s]\n", Median(bareStarts),
                list(bareStarts).c_str());
    std::printf(
        "   bandstop-player: median %.0f  [%s] (goal <= 400; 300 of it "
        "is the prefill)\n",
        Median(starts), list(starts).c_str());

    // ---- 3. slider latency on a 2500 Hz tone: the band moves off it and back
    // onto it ----
    std::printf(
        "3. slider latency: slider move -> first changed frame at the "
        "monitor (ms)\n");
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
