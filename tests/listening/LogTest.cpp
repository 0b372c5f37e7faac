// The listening log's store in its own database file: what is added comes back by day,
// filter state and band; the streak; CSV; two copies of the program writing at once; a copy
// killed while it writes; a garbled file and one held by another copy, each reported once
// while nothing is lost that can still be written; and the recorder that feeds it.
#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextStream>
#include <QThread>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/ListeningRecorder.h"
#include "listening/ListeningDatabase.h"
#include "listening/ListeningLog.h"
#include "tests/common/TestSupport.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

QString FreshFile(const std::string& name) {
  const fs::path p = fs::path(ScratchDir()) / name;
  fs::remove(p);
  fs::remove(p.string() + "-wal");
  fs::remove(p.string() + "-shm");
  return QString::fromStdString(p.string());
}

double Total(TListeningLog& log) {
  double s = 0;
  for (const TListeningEntry& e : log.Entries(QDate(2000, 1, 1), QDate(2100, 1, 1))) s += e.Seconds;
  return s;
}

TEST(ListeningLog, WhatIsAddedComesBackByDayFilterAndBand) {
  const QString path = FreshFile("roundtrip.sqlite");
  const QDate d1(2024, 3, 1), d2(2024, 3, 2);
  {
    TListeningLog log(path);
    log.Add(d1, true, 1500, 3500, 60);
    log.Add(d1, true, 1500, 3500, 30);   // the same entry grows
    log.Add(d1, false, 1500, 3500, 20);  // the filter off
    log.Add(d1, true, 2000, 4000, 10);   // another band
    ASSERT_TRUE(log.Flush());
    log.Add(d2, true, 2000, 4000, 5);    // still pending: counts all the same
    const auto days = log.Days(d1, d2.addDays(1));
    ASSERT_EQ(days.size(), 3u);
    EXPECT_DOUBLE_EQ(days[0].SecondsOn, 100);
    EXPECT_DOUBLE_EQ(days[0].SecondsOff, 20);
    EXPECT_DOUBLE_EQ(days[1].SecondsOn, 5);
    EXPECT_DOUBLE_EQ(days[2].SecondsOn + days[2].SecondsOff, 0);
  }  // not flushed: the pending entry is gone with the object, the written ones stay
  TListeningLog again(path);
  const auto entries = again.Entries(d1, d2);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].BandLow, 1500);
  EXPECT_TRUE(entries[0].FilterOn);
  EXPECT_DOUBLE_EQ(entries[0].Seconds, 90);
  EXPECT_EQ(entries[1].BandLow, 2000);  // with the filter on first, band by band
  EXPECT_FALSE(entries[2].FilterOn);

  // CSV: a header, one line per entry, minutes.
  const QString csv = FreshFile("log.csv");
  ASSERT_TRUE(again.ExportCsv(csv));
  QFile f(csv);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
  const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0].toStdString(), "day,filter,band_low_hz,band_high_hz,minutes");
  EXPECT_EQ(lines[1].toStdString(), "2024-03-01,on,1500,3500,1.50");
  EXPECT_EQ(lines[3].toStdString(), "2024-03-01,off,1500,3500,0.33");

  ASSERT_TRUE(again.Clear());
  EXPECT_EQ(Total(again), 0);
}

