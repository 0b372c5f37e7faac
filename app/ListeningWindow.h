// The "Listening..." window: the last 28 days of the listening log as bars (minutes with the
// filter on and with it off, stacked) against the daily goal that the listener sets (minutes
// with the filter on count toward it), the streak of days the goal was met, the log exported
// as CSV, "Keep a listening log" (the log stays on this computer) and "Clear the log". It
// reads the log through the recorder's store; it keeps nothing of its own.
#pragma once

#include <QCheckBox>
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>
#include <functional>

class TListeningRecorder;
class TListeningSettings;
class QChart;
class QChartView;

class TListeningWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int Days = 28;

  TListeningWindow(TListeningRecorder& recorder, TListeningSettings& settings, QWidget* parent = nullptr);
  ~TListeningWindow() override;

  // Reads the log again (what is pending is written first) and redraws.
  void Refresh();
  // Writes the log as CSV to a file; false when it could not be written.
  bool ExportTo(const QString& file);

  // The last drawn days, oldest first, in minutes.
  const std::vector<double>& MinutesOn() const { return FMinutesOn; }
  const std::vector<double>& MinutesOff() const { return FMinutesOff; }
  int Streak() const { return FStreak; }
  QDate LastDay() const { return FToday; }

  QSpinBox* GoalBox() { return FGoal; }
  QCheckBox* KeepBox() { return FKeep; }
  QPushButton* ExportButton() { return FExport; }
  QPushButton* ClearButton() { return FClear; }
  QLabel* StreakLabel() { return FStreakLabel; }
  QChart* Chart() { return FChart; }
  // Asked before the log is cleared (a yes/no box by default); tests answer it themselves.
  void SetConfirm(std::function<bool(const QString&)> confirm) { FConfirm = std::move(confirm); }
  // Asked for the file to export to (a file dialog by default).
  void SetChooseFile(std::function<QString()> choose) { FChooseFile = std::move(choose); }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Redraw();
  void ExportClicked();
  void ClearClicked();

  TListeningRecorder& FRecorder;
  TListeningSettings& FSettings;
  QChart* FChart = nullptr;
  QChartView* FView = nullptr;
  QSpinBox* FGoal = nullptr;
  QCheckBox* FKeep = nullptr;
  QPushButton* FExport = nullptr;
  QPushButton* FClear = nullptr;
  QLabel* FStreakLabel = nullptr;
  QLabel* FTodayLabel = nullptr;
  std::vector<double> FMinutesOn, FMinutesOff;
  int FStreak = 0;
  QDate FToday;
  std::function<bool(const QString&)> FConfirm;
  std::function<QString()> FChooseFile;
};
