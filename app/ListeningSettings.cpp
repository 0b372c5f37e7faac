/*
 * Reads and stores two preferences, clamping the goal both ways, so that a stored 1000 still reads
 * as 600.
 */
#include "app/ListeningSettings.h"

#include <algorithm>

namespace {
const char* const KeepLogKey = "listening/keepLog";
const char* const GoalKey = "listening/goalMinutes";
}  // namespace

TListeningSettings::TListeningSettings() = default;

bool TListeningSettings::KeepLog() const { return FSettings.value(KeepLogKey, true).toBool(); }
void TListeningSettings::SetKeepLog(bool on) { Put(KeepLogKey, on); }

int TListeningSettings::GoalMinutes() const {
  bool ok = false;
  const int v = FSettings.value(GoalKey, DefaultGoalMinutes).toInt(&ok);
  // A stored value that is no integer gives 90; without the check toInt's 0 would be clamped to 5.
  return ok ? std::clamp(v, MinGoalMinutes, MaxGoalMinutes) : DefaultGoalMinutes;
}

void TListeningSettings::SetGoalMinutes(int minutes) {
  Put(GoalKey, std::clamp(minutes, MinGoalMinutes, MaxGoalMinutes));
}

void TListeningSettings::Put(const char* key, const QVariant& value) {
  FSettings.setValue(key, value);
  FSettings.sync();
}
