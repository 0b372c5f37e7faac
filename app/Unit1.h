// The program's one window: pick an MP3 file with the linked drive, directory and file
// controls, play it with a double click, set the stop band with two sliders and switch the
// filter with a check box. The window and its components are created from the stored
// window description (Unit1.window, compiled in).
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/Controls.h"
#include "app/FileCtrls.h"
#include "app/PlaybackControls.h"
#include "app/FolderCheck.h"
#include "app/ViewMenu.h"
#include "framework/LPStreamable.h"

class TALDSAudioPlayer;
class TALDSAudioOut;
class TALBandStop;
class TFinderWindow;
class TKeptSettings;

// Registers the classes that the window's description names (idempotent).
void RegisterAppClasses();

class TForm1 : public QWidget, public TObject, public TLPStreamRoot {
  Q_OBJECT
 public:
  // Creates the window from its stored description, then runs FormCreate.
  explicit TForm1(QWidget* parent = nullptr);
  // Creates the window from another description (same classes and handlers).
  TForm1(const std::string& description, const std::string& sourceName, QWidget* parent = nullptr);
  // Destroys the components, then the controls, each in the reverse order of creation.
  ~TForm1() override;
  std::string ClassName() const override { return "TForm1"; }

  // The stored description of this window, as compiled into the program.
  static const std::string& StoredDescription();

  TLPStreamable* CreateChild(const std::string& className, const std::string& name) override;

  std::string Caption() const { return windowTitle().toStdString(); }

  // Opens a file as a desktop hands it over ("Open with", the command line): shows its folder
  // in the lists and plays it as a double click on its entry does. A file that the list does
  // not show (another extension) plays all the same; one that cannot be played is reported
  // like any other. A folder is opened in the lists, and nothing plays.
  void OpenFile(const std::string& path);

  // Event handlers.
  void FormCreate(TObject* Sender);
  void CheckBox2Click(TObject* Sender);
  void TrackBar1Change(TObject* Sender);
  void TrackBar2Change(TObject* Sender);
  void FileListBox1DblClick(TObject* Sender);

  // The context menu and shortcuts of the response view and the deep notch.
  TViewMenu* ViewMenu() { return FViewMenu.get(); }
  // Pause, play on, the media keys and controls, and the listening log.
  TPlaybackControls* Playback() { return FPlayback.get(); }

  // Moves both sliders to a band (Hz), so that their labels and the filter follow as after
  // a slider move (also when neither moves: the filter then takes the sliders' band).
  void MoveSliders(int lower, int upper);
  // Puts the band, the labels and "Enabled" back as the window started with nothing stored:
  // the sliders at their stored places, the filter at its stored band.
  void ResetToStart();
  // The pitch finder ("Find my pitch..."), made when first asked for; nullptr before.
  void ShowPitchFinder();
  TFinderWindow* PitchFinder() { return FFinder.get(); }
  // The settings kept between runs, when the program keeps them (it must outlive the window);
  // without them the finder keeps its matches for this run only.
  void SetKeptSettings(TKeptSettings* settings) { FKept = settings; }
  TKeptSettings* KeptSettings() const { return FKept; }

 signals:
  // The band was set by MoveSliders.
  void BandMoved();
 public:
  // "Check this folder..." on that menu.
  TFolderCheck* FolderCheck() { return FFolderCheck.get(); }

  // Components created from the description (declaration order).
  TALDSAudioPlayer* player1 = nullptr;
  TALDSAudioOut* ALDSAudioOut1 = nullptr;
  TTrackBar* TrackBar1 = nullptr;
  TLabel* Label1 = nullptr;
  TXPManifest* XPManifest1 = nullptr;
  TLabel* Label2 = nullptr;
  TLabel* Label3 = nullptr;
  TTrackBar* TrackBar2 = nullptr;
  TALBandStop* band1 = nullptr;
  TCheckBox* CheckBox2 = nullptr;
  TFileListBox* FileListBox1 = nullptr;
  TDirectoryListBox* DirectoryListBox1 = nullptr;
  TDriveComboBox* DriveComboBox1 = nullptr;

 protected:
  // A window at its stored place is moved onto the screen where part of it would be outside.
  void showEvent(QShowEvent* e) override;

 private:
  void DefineFormProperties();
  void Create(const std::string& description, const std::string& sourceName);
  template <typename T>
  T* Field(const std::string& name, bool required = true);
  void UpdateFrame();
  void ApplyTabOrder();

  std::vector<QWidget*> FControls;  // in creation order
  std::unique_ptr<TViewMenu> FViewMenu;
  std::unique_ptr<TPlaybackControls> FPlayback;
  std::unique_ptr<TFinderWindow> FFinder;
  TKeptSettings* FKept = nullptr;
  // As the description left them, for ResetToStart.
  int FStartLower = 0, FStartUpper = 0;
  double FStartLow = 0, FStartHigh = 0;
  std::unique_ptr<TFolderCheck> FFolderCheck;
  TNotifyEvent FOnCreate;
  int FClientWidth = 0;
  int FClientHeight = 0;
  bool FSizeable = true;
  bool FSystemMenu = true;
  bool FMinimize = true;
  bool FMaximize = true;
  bool FDesignedPosition = false;
  int FLeft = 0;
  int FTop = 0;
};
