// The analyses kept between runs: one table in the program's SQLite database, a row per file
// with the file's size and modification time when it was analysed and its band spectrum.
// A row counts only while the file still has that size and time (and the analysis is of
// the current kind), so a changed file is analysed again, and a band change re-rates every
// kept file without decoding it.
//
// One object is one connection to the program's database (beside the listening log's
// tables), used on the thread that made it. Others (another window, another copy of the
// program) may use the same file at once: writes wait for each other up to the database's
// busy time-out, and each store is one statement of its own.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "listening/BandSpectrum.h"
#include "listening/ListeningDatabase.h"

// What identifies one state of a file: its size and its modification time (in the file
// system's own units since its epoch). Size -1: the file could not be looked at.
struct TFileStamp {
  int64_t Size = -1;
  int64_t Modified = 0;
  bool Valid() const { return Size >= 0; }
  bool operator==(const TFileStamp&) const = default;
};

// The stamp of the file named (UTF-8, as the player takes names).
TFileStamp ReadFileStamp(const std::string& name);

class TAnalysisCache {
 public:
  // Bumped when the analysis changes what it measures: older rows are then ignored.
  static constexpr int kAnalysisVersion = 1;

  // Opens the database file at path (TListeningDatabase::DefaultPath() for the program's
  // own), making it and the table where they do not exist.
  explicit TAnalysisCache(const QString& databasePath);
  ~TAnalysisCache();
  TAnalysisCache(const TAnalysisCache&) = delete;
  TAnalysisCache& operator=(const TAnalysisCache&) = delete;

  bool IsOpen() const { return FOpen; }
  // Why the last call failed (empty when it did not).
  const QString& LastError() const { return FLastError; }

  // The spectrum kept for the file, if it was kept for exactly this stamp.
  std::optional<TTrackSpectrum> Find(const std::string& name, const TFileStamp& stamp);
  // Keeps the spectrum of the file as it was at stamp, in place of what was kept before.
  bool Store(const std::string& name, const TFileStamp& stamp, const TTrackSpectrum& spectrum);

 private:
  bool Fail(const QString& what);

  TListeningDatabase FDatabase;
  bool FOpen = false;
  QString FLastError;
};
