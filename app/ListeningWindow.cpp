/*
 * Draws recent listening per day against the goal and keeps the recorder in step with the
 * controls. Refresh brings the log up to date and caches the day totals in minutes; Redraw
 * rebuilds the whole chart from that cache, so a new goal needs no second read of the days, only a
 * new streak. The recorder and the settings are held by reference and must outlive the window.
 */
#include "app/ListeningWindow.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineSeries>
#include <QMessageBox>
#include <QStackedBarSeries>
#include <QStandardPaths>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ListeningRecorder.h"
#include "app/ListeningSettings.h"

TListeningWindow::TListeningWindow(TListeningRecorder& recorder, TListeningSettings& settings, QWidget* parent)
    : QWidget(parent, Qt::Window), FRecorder(recorder), FSettings(settings) {
  setWindowTitle("Listening");
  FChart = new QChart();
  FChart->legend()->setAlignment(Qt::AlignBottom);
  FView = new QChartView(FChart, this);
  FView->setRenderHint(QPainter::Antialiasing);
  FView->setMinimumSize(760, 360);

  FGoal = new QSpinBox(this);
  FGoal->setRange(TListeningSettings::MinGoalMinutes, TListeningSettings::MaxGoalMinutes);
  FGoal->setSingleStep(5);
  FGoal->setSuffix(" min");
  FGoal->setValue(FSettings.GoalMinutes());
  auto* goalLabel = new QLabel("Daily goal (with the filter on):", this);
  goalLabel->setBuddy(FGoal);
  FStreakLabel = new QLabel(this);
  FTodayLabel = new QLabel(this);
  FKeep = new QCheckBox("Keep a listening log", this);
  FKeep->setToolTip("The log stays on this computer; nothing is sent anywhere.");
  // The box takes the recorder's state, not the stored setting, and does so before toggled is
  // connected, so nothing is stored back here.
  FKeep->setChecked(FRecorder.Enabled());
  FExport = new QPushButton("Export CSV...", this);
  FClear = new QPushButton("Clear the log", this);

  auto* goalRow = new QHBoxLayout;
  goalRow->addWidget(goalLabel);
  goalRow->addWidget(FGoal);
  goalRow->addStretch(1);
  goalRow->addWidget(FTodayLabel);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(FKeep);
  buttons->addStretch(1);
  buttons->addWidget(FExport);
  buttons->addWidget(FClear);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FView, 1);
  layout->addLayout(goalRow);
  layout->addWidget(FStreakLabel);
  layout->addLayout(buttons);

  // Connected after setValue above, which would otherwise store the goal and redraw before FToday
  // is set.
  connect(FGoal, &QSpinBox::valueChanged, this, [this](int minutes) {
    FSettings.SetGoalMinutes(minutes);
    Redraw();
  });
  connect(FKeep, &QCheckBox::toggled, this, [this](bool on) {
    FSettings.SetKeepLog(on);
    FRecorder.SetEnabled(on);
  });
  connect(FExport, &QPushButton::clicked, this, [this] { ExportClicked(); });
  connect(FClear, &QPushButton::clicked, this, [this] { ClearClicked(); });
  FConfirm = [this](const QString& question) {
    return QMessageBox::question(this, "Clear the log", question) == QMessageBox::Yes;
  };
  FChooseFile = [this] {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileDialog::getSaveFileName(this, "Export the listening log", folder + "/listening.csv",
                                        "CSV files (*.csv)");
  };
  Refresh();
}

TListeningWindow::~TListeningWindow() = default;

void TListeningWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(e);
}

void TListeningWindow::Refresh() {
  FRecorder.Sample();
  FRecorder.Write();
  // The date is kept with the minutes, so a Redraw after midnight still labels the bars with the
  // days they were read for.
  FToday = QDate::currentDate();
  const std::vector<TListeningDay> days = FRecorder.Log().Days(FToday.addDays(1 - Days), FToday);
  FMinutesOn.clear();
  FMinutesOff.clear();
  for (const TListeningDay& d : days) {
    FMinutesOn.push_back(d.SecondsOn / 60.0);
    FMinutesOff.push_back(d.SecondsOff / 60.0);
  }
  Redraw();
}