TEST(ListeningLog, StreakCountsDaysInARowWithTheGoalMetWithTheFilterOn) {
  const QDate today(2024, 5, 20);
  struct TCase {
    const char* what;
    std::vector<std::pair<int, double>> onMinutes;  // days before today, minutes with the filter on
    double offToday;
    int streak;
  } cases[] = {
      {"nothing", {}, 0, 0},
      {"today met", {{0, 90}}, 0, 1},
      {"today short does not break the row", {{0, 10}, {1, 95}, {2, 90}}, 0, 2},
      {"a missed day ends the row", {{0, 90}, {1, 90}, {3, 200}}, 0, 2},
      {"minutes with the filter off do not count", {{1, 90}}, 500, 1},
      {"just short of the goal", {{0, 89.9}}, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TListeningLog log(FreshFile("streak.sqlite"));
    for (const auto& [back, minutes] : c.onMinutes) log.Add(today.addDays(-back), true, 1000, 2000, minutes * 60);
    log.Add(today, false, 1000, 2000, c.offToday * 60);
    EXPECT_EQ(log.Streak(today, 90), c.streak);
  }
}

// Starts a writer process; its output is read by the test.
std::unique_ptr<QProcess> StartWriter(const QString& path, int count, double seconds) {
  auto p = std::make_unique<QProcess>();
  p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p->start(BANDSTOP_LISTENING_WRITER, {path, QString::number(count), QString::number(seconds)});
  EXPECT_TRUE(p->waitForStarted(5000));
  return p;
}

TEST(ListeningLog, TwoCopiesWritingAtOnceLoseNothing) {
  const QString path = FreshFile("two.sqlite");
  constexpr int Writes = 300;
  auto a = StartWriter(path, Writes, 1.0);
  auto b = StartWriter(path, Writes, 2.0);
  ASSERT_TRUE(a->waitForFinished(60000));
  ASSERT_TRUE(b->waitForFinished(60000));
  EXPECT_EQ(a->exitCode(), 0) << "a write of the first copy failed";
  EXPECT_EQ(b->exitCode(), 0) << "a write of the second copy failed";
  TListeningLog log(path);
  EXPECT_DOUBLE_EQ(Total(log), Writes * 1.0 + Writes * 2.0);
}

TEST(ListeningLog, ACopyKilledWhileWritingLeavesAWholeFile) {
  const QString path = FreshFile("killed.sqlite");
  auto w = StartWriter(path, 0, 1.0);
  long written = 0;
  QByteArray out;
  ASSERT_TRUE(PumpUntil(
      [&] {
        w->waitForReadyRead(10);
        out += w->readAllStandardOutput();
        const qsizetype at = out.lastIndexOf("wrote ");
        if (at >= 0) written = std::atol(out.constData() + at + 6);
        return written >= 200;
      },
      30000));
  w->kill();  // SIGKILL; on Windows TerminateProcess: no chance to finish the write either way
  ASSERT_TRUE(w->waitForFinished(5000));
  out += w->readAllStandardOutput();
  const qsizetype at = out.lastIndexOf("wrote ");
  written = std::atol(out.constData() + at + 6);

  TListeningDatabase db;
  ASSERT_TRUE(db.Open(path)) << db.Error().toStdString();  // the check finds the file whole
  db.Close();
  TListeningLog log(path);
  const double total = Total(log);
  // Every write that said so is there; the one under way when the kill came may be too.
  EXPECT_GE(total, written);
  EXPECT_LE(total, written + 1);
  EXPECT_EQ(total, std::floor(total)) << "a write was kept in part";
}

TEST(ListeningLog, AGarbledFileIsReportedOnceAndLeftAsItIs) {
  const QString path = FreshFile("garbled.sqlite");
  {
    std::ofstream junk(path.toStdString(), std::ios::binary);
    for (int i = 0; i < 4096; ++i) junk.put(static_cast<char>((i * 7919) % 251));
  }
  const auto size = fs::file_size(path.toStdString());
  TListeningLog log(path);
  QStringList reports;
  log.SetOnError([&](const QString& e) { reports << e; });
  log.Add(QDate::currentDate(), true, 1000, 2000, 5);
  EXPECT_FALSE(log.Flush());
  log.Add(QDate::currentDate(), true, 1000, 2000, 5);
  EXPECT_FALSE(log.Flush());
  EXPECT_EQ(reports.size(), 1) << reports.join(" | ").toStdString();
  EXPECT_TRUE(reports.value(0).contains(path));
  // The time heard is still counted in memory, and the file is not replaced.
  EXPECT_DOUBLE_EQ(log.PendingSeconds(), 10);
  EXPECT_DOUBLE_EQ(Total(log), 10);
  EXPECT_EQ(fs::file_size(path.toStdString()), size);
}

TEST(ListeningLog, AFileHeldByAnotherCopyIsReportedOnceAndWrittenLater) {
  const QString path = FreshFile("held.sqlite");
  TListeningLog log(path);
  QStringList reports;
  log.SetOnError([&](const QString& e) { reports << e; });
  log.Add(QDate::currentDate(), true, 1000, 2000, 3);
  ASSERT_TRUE(log.Flush());
  {
    // Another copy holds the write lock for longer than the busy time-out.
    QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "holder");
    other.setDatabaseName(path);
    ASSERT_TRUE(other.open());
    QSqlQuery q(other);
    ASSERT_TRUE(q.exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(q.exec("UPDATE listening SET seconds = seconds"));
    log.Add(QDate::currentDate(), true, 1000, 2000, 4);
    EXPECT_FALSE(log.Flush());
    EXPECT_TRUE(reports.isEmpty()) << "a moment's hold is no fault";
    log.Add(QDate::currentDate(), true, 1000, 2000, 5);
    for (int i = 1; i < TListeningLog::ReportAfterFailures + 2; ++i) EXPECT_FALSE(log.Flush());
    EXPECT_EQ(reports.size(), 1);
    // A copy that starts meanwhile finds the file held at its first use: no fault either,
    // until it keeps failing.
    TListeningLog late(path);
    QStringList lateReports;
    late.SetOnError([&](const QString& e) { lateReports << e; });
    late.Add(QDate::currentDate(), true, 1000, 2000, 7);
    EXPECT_FALSE(late.Flush());
    EXPECT_TRUE(lateReports.isEmpty()) << lateReports.join('\n').toStdString();
    for (int i = 1; i < TListeningLog::ReportAfterFailures; ++i) EXPECT_FALSE(late.Flush());
    EXPECT_EQ(lateReports.size(), 1);
    ASSERT_TRUE(q.exec("COMMIT"));
    q = QSqlQuery();
    other.close();
  }
  QSqlDatabase::removeDatabase("holder");
  EXPECT_TRUE(log.Flush());
  EXPECT_EQ(log.PendingSeconds(), 0);
  TListeningLog reader(path);
  EXPECT_DOUBLE_EQ(Total(reader), 12);
}

TEST(ListeningRecorder, AddsTheTimeHeardWritesWhilePlayingAndAtTheStop) {
  const QString path = FreshFile("recorder.sqlite");
  bool heard = false, filterOn = true;
  TListeningRecorder recorder([&] { return TListeningRecorder::TState{heard, filterOn, 1500, 3500}; },
                              std::make_unique<TListeningLog>(path));
  recorder.SetWriteIntervalMs(200);
  TListeningLog reader(path);
  auto sampleFor = [&](int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      recorder.Sample();
      PumpFor(20);
    }
  };
  heard = true;
  recorder.Sample();
  sampleFor(700);
  // Written while playing, without a stop.
  const double whilePlaying = Total(reader);
  EXPECT_GT(whilePlaying, 0.3);
  EXPECT_LT(whilePlaying, 0.75);
  filterOn = false;
  recorder.Sample();
  sampleFor(300);
  heard = false;
  recorder.Sample();  // the stop writes at once
  const auto days = reader.Days(QDate::currentDate(), QDate::currentDate());
  EXPECT_NEAR(days[0].SecondsOn, 0.7, 0.1);
  EXPECT_NEAR(days[0].SecondsOff, 0.3, 0.1);
  sampleFor(300);  // nothing is heard: nothing is added
  EXPECT_NEAR(Total(reader), 1.0, 0.15);

  // Switched off, nothing is added.
  recorder.SetEnabled(false);
  heard = true;
  sampleFor(300);
  heard = false;
  recorder.Sample();
  recorder.Write();
  EXPECT_NEAR(Total(reader), 1.0, 0.15);
}

}  // namespace
