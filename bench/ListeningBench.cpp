// The listening log's write: what one Flush costs as the program does it (a day's entry for
// the filter on and one for it off, one transaction), beside the same write with a second
// copy of the log writing to the same file from another thread, on a database that already
// holds a year of days. Prints the median, the 99th percentile and the worst, in ms.
//   bench_listening [WRITES]   (default 400)
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "listening/ListeningLog.h"

namespace {

struct TFigures {
  double median, p99, worst;
};

TFigures Measure(TListeningLog& log, int writes) {
  std::vector<double> ms;
  const QDate today = QDate::currentDate();
  for (int i = 0; i < writes; ++i) {
    log.Add(today, true, 1500, 3500, 30);
    log.Add(today, false, 1500, 3500, 0.5);
    QElapsedTimer t;
    t.start();
    if (!log.Flush()) std::fprintf(stderr, "a write failed\n");
    ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int writes = argc > 1 ? std::max(10, std::atoi(argv[1])) : 400;
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath("listening.sqlite");
  {
    TListeningLog year(path);
    const QDate today = QDate::currentDate();
    for (int d = 1; d <= 365; ++d) {
      year.Add(today.addDays(-d), true, 1500, 3500, 3600);
      year.Add(today.addDays(-d), false, 2000, 4000, 600);
    }
    year.Flush();
  }
  TListeningLog log(path);
  const TFigures alone = Measure(log, writes);
  std::printf("one write, alone:              median %.3f ms, p99 %.3f ms, worst %.3f ms (%d writes)\n", alone.median,
              alone.p99, alone.worst, writes);

  std::atomic<bool> done{false};
  std::thread other([&] {
    TListeningLog second(path);
    while (!done) {
      second.Add(QDate::currentDate(), true, 1500, 3500, 1);
      second.Flush();
    }
  });
  const TFigures shared = Measure(log, writes);
  done = true;
  other.join();
  std::printf("one write, another copy busy:  median %.3f ms, p99 %.3f ms, worst %.3f ms (%d writes)\n", shared.median,
              shared.p99, shared.worst, writes);
  std::printf("ratio shared/alone (median): %.2f\n", shared.median / alone.median);
  std::printf("the program writes every %d s while music plays: %.4f %% of the main thread's time\n", 30,
              alone.median / 30000.0 * 100.0);
  return 0;
}
