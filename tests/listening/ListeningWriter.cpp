// A copy of the program writing to the listening log: `listening_writer FILE COUNT SECONDS`
// adds SECONDS to today's entry COUNT times, one write (one transaction) each, as the
// program's recorder does, and prints "wrote N" as it goes. COUNT 0 writes until killed.
// Exits 1 when the log reports a failure.
#include <QCoreApplication>
#include <QDate>
#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "listening/ListeningLog.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 4) return 2;
  TListeningLog log(QString::fromLocal8Bit(argv[1]));
  bool failed = false;
  log.SetOnError([&](const QString& e) {
    std::fprintf(stderr, "%s\n", e.toLocal8Bit().constData());
    failed = true;
  });
  const long count = std::atol(argv[2]);
  const double seconds = std::atof(argv[3]);
  for (long i = 0; count == 0 || i < count; ++i) {
    log.Add(QDate::currentDate(), true, 1000, 2000, seconds);
    // A write that found the file held by the other copy is made again, as the program's
    // next write would make it (after a pause, as the program's comes later); only a
    // reported failure fails.
    while (!log.Flush() && !failed) QThread::msleep(1);
    if (failed) return 1;
    std::printf("wrote %ld\n", i + 1);
    std::fflush(stdout);
    // A breath between writes, as between the program's (which come every 30 s): a copy that
    // writes without one keeps the other from the lock, whatever it waits.
    QThread::msleep(2);
  }
  return 0;
}
