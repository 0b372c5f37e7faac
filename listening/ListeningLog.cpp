#include "listening/ListeningLog.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QVariant>
#include <algorithm>

namespace {
const char* const User = "listening";
const char* const DayFormat = "yyyy-MM-dd";
}  // namespace

TListeningLog::TListeningLog(QString path) : FPath(std::move(path)) {}

TListeningLog::~TListeningLog() = default;

void TListeningLog::Report(const QString& error) {
  if (FErrorReported) return;
  FErrorReported = true;
  if (FOnError) FOnError(error);
}

bool TListeningLog::Ready() {
  if (FDatabase && FDatabase->IsOpen()) return true;
  // A file that would not open is tried again at each write: another copy may have let go
  // of it, or the disc has room again. A damaged file stays as it is (it is not replaced).
  auto db = std::make_unique<TListeningDatabase>();
  if (!db->Open(FPath) ||
      !db->Ensure(User, SchemaVersion,
                  {"CREATE TABLE IF NOT EXISTS listening (day TEXT NOT NULL, filter_on INTEGER NOT NULL, "
                   "band_low INTEGER NOT NULL, band_high INTEGER NOT NULL, seconds REAL NOT NULL, "
                   "PRIMARY KEY (day, filter_on, band_low, band_high))"})) {
    // Two copies starting at once may find the file held by the other while it is made or
    // switched to write-ahead mode: that passes, and is reported only when it keeps failing.
    if (!db->Busy() || ++FFailedWrites >= ReportAfterFailures)
      Report(QString("The listening log %1 cannot be used: %2").arg(FPath, db->Error()));
    return false;
  }
  FDatabase = std::move(db);
  return true;
}

void TListeningLog::Add(const QDate& day, bool filterOn, int bandLow, int bandHigh, double seconds) {
  if (seconds <= 0 || !day.isValid()) return;
  FPending[{day, filterOn, bandLow, bandHigh}] += seconds;
}

double TListeningLog::PendingSeconds() const {
  double s = 0;
  for (const auto& [key, seconds] : FPending) s += seconds;
  return s;
}

bool TListeningLog::Flush() {
  if (FPending.empty()) return true;
  if (!Ready()) return false;
  const bool ok = FDatabase->Transaction([&] {
    QSqlQuery q(FDatabase->Database());
    q.prepare(
        "INSERT INTO listening (day, filter_on, band_low, band_high, seconds) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT(day, filter_on, band_low, band_high) DO UPDATE SET seconds = seconds + excluded.seconds");
    for (const auto& [key, seconds] : FPending) {
      const auto& [day, on, low, high] = key;
      q.addBindValue(day.toString(DayFormat));
      q.addBindValue(on ? 1 : 0);
      q.addBindValue(low);
      q.addBindValue(high);
      q.addBindValue(seconds);
      if (!q.exec()) {
        FDatabase->SetError(q.lastError());
        return false;
      }
    }
    return true;
  });
  if (!ok) {
    // Another copy may hold the file for a moment longer than the busy time-out: only a
    // write that keeps failing is reported. What was not written stays for the next one.
    if (++FFailedWrites >= ReportAfterFailures)
      Report(QString("The listening log %1 cannot be written: %2").arg(FPath, FDatabase->Error()));
    // A connection that failed mid-way is opened afresh next time.
    FDatabase.reset();
    return false;
  }
  FFailedWrites = 0;
  FPending.clear();
  return true;
}

