#include "app/PlaybackControls.h"

#include <QMessageBox>
#include <QSignalBlocker>
#include <cmath>
#include <filesystem>

#include "app/Application.h"
#include "app/Unit1.h"
#include "filter/ALBandStop.h"
#include "framework/SLExceptions.h"
#include "player/ALDSAudioPlayer.h"
#ifdef BANDSTOP_MEDIA_INTERFACE
#include "app/MediaInterface.h"
#else
// A build without D-Bus has no media interface to make.
class TMediaInterface {};
#endif
#ifdef BANDSTOP_LISTENING_WINDOW
#include "app/ListeningWindow.h"
#else
// A build without Qt Charts has no listening window (the log is kept all the same).
class TListeningWindow {};
#endif

TPlaybackControls::TPlaybackControls(TForm1& form, const QString& logPath)
    : FForm(form), FPause("Pause"), FPlayOn("Play on through the folder"), FListening("Listening...") {
  FPause.setCheckable(true);
  FPause.setShortcut(PauseKeys());
  FPause.setShortcutContext(Qt::WindowShortcut);
  // Off at a first start; the window's kept settings tick it where it was kept ticked.
  FPlayOn.setCheckable(true);
  FListening.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  FListening.setShortcutContext(Qt::WindowShortcut);
  connect(&FPause, &QAction::triggered, this, [this] { RunGuarded([this] { PlayPause(); }); });
  connect(&FPlayOn, &QAction::toggled, this, [this](bool on) { FList.SetPlayOn(on); });
  connect(&FListening, &QAction::triggered, this, [this] { ShowListening(); });

  if (QMenu* menu = FForm.ViewMenu() ? FForm.ViewMenu()->Menu() : nullptr) {
    menu->addSeparator();
    menu->addAction(&FPause);
    menu->addAction(&FPlayOn);
#ifdef BANDSTOP_LISTENING_WINDOW
    menu->addAction(&FListening);
#endif
  }
  FForm.addAction(&FPause);
#ifdef BANDSTOP_LISTENING_WINDOW
  FForm.addAction(&FListening);
#endif

  // The keyboard's media keys, where the desktop hands them to the window rather than to the
  // media controls of the session bus.
  const std::pair<Qt::Key, void (TPlaybackControls::*)()> keys[] = {
      {Qt::Key_MediaTogglePlayPause, &TPlaybackControls::PlayPause}, {Qt::Key_MediaPlay, &TPlaybackControls::Play},
      {Qt::Key_MediaPause, &TPlaybackControls::Pause},  {Qt::Key_MediaStop, &TPlaybackControls::Stop},
      {Qt::Key_MediaNext, &TPlaybackControls::Next},    {Qt::Key_MediaPrevious, &TPlaybackControls::Previous},
  };
  for (const auto& [key, command] : keys) {
    auto action = std::make_unique<QAction>();
    action->setShortcut(QKeySequence(key));
    action->setShortcutContext(Qt::ApplicationShortcut);
    connect(action.get(), &QAction::triggered, this, [this, command = command] { RunGuarded([&] { (this->*command)(); }); });
    FForm.addAction(action.get());
    FMediaKeys.push_back(std::move(action));
  }

  FForm.player1->SetOnNextFile([this](TObject*) { return FList.FileAfterEnd(); });
  // A file of the list that cannot be played is reported as a double click on it would be,
  // from the event loop, while the next one plays.
  FForm.player1->SetOnNextFileFailed([this](TObject*, const ESLException& error) {
    QTimer::singleShot(0, this, [error] { ShowException(error); });
  });
  FList.SetOnCurrentChanged([this] {
    // Shown once the player has taken the file up (a file that fails is skipped).
    QTimer::singleShot(0, this, [this] { CurrentChanged(); });
  });

  auto log = std::make_unique<TListeningLog>(logPath);
  log->SetOnError([this](const QString& error) {
    // Said once; the music plays on.
    auto* box = new QMessageBox(QMessageBox::Warning, "Bandstop Player",
                                error + "\n\nThe music plays on; listening is not logged.", QMessageBox::Ok, &FForm);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
  });
  FRecorder = std::make_unique<TListeningRecorder>([this] { return Heard(); }, std::move(log));
  FRecorder->SetEnabled(FSettings.KeepLog());

  FWatch.setInterval(WatchMs);
  connect(&FWatch, &QTimer::timeout, this, [this] { Watch(); });

#ifdef BANDSTOP_MEDIA_INTERFACE
  FMedia = TMediaInterface::Connect(*this);
#endif
}

TPlaybackControls::~TPlaybackControls() {
  FForm.player1->SetOnNextFile({});
  FForm.player1->SetOnNextFileFailed({});
  FMedia.reset();
  FListeningWindow.reset();
  FRecorder.reset();
}

TListeningRecorder::TState TPlaybackControls::Heard() const {
  TListeningRecorder::TState s;
  s.Heard = Status() == TStatus::Playing;
  s.FilterOn = FForm.band1->Enabled();
  s.BandLow = static_cast<int>(std::lround(FForm.band1->FreqLow()));
  s.BandHigh = static_cast<int>(std::lround(FForm.band1->FreqHigh()));
  return s;
}

TPlaybackControls::TStatus TPlaybackControls::Status() const {
  if (!FForm.player1->Playing()) return TStatus::Stopped;
  return FForm.player1->Paused() ? TStatus::Paused : TStatus::Playing;
}

