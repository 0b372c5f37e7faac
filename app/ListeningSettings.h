// What the listening window keeps between runs, in the desktop's usual settings place (Qt's
// settings under the application's organisation and name, the file the window's kept
// settings use): "Keep a listening log" (on) and the daily goal in minutes (90). Each is
// written when it changes. ("Play on through the folder" is one of the window's kept
// switches, KeptSettings.)
#pragma once

#include <QSettings>

class TListeningSettings {
 public:
  static constexpr int DefaultGoalMinutes = 90;
  static constexpr int MinGoalMinutes = 5;
  static constexpr int MaxGoalMinutes = 600;

  TListeningSettings();

  bool KeepLog() const;
  void SetKeepLog(bool on);
  // Within MinGoalMinutes .. MaxGoalMinutes.
  int GoalMinutes() const;
  void SetGoalMinutes(int minutes);

 private:
  void Put(const char* key, const QVariant& value);
  QSettings FSettings;
};
