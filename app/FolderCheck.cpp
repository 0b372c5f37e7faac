/*
 * Rates audio files by how much of their sound lies in the filter's band, in a sortable table for
 * one folder and as a text line for the file now playing. An analysis yields one spectrum per
 * file, and the rating is worked out from that spectrum and the filter's gains at the file's
 * sample rate, so a changed band needs new ratings but no new analysis. Both users learn of a
 * changed band by comparing the filter's DesignVersion with the one they last used. Results are
 * addressed by their index in the file list, while table rows move with sorting, so the window
 * translates between the two.
 */
#include "app/FolderCheck.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <cmath>

#include "app/Application.h"
#include "app/ResponseView.h"
#include "app/Unit1.h"
#include "filter/ALBandStop.h"
#include "player/ALDSAudioPlayer.h"
#include "listening/AnalysisCache.h"

namespace {

// What a cell sorts by (a number), so that "-9.1 dB" sorts below "-3.0 dB".
constexpr int kSortRole = Qt::UserRole + 1;
// Sort keys of the rating column: better ratings sort higher; a file not done yet lowest.
constexpr double kRatingPending = -3, kRatingUnreadable = -2, kRatingAbove = -1;

// Compares by number only when both cells carry a sort key. Name cells never get one, so that
// column sorts by its text in the order of the user's locale.
class TSortItem : public QTableWidgetItem {
 public:
  bool operator<(const QTableWidgetItem& other) const override {
    const QVariant a = data(kSortRole), b = other.data(kSortRole);
    if (a.isValid() && b.isValid()) return a.toDouble() < b.toDouble();
    return QString::localeAwareCompare(text(), other.text()) < 0;
  }
};

QString Percent(double p) { return QString::number(p, 'f', p < 1 ? 2 : 1) + " %"; }

// One decimal, without a minus sign on what rounds to 0.
QString OneDecimal(double v) { return QString::number(std::fabs(v) < 0.05 ? 0.0 : v, 'f', 1); }

}  // namespace

// Without sound in the band only Rating is filled; Share and Depth stay empty strings, which the
// table shows as blank cells.
TTrackFigureTexts TrackFigureTexts(const TBandRating& r) {
  TTrackFigureTexts t;
  t.Rating = QString::fromStdString(RatingText(r));
  if (!r.BandHasSound) return t;
  t.Share = QString("%1 dB (%2)").arg(OneDecimal(r.ShareDb), Percent(r.SharePercent));
  t.Depth = OneDecimal(r.DepthDb) + " dB";
  return t;
}

