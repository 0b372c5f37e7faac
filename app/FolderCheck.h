// "Check this folder...": how much of each MP3 in the folder the main window lists lies in the
// band the filter removes. A window of its own with a table of the files (name, duration, the
// share of the track's power in the band, the depth the filter reaches on it, a rating),
// sortable by any column, filled as the analysis goes, with a progress bar and a Cancel
// button. The analysis runs on all cores but one, below the normal priority, and keeps what
// it measured in the program's database, so that a band change re-rates every file at once
// and the next check of the folder decodes only what changed. A double click on a row plays
// the file as a double click in the main window's file list does.
#pragma once

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "listening/BandRating.h"
#include "listening/FolderAnalysis.h"

class TALBandStop;
class TAnalysisCache;
class TForm1;

// What the window and the response view print about one track for the band: the share in
// the band, the depth, the rating ("" where there is nothing to say).
struct TTrackFigureTexts {
  QString Share;   // "-9.1 dB (12.3 %)"
  QString Depth;   // "38.5 dB"
  QString Rating;  // "good", "fair", "poor", or "the band lies above this file's sound"
};
TTrackFigureTexts TrackFigureTexts(const TBandRating& rating);
// m:ss, or h:mm:ss from an hour on.
QString DurationText(double seconds);

class TFolderCheckWindow : public QWidget {
  Q_OBJECT
 public:
  enum TColumn { ColName, ColDuration, ColShare, ColDepth, ColRating, ColumnCount };
  // How often the window looks whether the band has changed while it is shown.
  static constexpr int kBandPollMs = 150;

  // filter and cache (which may be null) must outlive the window.
  TFolderCheckWindow(TALBandStop& filter, TAnalysisCache* cache, QWidget* parent = nullptr);
  ~TFolderCheckWindow() override;

  // Lists the files (full names, as the player takes them) of the folder and analyses them.
  void Check(const std::string& folder, std::vector<std::string> files);
  // What a double click on a row does with the file's name.
  void SetOnPlay(std::function<void(const std::string&)> play) { FOnPlay = std::move(play); }

  QTableWidget* Table() { return &FTable; }
  QProgressBar* Progress() { return &FProgress; }
  QPushButton* CancelButton() { return &FCancel; }
  QLabel* Status() { return &FStatus; }
  QLabel* Heading() { return &FHeading; }
  TFolderAnalysis& Analysis() { return FAnalysis; }
  // The table's row that shows file index (the order given to Check), -1 when none.
  int RowOf(int index) const;
  // The file index a row shows.
  int IndexOfRow(int row) const;

  // Rates every analysed file again for the band as it is now (the timer does this when the
  // band changes); nothing is decoded.
  void Rerate();

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void ShowResult(int index);
  void ShowProgress();
  void AnalysisFinished(bool cancelled);
  void PollBand();
  const TBandGains& GainsAt(int rate);
  QString BandText() const;

  TALBandStop& FFilter;
  TFolderAnalysis FAnalysis;
  std::string FFolder;
  QLabel FHeading;
  QTableWidget FTable;
  QProgressBar FProgress;
  QPushButton FCancel;
  QLabel FStatus;
  QTimer FBandTimer;
  uint64_t FBandVersion = 0;
  std::map<int, TBandGains> FGains;  // by rate, for FBandVersion
  std::vector<QTableWidgetItem*> FNameItems;  // by file index; each knows its row
  std::function<void(const std::string&)> FOnPlay;
};

// The context menu's entry and the window behind it, for the program's main window.
class TFolderCheck : public QObject {
  Q_OBJECT
 public:
  // The entry goes into the main window's context menu; form must outlive this object.
  explicit TFolderCheck(TForm1& form);
  ~TFolderCheck() override;

  QAction* Action() { return &FAction; }
  // The window, or nullptr before the first check.
  TFolderCheckWindow* Window() { return FWindow.get(); }
  // Checks the folder the main window lists and shows the window.
  void CheckFolder();
  // The program's database of analyses (opened on first use), or nullptr where it cannot be.
  TAnalysisCache* Cache();
  // What the response view prints about the playing file: the same figures as a row of the
  // table, once its analysis (kept, or made in the background as it plays) is there. Cheap
  // while nothing changed; none while nothing plays.
  std::vector<QString> PlayingTrackLines();

 private:
  void PlayingAnalysed(int index);

  TForm1& FForm;
  QAction FAction;
  std::unique_ptr<TAnalysisCache> FCache;
  bool FCacheTried = false;
  std::unique_ptr<TFolderCheckWindow> FWindow;
  // The playing file's analysis and the lines made from it.
  std::unique_ptr<TFolderAnalysis> FPlayingAnalysis;
  std::string FPlayingName;
  TTrackResult FPlaying;
  uint64_t FPlayingVersion = 0;
  bool FPlayingStale = true;
  std::vector<QString> FPlayingLines;
};
