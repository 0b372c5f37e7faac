// What makes the program one that can be left playing, beside the window (which stays as it
// is): "Pause" (Ctrl+Space and the keyboard's media keys), "Play on through the folder" and
// "Listening..." on the window's context menu; the list of files that plays (the folder's
// files in the file list's order) and the file of it that plays, shown in the list and across
// the window; the listening log, fed while music is heard; and the desktop's media controls
// (MPRIS on the session bus), where the build and the desktop have them.
//
// Main thread.
#pragma once

#include <QAction>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QObject>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "app/ListeningRecorder.h"
#include "app/ListeningSettings.h"
#include "app/PlayList.h"

class TForm1;
class TListeningWindow;
class TMediaInterface;

class TPlaybackControls : public QObject {
  Q_OBJECT
 public:
  // Space belongs to the focused control; Ctrl+Space is taken by none of the window's.
  static QKeySequence PauseKeys() { return QKeySequence(Qt::CTRL | Qt::Key_Space); }
  // How often the state of what plays is looked at while something plays.
  static constexpr int WatchMs = 250;

  enum class TStatus { Stopped, Playing, Paused };

  // form must outlive this object. logPath: the listening log's database file.
  TPlaybackControls(TForm1& form, const QString& logPath);
  ~TPlaybackControls() override;

  QAction* PauseAction() { return &FPause; }
  QAction* PlayOnAction() { return &FPlayOn; }
  QAction* ListeningAction() { return &FListening; }
  TPlayList& PlayList() { return FList; }
  TListeningRecorder& Recorder() { return *FRecorder; }
  TListeningSettings& Settings() { return FSettings; }
  // The listening window, or nullptr before it was first shown (always, in a build without it).
  TListeningWindow* ListeningWindow() { return FListeningWindow.get(); }
  // The media interface on the session bus, or nullptr where there is none.
  TMediaInterface* MediaInterface() { return FMedia.get(); }

  // ---- what the window tells: a file is about to start (a double click, a file handed
  // over), and it has started ----
  void FileStarting();
  // The list is the file list's entries when it shows the file, else the file alone.
  void FileStarted(const std::string& path);
  // Files given together (the command line): they play in turn, each following the one
  // before as play on does, whether or not play on is ticked; one that cannot be played is
  // reported and skipped. A file the listener chooses meanwhile ends the list.
  void PlayFiles(const std::vector<std::string>& files);

  // ---- commands (also of the media keys and the desktop's media controls); an error of a
  // file that cannot be played is raised as a double click raises it ----
  void PlayPause();
  // Resumes what is paused, or plays the file of the list (or the one selected).
  void Play();
  void Pause();
  void Stop();
  void Next();
  void Previous();

  TStatus Status() const;
  // The file that plays or is paused, empty when none.
  std::string CurrentFile() const;
  // How far into the current file playing has gone (pauses left out), microseconds.
  int64_t PositionUs() const;

  // The listening window, made on first use.
  void ShowListening();

 signals:
  // The status, the current file or what can be done changed.
  void StateChanged();

 private:
  void PlayFile(const std::string& path);
  void CurrentChanged();
  void Watch();
  void SyncPauseAction();
  TListeningRecorder::TState Heard() const;

  TForm1& FForm;
  TListeningSettings FSettings;
  TPlayList FList;
  QAction FPause;
  QAction FPlayOn;
  QAction FListening;
  std::vector<std::unique_ptr<QAction>> FMediaKeys;
  std::unique_ptr<TListeningRecorder> FRecorder;
  std::unique_ptr<TListeningWindow> FListeningWindow;
  std::unique_ptr<TMediaInterface> FMedia;
  QTimer FWatch;
  TStatus FLastStatus = TStatus::Stopped;
  bool FKeepList = false;  // a file of a given list starts: the list stays
  // The current file's position: played before the last start or resume, and since then.
  int64_t FPlayedUs = 0;
  QElapsedTimer FPlayingSince;
};