// Rounds to whole seconds before splitting, so a carry reaches the minutes and hours: 59.6 becomes
// 60 and gives "1:00", 3599.5 becomes 3600 and gives "1:00:00". Negative input gives "0:00".
QString DurationText(double seconds) {
  const long long s = std::llround(std::max(0.0, seconds));
  const QChar zero('0');
  if (s < 3600) return QString("%1:%2").arg(s / 60).arg(s % 60, 2, 10, zero);
  return QString("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, zero).arg(s % 60, 2, 10, zero);
}

// ---- window ----

TFolderCheckWindow::TFolderCheckWindow(TALBandStop& filter, TAnalysisCache* cache, QWidget* parent)
    : QWidget(parent, Qt::Window), FFilter(filter), FAnalysis(cache), FCancel("Cancel") {
  setObjectName("FolderCheck");
  setWindowTitle("Folder check");
  resize(860, 500);
  FTable.setColumnCount(ColumnCount);
  FTable.setHorizontalHeaderLabels({"Name", "Duration", "Share in band", "Filter depth", "Rating"});
  FTable.setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTable.setSelectionBehavior(QAbstractItemView::SelectRows);
  FTable.setSelectionMode(QAbstractItemView::SingleSelection);
  FTable.verticalHeader()->hide();
  FTable.setWordWrap(false);
  FTable.setTextElideMode(Qt::ElideRight);
  FTable.horizontalHeader()->setSectionResizeMode(ColRating, QHeaderView::Stretch);
  FTable.setColumnWidth(ColName, 260);
  FTable.setColumnWidth(ColDuration, 70);
  FTable.setColumnWidth(ColShare, 130);
  FTable.setColumnWidth(ColDepth, 90);
  FTable.setSortingEnabled(true);
  FTable.sortByColumn(ColName, Qt::AscendingOrder);
  FHeading.setWordWrap(true);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(&FProgress, 1);
  bottom->addWidget(&FCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(&FHeading);
  layout->addWidget(&FTable, 1);
  layout->addLayout(bottom);
  layout->addWidget(&FStatus);

  connect(&FCancel, &QPushButton::clicked, this, [this] { FAnalysis.Cancel(); });
  connect(&FAnalysis, &TFolderAnalysis::TrackDone, this, &TFolderCheckWindow::ShowResult);
  connect(&FAnalysis, &TFolderAnalysis::Finished, this, &TFolderCheckWindow::AnalysisFinished);
  connect(&FTable, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    // The clicked row is a position in the current sort order, so it must be turned into the
    // file's index before the result is looked up.
    const int index = IndexOfRow(row);
    // A file that cannot be played is reported in the error box, as from the file list.
    if (index >= 0 && FOnPlay) RunGuarded([&] { FOnPlay(FAnalysis.Result(index).Name); });
  });
  // Only the interval is set here; showEvent starts the timer and hideEvent stops it.
  FBandTimer.setInterval(kBandPollMs);
  connect(&FBandTimer, &QTimer::timeout, this, &TFolderCheckWindow::PollBand);
  FBandVersion = FFilter.DesignVersion();
}

TFolderCheckWindow::~TFolderCheckWindow() {
  // The workers stop before the table goes.
  FAnalysis.Cancel();
}

QString TFolderCheckWindow::BandText() const {
  QString band = QString("Band %1 to %2 Hz")
                     .arg(QString::number(FFilter.FreqLow(), 'f', 0), QString::number(FFilter.FreqHigh(), 'f', 0));
  if (FFilter.DeepNotch()) band += ", deep notch";
  return band;
}

// Starts over with a new file list. The old analysis is cancelled first, because its indexes refer
// to the old list, and the new one starts only after every row and FNameItems exist, because
// ShowResult finds its cells through them.
void TFolderCheckWindow::Check(const std::string& folder, std::vector<std::string> files) {
  FAnalysis.Cancel();
  FFolder = folder;
  setWindowTitle(QString("Folder check: %1").arg(QString::fromUtf8(folder.c_str())));
  FHeading.setText(QString("%1\n%2").arg(QString::fromUtf8(folder.c_str()), BandText()));
  // With sorting on, filling a cell of the sorted column could move its row, and the remaining
  // cells for i would land in another file's row.
  FTable.setSortingEnabled(false);
  // This deletes the old items, so the pointers in FNameItems are invalid until the assign below.
  FTable.clearContents();
  FTable.setRowCount(int(files.size()));
  FNameItems.assign(files.size(), nullptr);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i];
    const size_t slash = name.find_last_of('/');
    auto* nameItem = new TSortItem;
    nameItem->setText(QString::fromUtf8(name.substr(slash == std::string::npos ? 0 : slash + 1).c_str()));
    // The file's index travels with the name item when rows are sorted; IndexOfRow reads it back.
    nameItem->setData(Qt::UserRole, int(i));
    FTable.setItem(int(i), ColName, nameItem);
    FNameItems[i] = nameItem;
    for (int c = ColDuration; c < ColumnCount; ++c) {
      auto* item = new TSortItem;
      // Pending cells sort lowest: -1e9 lies below the -1000 that ShowResult gives a file without
      // sound in the band.
      item->setData(kSortRole, c == ColRating ? kRatingPending : -1e9);
      if (c != ColRating) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      FTable.setItem(int(i), c, item);
    }
  }
  FTable.setSortingEnabled(true);
  // An empty folder still gets a maximum of 1, since a range of 0 to 0 makes QProgressBar show an
  // endless busy animation.
  FProgress.setRange(0, std::max<int>(1, int(files.size())));
  FProgress.setValue(0);
  FCancel.setEnabled(true);
  FBandVersion = FFilter.DesignVersion();
  // Gains belong to one filter design, so they are dropped whenever FBandVersion is set anew.
  FGains.clear();
  FAnalysis.Start(std::move(files));
  ShowProgress();
}

// Asks the file's name item where it stands now, so the answer holds only until the next sort.
// Gives -1 for an index outside the list.
int TFolderCheckWindow::RowOf(int index) const {
  return index >= 0 && size_t(index) < FNameItems.size() && FNameItems[size_t(index)] ? FNameItems[size_t(index)]->row()
                                                                                     : -1;
}

int TFolderCheckWindow::IndexOfRow(int row) const {
  const QTableWidgetItem* item = FTable.item(row, ColName);
  return item ? item->data(Qt::UserRole).toInt() : -1;
}

// The filter's design depends on the sample rate, so the gains are computed once per rate and
// shared by the files that have it.
const TBandGains& TFolderCheckWindow::GainsAt(int rate) {
  auto it = FGains.find(rate);
  if (it == FGains.end()) it = FGains.emplace(rate, TBandGains(FFilter.DesignAt(rate))).first;
  return it->second;
}

