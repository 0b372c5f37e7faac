// The switches of playing on and of the listening log that are kept between runs, in the
// desktop's usual settings place (Qt's settings under the application's organisation and
// name): "Play on through the folder" (off until the listener turns it on), "Keep a
// listening log" (on) and the daily goal in minutes (90). Each is written when it changes.
#pragma once

#include <QSettings>

class TListeningSettings {
 public:
  static constexpr int DefaultGoalMinutes = 90;
  static constexpr int MinGoalMinutes = 5;
  static constexpr int MaxGoalMinutes = 600;

  TListeningSettings();

  bool PlayOn() const;
  void SetPlayOn(bool on);
  bool KeepLog() const;
  void SetKeepLog(bool on);
  // Within MinGoalMinutes .. MaxGoalMinutes.
  int GoalMinutes() const;
  void SetGoalMinutes(int minutes);

 private:
  void Put(const char* key, const QVariant& value);
  QSettings FSettings;
};