void TListeningWindow::Redraw() {
  const int goal = FGoal->value();
  FStreak = FRecorder.Log().Streak(FToday, goal);
  FChart->removeAllSeries();
  // The chart deletes the series it drops, but an axis it lets go of is the caller's.
  for (QAbstractAxis* axis : FChart->axes()) {
    FChart->removeAxis(axis);
    delete axis;
  }

  auto* on = new QBarSet("With the filter on");
  auto* off = new QBarSet("With the filter off");
  on->setColor(QColor(0x1f, 0x5f, 0xa8));
  off->setColor(QColor(0xa8, 0xc4, 0xe0));
  QStringList categories;
  // Starting from the goal keeps its line inside the chart when every day falls short of it.
  double most = goal;
  for (size_t i = 0; i < FMinutesOn.size(); ++i) {
    *on << FMinutesOn[i];
    *off << FMinutesOff[i];
    most = std::max(most, FMinutesOn[i] + FMinutesOff[i]);
    // The last entry is today: with 28 entries, index 0 is 27 days back and index 27 is FToday.
    const QDate day = FToday.addDays(static_cast<qint64>(i) + 1 - static_cast<qint64>(FMinutesOn.size()));
    categories << day.toString("d");
  }
  auto* bars = new QStackedBarSeries();
  // The first set lies at the bottom of the stack, so the minutes that count toward the goal rise
  // from zero and can be read against its line.
  bars->append(on);
  bars->append(off);
  FChart->addSeries(bars);

  auto* x = new QBarCategoryAxis();
  x->append(categories);
  // 28 day numbers under the bars: small enough to be read whole.
  QFont small = x->labelsFont();
  // The floor of 6 also covers a font sized in pixels, whose pointSizeF is -1.
  small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.8));
  x->setLabelsFont(small);
  x->setTitleText(QString("%1 to %2 (today)").arg(FToday.addDays(1 - Days).toString("d MMM"), FToday.toString("d MMM")));
  auto* y = new QValueAxis();
  // A tenth of headroom, rounded up to a full ten: a longest day of 130 minutes gives 143, so the
  // axis ends at 150.
  y->setRange(0, std::ceil(most * 1.1 / 10.0) * 10.0);
  y->setTitleText("minutes");
  y->setLabelFormat("%d");
  FChart->addAxis(x, Qt::AlignBottom);
  FChart->addAxis(y, Qt::AlignLeft);
  // attachAxis works only when the chart already holds both the series and the axis, hence
  // addSeries and addAxis first.
  bars->attachAxis(x);
  bars->attachAxis(y);

  // The goal as a line across the bars (the category axis runs from -0.5 to n - 0.5).
  auto* line = new QLineSeries();
  line->setName(QString("Daily goal, %1 min").arg(goal));
  line->setColor(QColor(0xd0, 0x60, 0x20));
  auto* lineX = new QValueAxis();
  lineX->setRange(-0.5, static_cast<double>(FMinutesOn.size()) - 0.5);
  lineX->setVisible(false);
  line->append(-0.5, goal);
  line->append(static_cast<double>(FMinutesOn.size()) - 0.5, goal);
  FChart->addSeries(line);
  FChart->addAxis(lineX, Qt::AlignTop);
  line->attachAxis(lineX);
  line->attachAxis(y);

  FChart->setTitle(QString("The last %1 days").arg(Days));
  FStreakLabel->setText(FStreak == 1 ? QString("Goal met 1 day in a row")
                                     : QString("Goal met %1 days in a row").arg(FStreak));
  // Only filter-on minutes count, and the cast below cuts fractions off: 89.9 shows as 89, so the
  // label does not reach a goal of 90 early.
  const double today = FMinutesOn.empty() ? 0 : FMinutesOn.back();
  FTodayLabel->setText(QString("Today: %1 of %2 min with the filter on").arg(static_cast<int>(today)).arg(goal));
}

bool TListeningWindow::ExportTo(const QString& file) {
  FRecorder.Sample();
  FRecorder.Write();
  return FRecorder.Log().ExportCsv(file);
}

void TListeningWindow::ExportClicked() {
  // Without a chooser the export counts as cancelled, whereas a missing FConfirm in ClearClicked
  // counts as a yes.
  const QString file = FChooseFile ? FChooseFile() : QString();
  if (file.isEmpty()) return;
  if (!ExportTo(file)) QMessageBox::warning(this, "Export the listening log", "Cannot write " + file + ".");
}

void TListeningWindow::ClearClicked() {
  if (FConfirm && !FConfirm("Remove every entry of the listening log?")) return;
  // The running stretch is booked before clearing, so the Sample inside Refresh adds only the time
  // since.
  FRecorder.Sample();
  FRecorder.Log().Clear();
  Refresh();
}