// Fills one file's row, both when its analysis is done and again from Rerate, which relies on the
// rating being recomputed here from the kept spectrum.
void TFolderCheckWindow::ShowResult(int index) {
  const int row = RowOf(index);
  if (row < 0) return;
  const TTrackResult& r = FAnalysis.Result(index);
  // Each item is looked up afresh: a change to the sorted column moves the row.
  auto cell = [&](int column) { return FTable.item(RowOf(index), column); };
  // The duration, share and depth cells keep their pending sort key, so unreadable files stay at
  // the low end of those columns too.
  if (r.Status == TAnalysisStatus::Unreadable) {
    const QString reason = QString::fromStdString(r.Reason);
    cell(ColDuration)->setText("");
    cell(ColShare)->setText("");
    cell(ColDepth)->setText("");
    cell(ColRating)->setText("not readable: " + reason);
    cell(ColRating)->setToolTip(reason);
    cell(ColRating)->setData(kSortRole, kRatingUnreadable);
  } else if (r.Status == TAnalysisStatus::Analysed) {
    const TBandRating rating = RateTrack(r.Spectrum, GainsAt(r.Spectrum.SampleRate));
    const TTrackFigureTexts texts = TrackFigureTexts(rating);
    cell(ColDuration)->setText(DurationText(r.Spectrum.Seconds));
    cell(ColDuration)->setData(kSortRole, r.Spectrum.Seconds);
    cell(ColShare)->setText(texts.Share);
    cell(ColShare)->setData(kSortRole, rating.BandHasSound ? rating.ShareDb : -1000.0);
    cell(ColDepth)->setText(texts.Depth);
    cell(ColDepth)->setData(kSortRole, rating.BandHasSound ? rating.DepthDb : -1000.0);
    cell(ColRating)->setText(texts.Rating);
    cell(ColRating)->setToolTip("");
    // Turns the order round so that a lower Level sorts higher: 0 gets key 2, 1 gets 1 and 2 gets
    // 0, which is still above kRatingAbove at -1.
    cell(ColRating)->setData(kSortRole, rating.BandHasSound ? double(2 - int(rating.Level)) : kRatingAbove);
  }
  ShowProgress();
}

void TFolderCheckWindow::ShowProgress() {
  const int done = FAnalysis.DoneCount(), total = FAnalysis.Total();
  FProgress.setValue(done);
  int unreadable = 0;
  for (int i = 0; i < total; ++i) unreadable += FAnalysis.Result(i).Status == TAnalysisStatus::Unreadable ? 1 : 0;
  QString text = QString("%1 of %2 files checked").arg(done).arg(total);
  if (unreadable > 0) text += QString(", %1 not readable").arg(unreadable);
  // An analysis that has stopped short of the total was cancelled, giving for example "Cancelled:
  // 12 of 40 files checked".
  if (!FAnalysis.Running() && done < total) text = "Cancelled: " + text;
  FStatus.setText(text);
}

// The argument isn't needed: ShowProgress tells a cancelled run from a complete one by the counts.
void TFolderCheckWindow::AnalysisFinished(bool) {
  FCancel.setEnabled(false);
  ShowProgress();
}

// Applies a changed band to the files already analysed. Files still pending need nothing here, as
// they are rated with the new gains when their results arrive.
void TFolderCheckWindow::Rerate() {
  FGains.clear();
  FBandVersion = FFilter.DesignVersion();
  FHeading.setText(QString("%1\n%2").arg(QString::fromUtf8(FFolder.c_str()), BandText()));
  // One sort at the end instead of one move per changed cell.
  FTable.setSortingEnabled(false);
  for (int i = 0; i < FAnalysis.Total(); ++i)
    if (FAnalysis.Result(i).Status == TAnalysisStatus::Analysed) ShowResult(i);
  FTable.setSortingEnabled(true);
}

void TFolderCheckWindow::PollBand() {
  if (FFilter.DesignVersion() != FBandVersion) Rerate();
}

// The timer stands still while the window is hidden, so a band changed in that time is picked up
// at once instead of after the first interval.
void TFolderCheckWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  FBandTimer.start();
  PollBand();
}

// Spontaneous hide events come from the window system, as when minimising; close() and hide()
// cause the other kind.
void TFolderCheckWindow::hideEvent(QHideEvent* e) {
  // A closed window costs nothing: its analysis stops with it. (A minimised one goes on.)
  if (!e->spontaneous()) {
    FBandTimer.stop();
    FAnalysis.Cancel();
  }
  QWidget::hideEvent(e);
}

// Closing by Escape also cancels a running analysis, through hideEvent.
void TFolderCheckWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(e);
}

// ---- the menu entry ----

