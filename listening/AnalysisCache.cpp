/*
 * Keeps band spectra in a SQLite table, so that a file whose size and time are unchanged need not
 * be analysed again. Find and Store both bind the file's name and stamp through BindFile, so the
 * placeholders of both statements must begin with path, size, time and version. The band powers
 * travel as one packed blob. Both calls refuse to work unless the constructor opened the database,
 * and the reason for a failed query or store is left in FLastError.
 */
#include "listening/AnalysisCache.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtEndian>
#include <filesystem>

#include "framework/FilePath.h"

namespace {

// The table's owner and version in the database's schema table.
const char* const kTableUser = "track_band_spectrum";
// Given to Ensure for the table as a whole; kAnalysisVersion is separate, stored in each row and
// compared by Find.
constexpr int kTableVersion = 1;

// The path alone is the key, so a file has one row at most, and storing it under a new stamp or
// version replaces the old one.
const char* const kCreateTable = R"(
CREATE TABLE IF NOT EXISTS track_band_spectrum (
  path BLOB PRIMARY KEY,
  size INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  version INTEGER NOT NULL,
  sample_rate INTEGER NOT NULL,
  channels INTEGER NOT NULL,
  seconds REAL NOT NULL,
  highest_band INTEGER NOT NULL,
  band_power BLOB NOT NULL
))";

// The file's name as it is kept: its own bytes, whatever they are.
QByteArray Key(const std::string& name) { return QByteArray(name.data(), static_cast<qsizetype>(name.size())); }

QByteArray PackBands(const std::vector<double>& bands) {
  // The loop writes every byte, 8 per band, so the array needs no clearing first. The fixed byte
  // order keeps the blob readable on a machine with another one.
  QByteArray packed(static_cast<qsizetype>(bands.size() * sizeof(double)), Qt::Uninitialized);
  for (size_t i = 0; i < bands.size(); ++i)
    qToLittleEndian(bands[i], packed.data() + i * sizeof(double));
  return packed;
}

// The file's columns, in the order the statements name them: path, size, time, version.
void BindFile(QSqlQuery& query, const std::string& name, const TFileStamp& stamp) {
  query.addBindValue(Key(name));
  query.addBindValue(qint64(stamp.Size));
  query.addBindValue(qint64(stamp.Modified));
  query.addBindValue(TAnalysisCache::kAnalysisVersion);
}

std::vector<double> UnpackBands(const QByteArray& packed) {
  // Rounds down: a blob of 84 bytes gives 10 values and its last 4 bytes are ignored.
  std::vector<double> bands(size_t(packed.size()) / sizeof(double));
  for (size_t i = 0; i < bands.size(); ++i) bands[i] = qFromLittleEndian<double>(packed.constData() + i * sizeof(double));
  return bands;
}

}  // namespace

TFileStamp ReadFileStamp(const std::string& name) {
  const std::filesystem::path path = PathFromUtf8(name);
  std::error_code ec;
  TFileStamp stamp;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return stamp;
  const auto modified = std::filesystem::last_write_time(path, ec);
  if (ec) return stamp;
  // Set only after both calls succeeded, because Valid looks at Size alone; an empty file has size
  // 0 and is valid.
  stamp.Size = static_cast<int64_t>(size);
  stamp.Modified = static_cast<int64_t>(modified.time_since_epoch().count());
  return stamp;
}

TAnalysisCache::TAnalysisCache(const QString& databasePath) {
  if (!FDatabase.Open(databasePath) || !FDatabase.Ensure(kTableUser, kTableVersion, {kCreateTable})) {
    Fail(FDatabase.Error());
    return;
  }
  FOpen = true;
}

TAnalysisCache::~TAnalysisCache() = default;

bool TAnalysisCache::Fail(const QString& what) {
  FLastError = what;
  return false;
}

std::optional<TTrackSpectrum> TAnalysisCache::Find(const std::string& name, const TFileStamp& stamp) {
  FLastError.clear();
  if (!FOpen || !stamp.Valid()) return std::nullopt;
  QSqlQuery query(FDatabase.Database());
  query.prepare(
      "SELECT sample_rate, channels, seconds, highest_band, band_power FROM track_band_spectrum "
      "WHERE path = ? AND size = ? AND modified = ? AND version = ?");
  BindFile(query, name, stamp);
  if (!query.exec()) {
    Fail(query.lastError().text());
    return std::nullopt;
  }
  // No row is a plain miss and leaves LastError empty, unlike a failed query.
  if (!query.next()) return std::nullopt;
  TTrackSpectrum spectrum;
  spectrum.SampleRate = query.value(0).toInt();
  spectrum.Channels = query.value(1).toInt();
  spectrum.Seconds = query.value(2).toDouble();
  // A negative value, which SoundTopHz takes as no sound, passes the check below; one at or past
  // the band count does not.
  spectrum.HighestBand = query.value(3).toInt();
  spectrum.BandPower = UnpackBands(query.value(4).toByteArray());
  // A row that does not fit its own rate is not used.
  if (spectrum.SampleRate <= 0 || int(spectrum.BandPower.size()) != BandCount(spectrum.SampleRate) ||
      spectrum.HighestBand >= int(spectrum.BandPower.size()))
    return std::nullopt;
  return spectrum;
}

bool TAnalysisCache::Store(const std::string& name, const TFileStamp& stamp, const TTrackSpectrum& spectrum) {
  FLastError.clear();
  if (!FOpen) return Fail("The database is not open");
  if (!stamp.Valid()) return Fail("The file could not be looked at");
  QSqlQuery query(FDatabase.Database());
  query.prepare(
      "INSERT OR REPLACE INTO track_band_spectrum "
      "(path, size, modified, version, sample_rate, channels, seconds, highest_band, band_power) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // Values are bound by position, so this must come before the five below, which follow the column
  // list.
  BindFile(query, name, stamp);
  query.addBindValue(spectrum.SampleRate);
  query.addBindValue(spectrum.Channels);
  query.addBindValue(spectrum.Seconds);
  query.addBindValue(spectrum.HighestBand);
  query.addBindValue(PackBands(spectrum.BandPower));
  if (!query.exec()) return Fail(query.lastError().text());
  return true;
}