std::vector<TListeningEntry> TListeningLog::Written(const QDate& from, const QDate& to, bool* ok) {
  std::vector<TListeningEntry> r;
  *ok = Ready();
  if (!*ok) return r;
  QSqlQuery q(FDatabase->Database());
  q.prepare(
      "SELECT day, filter_on, band_low, band_high, seconds FROM listening WHERE day >= ? AND day <= ? "
      "ORDER BY day, filter_on DESC, band_low, band_high");
  q.addBindValue(from.toString(DayFormat));
  q.addBindValue(to.toString(DayFormat));
  if (!q.exec()) {
    Report(QString("The listening log %1 cannot be read: %2").arg(FPath, q.lastError().text()));
    *ok = false;
    return r;
  }
  while (q.next()) {
    TListeningEntry e;
    e.Day = QDate::fromString(q.value(0).toString(), DayFormat);
    e.FilterOn = q.value(1).toInt() != 0;
    e.BandLow = q.value(2).toInt();
    e.BandHigh = q.value(3).toInt();
    e.Seconds = q.value(4).toDouble();
    if (e.Day.isValid()) r.push_back(e);
  }
  return r;
}

std::vector<TListeningEntry> TListeningLog::Entries(const QDate& from, const QDate& to) {
  bool ok = false;
  std::vector<TListeningEntry> r = Written(from, to, &ok);
  // What is still pending counts as well.
  for (const auto& [key, seconds] : FPending) {
    const TListeningEntry pending{std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key), seconds};
    if (pending.Day < from || pending.Day > to) continue;
    auto it = std::find_if(r.begin(), r.end(), [&](const TListeningEntry& e) {
      return e.Day == pending.Day && e.FilterOn == pending.FilterOn && e.BandLow == pending.BandLow &&
             e.BandHigh == pending.BandHigh;
    });
    if (it != r.end())
      it->Seconds += seconds;
    else
      r.push_back(pending);
  }
  std::sort(r.begin(), r.end(), [](const TListeningEntry& a, const TListeningEntry& b) {
    return std::tie(a.Day, b.FilterOn, a.BandLow, a.BandHigh) < std::tie(b.Day, a.FilterOn, b.BandLow, b.BandHigh);
  });
  return r;
}

std::vector<TListeningDay> TListeningLog::Days(const QDate& from, const QDate& to) {
  std::vector<TListeningDay> days;
  for (QDate d = from; d <= to; d = d.addDays(1)) days.push_back({d, 0, 0});
  for (const TListeningEntry& e : Entries(from, to)) {
    const qint64 i = from.daysTo(e.Day);
    if (i < 0 || i >= static_cast<qint64>(days.size())) continue;
    (e.FilterOn ? days[static_cast<size_t>(i)].SecondsOn : days[static_cast<size_t>(i)].SecondsOff) += e.Seconds;
  }
  return days;
}

int TListeningLog::Streak(const QDate& today, int goalMinutes) {
  // Far enough back for any streak worth showing; a longer one shows as this many days.
  constexpr int Longest = 3660;
  const std::vector<TListeningDay> days = Days(today.addDays(-Longest), today);
  const double goal = goalMinutes * 60.0;
  int streak = 0;
  for (auto it = days.rbegin(); it != days.rend(); ++it) {
    if (it->SecondsOn >= goal)
      ++streak;
    else if (it->Day != today)
      break;
  }
  return streak;
}

bool TListeningLog::ExportCsv(const QString& file) {
  // What cannot be read from the file (reported) leaves what is pending.
  const std::vector<TListeningEntry> entries = Entries(QDate(1, 1, 1), QDate(9999, 12, 31));
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
  QTextStream s(&out);
  s << "day,filter,band_low_hz,band_high_hz,minutes\n";
  for (const TListeningEntry& e : entries)
    s << e.Day.toString(DayFormat) << ',' << (e.FilterOn ? "on" : "off") << ',' << e.BandLow << ',' << e.BandHigh
      << ',' << QString::number(e.Seconds / 60.0, 'f', 2) << '\n';
  s.flush();
  return out.error() == QFileDevice::NoError;
}

bool TListeningLog::Clear() {
  FPending.clear();
  if (!Ready()) return false;
  const bool ok = FDatabase->Transaction([&] {
    QSqlQuery q(FDatabase->Database());
    if (q.exec("DELETE FROM listening")) return true;
    FDatabase->SetError(q.lastError());
    return false;
  });
  if (!ok) Report(QString("The listening log %1 cannot be cleared: %2").arg(FPath, FDatabase->Error()));
  return ok;
}