TFolderCheck::TFolderCheck(TForm1& form) : FForm(form), FAction("Check this folder...") {
  connect(&FAction, &QAction::triggered, this, [this] { CheckFolder(); });
  FForm.ViewMenu()->Menu()->addAction(&FAction);
  FForm.ViewMenu()->SetOnViewMade(
      [this](TResponseView& view) { view.SetTrackSource([this] { return PlayingTrackLines(); }); });
}

// The menu and its view hold callbacks that capture this object, so both are cleared first. The
// playing analysis and the window use the cache owned here, so they are destroyed before the
// members go.
TFolderCheck::~TFolderCheck() {
  if (TViewMenu* menu = FForm.ViewMenu()) {
    menu->SetOnViewMade({});
    if (menu->View()) menu->View()->SetTrackSource({});
  }
  FPlayingAnalysis.reset();
  FWindow.reset();
}

// The view asks for these lines, and the asking itself drives the work: a new file name starts an
// analysis, and the text is rebuilt only after the file, the band or the result has changed.
// Otherwise the kept lines are returned. With nothing playing the list is empty.
std::vector<QString> TFolderCheck::PlayingTrackLines() {
  const std::string name = FForm.player1->Playing() ? FForm.player1->FileName() : std::string();
  if (name != FPlayingName) {
    FPlayingName = name;
    // The old result is cleared before Start, because a kept analysis may deliver the new one
    // during that call and must not be overwritten afterwards.
    FPlaying = TTrackResult();
    FPlayingStale = true;
    if (!name.empty()) {
      if (!FPlayingAnalysis) {
        FPlayingAnalysis = std::make_unique<TFolderAnalysis>(Cache());
        FPlayingAnalysis->SetWorkers(1);
        connect(FPlayingAnalysis.get(), &TFolderAnalysis::TrackDone, this, &TFolderCheck::PlayingAnalysed);
      }
      FPlayingAnalysis->Start({name});  // a kept analysis is there at once
    } else if (FPlayingAnalysis) {
      FPlayingAnalysis->Cancel();
    }
  }
  const uint64_t version = FForm.band1->DesignVersion();
  if (version != FPlayingVersion) {
    FPlayingVersion = version;
    FPlayingStale = true;
  }
  if (!FPlayingStale) return FPlayingLines;
  FPlayingStale = false;
  FPlayingLines.clear();
  if (FPlayingName.empty()) return FPlayingLines;
  QString line;
  if (!FPlaying.Done) {
    line = "Playing file: measuring how much of it lies in the band...";
  } else if (FPlaying.Status == TAnalysisStatus::Unreadable) {
    line = "Playing file: not readable for the analysis: " + QString::fromStdString(FPlaying.Reason);
  } else {
    // Rates from the kept spectrum, so moving the band while a file plays only repeats this step.
    const TBandRating rating = RateTrack(FPlaying.Spectrum, TBandGains(FForm.band1->DesignAt(FPlaying.Spectrum.SampleRate)));
    const TTrackFigureTexts texts = TrackFigureTexts(rating);
    line = rating.BandHasSound ? QString("Playing file: share in band %1, filter depth %2, rating %3")
                                     .arg(texts.Share, texts.Depth, texts.Rating)
                               : "Playing file: " + texts.Rating;
  }
  FPlayingLines.push_back(line);
  return FPlayingLines;
}

// Accepts a result only if it is for the file now playing; a late one for an earlier file fails
// the name check. The text isn't rebuilt here but at the view's next request.
void TFolderCheck::PlayingAnalysed(int index) {
  if (!FPlayingAnalysis || index != 0 || FPlayingAnalysis->Total() != 1) return;
  const TTrackResult& r = FPlayingAnalysis->Result(0);
  if (r.Name != FPlayingName) return;
  FPlaying = r;
  FPlayingStale = true;
}

// Opens the cache on first use and tries only once, so after a failure each later call returns
// null without another attempt. The object stays owned here; callers get a plain pointer.
TAnalysisCache* TFolderCheck::Cache() {
  if (!FCacheTried) {
    FCacheTried = true;
    FCache = std::make_unique<TAnalysisCache>(TListeningDatabase::DefaultPath());
    // Without its database the check still works; it only decodes every file each time.
    if (!FCache->IsOpen()) FCache.reset();
  }
  return FCache.get();
}

// The window is made once and reused, but each call checks the file list's current folder from the
// beginning.
void TFolderCheck::CheckFolder() {
  if (!FWindow) {
    FWindow = std::make_unique<TFolderCheckWindow>(*FForm.band1, Cache(), &FForm);
    FWindow->SetOnPlay([this](const std::string& name) { FForm.OpenFile(name); });
  }
  FWindow->show();
  FWindow->raise();
  FWindow->activateWindow();
  FWindow->Check(FForm.FileListBox1->Directory(), FForm.FileListBox1->FilePaths());
}