std::string TPlaybackControls::CurrentFile() const {
  return Status() == TStatus::Stopped ? std::string() : FForm.player1->FileName();
}

int64_t TPlaybackControls::PositionUs() const {
  return FPlayedUs + (FLastStatus == TStatus::Playing ? FPlayingSince.nsecsElapsed() / 1000 : 0);
}

void TPlaybackControls::FileStarting() {
  // A new file plays, also when the last one was paused.
  if (FForm.player1->Paused()) FForm.player1->SetPaused(false);
}

void TPlaybackControls::FileStarted(const std::string& path) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  int current = -1;
  if (FKeepList) {
    FPlayedUs = 0;
    FPlayingSince.start();
    FWatch.start();
    Watch();
    return;
  }
  if (!path.empty()) {
    const std::vector<std::string> listed = FForm.FileListBox1->FilePaths();
    for (size_t i = 0; i < listed.size(); ++i)
      if (PathOf(listed[i]) == PathOf(path)) current = static_cast<int>(i);
    if (current >= 0) {
      files = listed;
    } else {
      files = {path};
      current = 0;
    }
  }
  FList.SetFiles(std::move(files), current);
  FPlayedUs = 0;
  FPlayingSince.start();
  FWatch.start();
  Watch();
}

void TPlaybackControls::PlayFiles(const std::vector<std::string>& files) {
  FList.SetFiles(files, -1, true);
  // The first that opens plays; the others follow it at its end.
  for (std::string path = FList.MoveNext(); !path.empty(); path = FList.MoveNext()) {
    FKeepList = true;
    const bool opened = RunGuarded([&] { FForm.OpenFile(path); });
    FKeepList = false;
    if (opened && Status() != TStatus::Stopped) break;
  }
}

void TPlaybackControls::CurrentChanged() {
  // The window shows the file that plays: its entry in the list, when the list shows its
  // folder, and its name across the window.
  FPlayedUs = 0;
  FPlayingSince.start();
  if (Status() != TStatus::Stopped) {
    const std::string path = FForm.player1->FileName();
    const std::filesystem::path p = PathOf(path);
    if (PathOf(FForm.FileListBox1->Directory()) == p.parent_path()) FForm.FileListBox1->SelectFile(PathText(p.filename()));
    FForm.Label2->SetCaption(ExtractFileName(path));
    FWatch.start();
  }
  emit StateChanged();
}

void TPlaybackControls::Watch() {
  FRecorder->Sample();
  const TStatus status = Status();
  if (status != FLastStatus) {
    if (FLastStatus == TStatus::Playing) FPlayedUs += FPlayingSince.nsecsElapsed() / 1000;
    if (status == TStatus::Playing) FPlayingSince.start();
    if (status == TStatus::Stopped) FPlayedUs = 0;
    FLastStatus = status;
    SyncPauseAction();
    emit StateChanged();
  }
  if (status == TStatus::Stopped) FWatch.stop();
}

void TPlaybackControls::SyncPauseAction() {
  QSignalBlocker block(&FPause);
  FPause.setChecked(Status() == TStatus::Paused);
}

void TPlaybackControls::PlayPause() {
  switch (Status()) {
    case TStatus::Playing: Pause(); break;
    case TStatus::Paused: Play(); break;
    case TStatus::Stopped: Play(); break;
  }
  SyncPauseAction();
}

void TPlaybackControls::Play() {
  if (Status() == TStatus::Paused) {
    FForm.player1->SetPaused(false);
    Watch();
    return;
  }
  if (Status() == TStatus::Playing) return;
  const std::string file = FList.CurrentFile();
  if (!file.empty()) {
    PlayFile(file);
  } else if (!FForm.FileListBox1->FileName().empty()) {
    FForm.FileListBox1DblClick(FForm.FileListBox1);
  }
}

void TPlaybackControls::Pause() {
  if (Status() != TStatus::Playing) return;
  FForm.player1->SetPaused(true);
  Watch();
}

void TPlaybackControls::Stop() {
  FileStarting();
  FForm.player1->Stop();
  Watch();
}

void TPlaybackControls::Next() {
  const std::string file = FList.MoveNext();
  if (!file.empty()) PlayFile(file);
}

void TPlaybackControls::Previous() {
  const std::string file = FList.MovePrevious();
  if (!file.empty()) PlayFile(file);
}

void TPlaybackControls::PlayFile(const std::string& path) {
  // As a double click on its entry plays a file: an error ends it here, and the name
  // across the window stays.
  FileStarting();
  FForm.player1->Stop();
  FForm.player1->SetFileName(path);
  FForm.player1->Start();
  FForm.Label2->SetCaption(ExtractFileName(path));
  FPlayedUs = 0;
  FPlayingSince.start();
  FWatch.start();
  Watch();
  CurrentChanged();
}

void TPlaybackControls::ShowListening() {
#ifdef BANDSTOP_LISTENING_WINDOW
  if (!FListeningWindow) {
    FListeningWindow = std::make_unique<TListeningWindow>(*FRecorder, FSettings, &FForm);
  }
  FListeningWindow->Refresh();
  FListeningWindow->show();
  FListeningWindow->raise();
  FListeningWindow->activateWindow();
#endif
}
