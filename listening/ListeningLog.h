// The listening log: for each day, how long music was heard with the filter on and with it
// off, and with which band, in the program's database (TListeningDatabase, table
// "listening"). What is heard is added up in memory and written by Flush, one transaction
// for all of it; a write adds to what the file holds, so that two running copies each add
// their own time. A file that cannot be opened (damaged) is reported once through OnError,
// and so is one whose writes keep failing (held by another program, a full disc); what was
// not written stays and goes with the next write that succeeds. The log is local only.
//
// Main thread.
#pragma once

#include <QDate>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "listening/ListeningDatabase.h"

// One row of the log: a day, the filter on or off, the band (Hz), and the time heard.
struct TListeningEntry {
  QDate Day;
  bool FilterOn = false;
  int BandLow = 0;
  int BandHigh = 0;
  double Seconds = 0;
};

// A day's totals.
struct TListeningDay {
  QDate Day;
  double SecondsOn = 0;   // with the filter on
  double SecondsOff = 0;  // with it off
};

class TListeningLog {
 public:
  // The version of the log's table in the database file.
  static constexpr int SchemaVersion = 1;
  // A file that another copy holds (at opening or at a write) is reported once this many
  // writes in a row have failed, since the hold passes; one that cannot be opened for any
  // other reason (not a database, damaged, no room), at once.
  static constexpr int ReportAfterFailures = 3;

  // path: the database file (TListeningDatabase::DefaultPath() for the program's own). The
  // file is opened at the first use.
  explicit TListeningLog(QString path);
  ~TListeningLog();

  const QString& Path() const { return FPath; }
  // Called once, with the reason, when the file first fails to open or to be written.
  void SetOnError(std::function<void(const QString&)> handler) { FOnError = std::move(handler); }
  bool ErrorReported() const { return FErrorReported; }

  // Adds time heard (kept in memory until the next Flush).
  void Add(const QDate& day, bool filterOn, int bandLow, int bandHigh, double seconds);
  // Time added and not yet written.
  double PendingSeconds() const;
  // Writes what was added in one transaction. False when it could not be written (it stays
  // pending).
  bool Flush();

  // What the file holds (with what is pending), from `from` to `to` inclusive: one entry per
  // day, filter state and band, oldest first.
  std::vector<TListeningEntry> Entries(const QDate& from, const QDate& to);
  // Each day from `from` to `to`, also the days without music.
  std::vector<TListeningDay> Days(const QDate& from, const QDate& to);
  // The days in a row, up to `today`, on which at least `goalMinutes` were heard with the
  // filter on; today counts once its goal is met, and a today still short of it does not
  // break the row.
  int Streak(const QDate& today, int goalMinutes);
  // Every entry as CSV (a header line, then one line per entry). False when the file could
  // not be read.
  bool ExportCsv(const QString& file);
  // Removes every entry, written ones and pending ones.
  bool Clear();

 private:
  bool Ready();
  void Report(const QString& error);
  std::vector<TListeningEntry> Written(const QDate& from, const QDate& to, bool* ok);

  QString FPath;
  std::unique_ptr<TListeningDatabase> FDatabase;
  bool FOpenFailed = false;
  bool FErrorReported = false;
  int FFailedWrites = 0;
  std::function<void(const QString&)> FOnError;
  using TKey = std::tuple<QDate, bool, int, int>;
  std::map<TKey, double> FPending;
};
