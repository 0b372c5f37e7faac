// Shared pieces of the reliability suite: the real window opened on a folder of test files,
// double clicks on its file list, a watcher that catches and closes the standard error box,
// the process's thread count and peak memory, and a check that sound reaches a sink.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "filter/ALBandStop.h"
#include "output/ALDSAudioOut.h"
#include "player/ALDSAudioPlayer.h"
#include "tests/common/PulseRig.h"
#include "tests/common/TestSupport.h"

namespace faults {

namespace fs = std::filesystem;

// Catches every standard error box while the event loop runs (also inside the box's own
// modal loop): records its text and closes it, as a user pressing OK would.
class ErrorBoxes {
 public:
  ErrorBoxes() {
    FTimer.setInterval(5);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        Texts << box->text();
        Causes << box->informativeText();
        Critical << (box->icon() == QMessageBox::Critical);
        box->done(QMessageBox::Ok);
      }
    });
    FTimer.start();
  }
  void Clear() {
    Texts.clear();
    Causes.clear();
    Critical.clear();
  }
  QStringList Texts;
  QStringList Causes;  // the line under each text (empty where the cause is not known)
  QList<bool> Critical;

 private:
  QTimer FTimer;
};

// Measures how long the event loop went without serving a 10 ms timer: a window that
// hangs in a handler shows as a long gap.
class Heartbeat {
 public:
  Heartbeat() {
    FLast = std::chrono::steady_clock::now();
    FTimer.setInterval(10);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      const auto now = std::chrono::steady_clock::now();
      const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - FLast).count();
      if (gap > FMaxGapMs) FMaxGapMs = gap;
      FLast = now;
    });
    FTimer.start();
  }
  long long MaxGapMs() const { return FMaxGapMs; }
  // Starts measuring afresh (after the test itself blocked the loop, e.g. in a shell command).
  void Reset() {
    FLast = std::chrono::steady_clock::now();
    FMaxGapMs = 0;
  }

 private:
  QTimer FTimer;
  std::chrono::steady_clock::time_point FLast;
  long long FMaxGapMs = 0;
};

// Threads of this process now.
// GLib keeps threads whose streaming task has ended for reuse (up to two, for 15 s); how
// many a file's graph had depends on its format. What counts here are threads that stay, so
// such idle threads are let go at once.
inline int ThreadCount() {
  g_thread_pool_set_max_unused_threads(0);
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

// Names of this process's threads (for a message when one is left behind).
inline std::string ThreadNames() {
  std::string names;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    std::getline(comm, name);
    names += name + "; ";
  }
  return names;
}

// Waits (running the event loop) until the thread count is back at or below a baseline;
// GStreamer's and the sound server client's helper threads end a moment after their work.
inline bool ThreadsBackTo(int baseline, int timeoutMs = 5000) {
  return testsupport::PumpUntil([&] { return ThreadCount() <= baseline; }, timeoutMs);
}

// A value in kB from /proc/self/status ("VmHWM" = peak resident set, "VmRSS" = now).
inline long StatusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, key.size() + 1, key + ":") == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

// The real window, opened on a folder: the file-system controls start at the current
// directory, which is set to the folder while the window is created and put back after.
class Window {
 public:
  explicit Window(const fs::path& folder) {
    const fs::path old = fs::current_path();
    fs::current_path(folder);
    form = std::make_unique<TForm1>();
    fs::current_path(old);
    form->show();
    exposed = QTest::qWaitForWindowExposed(form.get());
  }
  ~Window() { form.reset(); }

  // Row of the file list entry with this text, -1 when it is not listed.
  int Row(const std::string& name) const {
    for (int i = 0; i < form->FileListBox1->count(); ++i)
      if (form->FileListBox1->item(i)->text().trimmed().toStdString() == name) return i;
    return -1;
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> r;
    for (int i = 0; i < form->FileListBox1->count(); ++i)
      r.push_back(form->FileListBox1->item(i)->text().trimmed().toStdString());
    return r;
  }
  // Reads the folder again (after files were added or removed).
  void Relist() { form->FileListBox1->Update(); }

  // Double-clicks an entry the way a user does; false when it is not listed.
  bool DoubleClick(const std::string& name) {
    const int row = Row(name);
    if (row < 0) return false;
    QListWidget* list = form->FileListBox1;
    list->scrollToItem(list->item(row));
    const QPoint p = list->visualItemRect(list->item(row)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, p);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, p);
    return true;
  }

  std::string Label2() const { return form->Label2->text().toStdString(); }

  std::unique_ptr<TForm1> form;
  bool exposed = false;
};

// What the chain is doing, for failure messages.
inline std::string ChainState(const TForm1& form) {
  auto b = [](bool v) { return v ? "yes" : "no"; };
  std::string s = "player playing ";
  s += b(form.player1->Playing());
  s += ", output stream ";
  s += b(form.ALDSAudioOut1->StreamActive());
  s += ", prefilled ";
  s += b(form.ALDSAudioOut1->Prefilled());
  s += ", rendering ";
  s += b(form.ALDSAudioOut1->Rendering());
  s += ", queued " + std::to_string(form.ALDSAudioOut1->BufferQueueCount());
  return s;
}

// Records the monitor of a sink while something plays.
inline double SecondsOf(const testsupport::WavData& wav) {
  if (wav.rate <= 0 || wav.channels <= 0) return 0;
  return static_cast<double>(wav.samples.size()) / wav.channels / wav.rate;
}

// Level of the last `seconds` of what the recorder has written so far (raw 16-bit stereo),
// without stopping it; -400 when there is nothing yet.
inline double RecentRmsDb(const testsupport::Recorder& rec, double seconds) {
  std::ifstream raw(rec.WavPath() + ".raw", std::ios::binary | std::ios::ate);
  if (!raw) return -400;
  const std::streamoff size = raw.tellg();
  std::streamoff want = static_cast<std::streamoff>(seconds * 44100) * 4;
  if (want > size) want = size - size % 4;
  if (want <= 0) return -400;
  raw.seekg(size - size % 4 - want);
  std::vector<int16_t> s(static_cast<size_t>(want / 2));
  raw.read(reinterpret_cast<char*>(s.data()), want);
  std::vector<double> mono(s.size() / 2);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = (s[2 * i] + s[2 * i + 1]) / 2.0 / 32768.0;
  return testsupport::RmsDb(mono);
}

// True when sound (above -40 dB) reaches the recorder's sink within the time-out; the event
// loop runs meanwhile.
inline bool SoundArrives(const testsupport::Recorder& rec, int timeoutMs = 5000) {
  return testsupport::PumpUntil([&] { return RecentRmsDb(rec, 0.2) > -40; }, timeoutMs);
}

// The recorder's sink has been quiet (no data or silence) for the last 200 ms.
inline bool SoundStops(const testsupport::Recorder& rec, int timeoutMs = 5000) {
  size_t last = rec.RecordedBytes();
  auto lastChange = std::chrono::steady_clock::now();
  return testsupport::PumpUntil(
      [&] {
        const size_t now = rec.RecordedBytes();
        const auto t = std::chrono::steady_clock::now();
        if (now != last) {
          last = now;
          if (RecentRmsDb(rec, 0.2) > -60) lastChange = t;
        }
        return t - lastChange > std::chrono::milliseconds(200);
      },
      timeoutMs);
}

#define FAULTS_NEED_SOUND()                                                                 \
  do {                                                                                      \
    if (!testsupport::PulseAvailable())                                                     \
      GTEST_SKIP() << "no sound server: PULSE_SERVER is unset or the server does not answer"; \
  } while (0)

}  // namespace faults
