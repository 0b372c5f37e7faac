// What the program keeps between runs, in the desktop's usual settings place (Qt's native
// settings under the organisation and program names of the desktop entry's identifier): the
// band (both sliders), "Enabled", the deep notch, the last folder shown and the matched
// pitches with their dates. A change is written a moment after it is made (a slider that
// is dragged is written once it rests), and at the end.
//
// With nothing stored the window starts as it always has. A settings file that cannot be
// read, or that is garbled, gives the defaults; a value of the wrong kind gives its default
// and one out of range its nearest allowed value; each says so in a line on standard error.
//
// A switch of the window that is kept is one line in the table of KeptSettings.cpp: its key,
// its default and the checkable action or check box that shows it. A number is kept the same
// way with a TKeptNumber (key, default, range) and Number / SetNumber.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TForm1;

// A switch kept between runs: its key and its value when nothing is stored.
struct TKeptSwitch {
  const char* Key;
  bool Default;
};
// A whole number kept between runs, with its allowed range.
struct TKeptNumber {
  const char* Key;
  int Default;
  int Min, Max;
};

namespace kept {
// The sliders' positions (Hz): the lower edge's and the upper edge's.
inline constexpr TKeptNumber BandLower{"band/lower", 2000, 20, 15000};
inline constexpr TKeptNumber BandUpper{"band/upper", 4000, 100, 15000};
inline constexpr const char* Folder = "folders/last";
inline constexpr const char* Matches = "matches";
}  // namespace kept

// One matched pitch and when it was matched; the matches of one sitting of the finder share
// its number.
struct TKeptMatch {
  double Pitch = 0;
  QDateTime When;
  int Sitting = 0;
};

class TKeptSettings : public QObject {
  Q_OBJECT
 public:
  // How long after a change it is written.
  static constexpr int WriteDelayMs = 250;
  // The most matches kept (the latest).
  static constexpr int MostMatches = 120;

  struct TNames {
    QString Organisation, Program;
  };
  // "org.example.BandstopPlayer": organisation "org.example", program "BandstopPlayer".
  static TNames NamesOf(const QString& appId);

  // Reads what is stored (the settings place of these names).
  TKeptSettings(const QString& organisation, const QString& program);
  ~TKeptSettings() override;

  QString FileName() const { return FSettings.fileName(); }

  // The value stored, or the default when none is.
  bool Switch(const TKeptSwitch& s) const;
  void SetSwitch(const TKeptSwitch& s, bool on);
  // The value stored (kept within its range), none when none is.
  std::optional<int> Number(const TKeptNumber& n) const;
  void SetNumber(const TKeptNumber& n, int value);
  // The folder last shown (the system's own form of the path), none when none is stored.
  std::optional<std::string> Folder() const;
  void SetFolder(const std::string& path);
  // The matches, oldest first.
  const std::vector<TKeptMatch>& Matches() const { return FMatches; }
  // The number a new sitting of the finder takes.
  int NextSitting() const;
  // Adds one match of a sitting.
  void AddMatch(double pitch, const QDateTime& when, int sitting);
  // The matches of the latest sitting.
  std::vector<TKeptMatch> LatestSitting() const;

  // Forgets everything stored; the defaults hold from now on.
  void Clear();
  // Writes what is pending now.
  void Flush();

 private:
  void Load();
  void Warn(const QString& line) const;
  void Put(const QString& key, const QVariant& value);
  void WriteMatches();

  QSettings FSettings;
  std::map<QString, QVariant> FValues;  // what holds now, by key (stored or set)
  std::vector<TKeptMatch> FMatches;
  std::map<QString, QVariant> FPending;  // written at the next flush
  bool FMatchesPending = false;
  bool FClearPending = false;
  QTimer FWriteTimer;
};

// Applies what is kept to the window (the band moves the sliders, so that their labels and
// the filter follow as after a slider move; a switch is set as a click sets it) and keeps
// every change from now on. The window keeps a pointer to the settings, which must outlive it.
void KeepWindowSettings(TForm1& form, TKeptSettings& settings);
// Puts the window back as it starts with nothing stored (the filter at its stored band while
// the sliders show theirs, "Enabled" ticked, no deep notch) and clears what is stored.
void ResetWindowToDefaults(TForm1& form, TKeptSettings* settings);
