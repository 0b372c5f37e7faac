// "Find my pitch": a window beside the main one that guides a listener to the pitch of their
// tinnitus by ear and sets the band around it. It plays its sounds through the program's own
// output, without the notch (TToneRoute), and leaves the chain as it was when it closes.
//
// The steps, one page each: a sound like the tinnitus (tone or noise band, which ear) and a
// loudness like it; the pitch (a slider on the octave scale from 250 Hz to 12 kHz and the
// keys); the A-or-B step; the octave check; then the matches of the rounds, their spread and
// mean, and the band (a width around the matched pitch, or a pitch or two edges typed in),
// which "Use this band" puts on the sliders. Everything works from the keyboard: Space plays
// and stops the sound, Up/Down move the pitch by 1/12 octave (with Shift by 1/48), + and -
// change the level by 1 dB, Enter takes the pitch as a match, A/B and 1/2/3 answer.
#pragma once

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/BandChoice.h"
#include "app/PitchMatch.h"
#include "framework/LPComponent.h"

class TForm1;
class TToneSource;
class TToneRoute;

class TFinderWindow : public QDialog {
  Q_OBJECT
 public:
  enum TPage { pgSound, pgPitch, pgCompare, pgOctave, pgResult };
  // The pitch slider's steps: 1/48 octave each.
  static constexpr int StepsPerOctave = 48;
  static constexpr double LevelMinDb = -90;
  // How long each sound of a comparison lasts, and the gaps between them (ms).
  static constexpr int SoundMs = 1000, GapMs = 400, RestMs = 900;

  // A window owned by the main window's object (it must outlive this one).
  explicit TFinderWindow(TForm1& form);
  ~TFinderWindow() override;

  // Shows the window for a new sitting (from the first page) or brings it to the front.
  void Open();

  TPage Page() const { return static_cast<TPage>(FPages->currentIndex()); }
  double Pitch() const;  // the pitch slider's (Hz)
  void SetPitch(double hz);
  double LevelDb() const { return FLevel->value(); }
  const TFinderSession& Session() const { return *FSession; }
  TToneSource& Tone() { return *FTone; }
  TToneRoute& Route() { return *FRoute; }
  // The sound is playing (steadily or the pitches compared in turn).
  bool Sounding() const { return FSounding; }
  // The text of the pitch being played in a comparison ("A", "B", "1", ...), empty in a gap.
  QString NowPlaying() const { return FNowLabel; }
  // The band the last page offers now (none when the typed edges make none).
  std::optional<TBandChoice> OfferedBand() const;
  QString LastMatchedText() const { return FLast->text(); }
  QString ResultText() const;
  QString NotesText() const { return FNotes->text(); }

  // What the keys do.
  void TogglePlay();
  void MovePitch(int steps);
  void ChangeLevel(double db);
  void TakeMatch();        // Enter
  void Compare();          // the A-or-B step from the slider's pitch
  void Answer(int which);  // A = 0, B = 1 in a comparison; 0, 1, 2 in the octave check
  void AnotherRound();
  void UseBand();

  // The "I know my pitch or band" fields, and which of the three bands is offered.
  enum TBandSource { bsMatch, bsTypedPitch, bsTypedEdges };
  void SetBandSource(TBandSource source);
  void SetTypedPitch(int hz);
  void SetTypedEdges(int low, int high);
  void SetWidth(double octaves);

 protected:
  void done(int result) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  struct TStep {
    double Pitch;  // 0: a gap
    int Ms;
    QString Label;
  };
  QWidget* MakeSoundPage();
  QWidget* MakePitchPage();
  QWidget* MakeComparePage();
  QWidget* MakeOctavePage();
  QWidget* MakeResultPage();
  void AddKey(const QKeySequence& keys, std::function<void()> action);
  void ShowPage(TPage page);
  void UpdateTexts();
  void UpdateBand();
  void UpdateLast();
  void StartSound();
  void StopSound();
  void PlaySteady(double hz);
  void PlayInTurn(std::vector<TStep> steps);
  void NextStep();
  void RoundDone();
  void Leave();

  TForm1& FForm;
  TLPComponentPtr<TToneSource> FTone;
  std::unique_ptr<TToneRoute> FRoute;
  std::unique_ptr<TFinderSession> FSession;
  uint32_t FSeed;
  int FSitting = 0;

  // sound
  bool FSounding = false;
  std::vector<TStep> FSteps;
  size_t FStep = 0;
  QTimer FStepTimer;
  QString FNowLabel;

  // widgets
  QLabel* FLast = nullptr;
  QStackedWidget* FPages = nullptr;
  QButtonGroup FSoundGroup, FEarGroup, FSourceGroup;
  QSlider* FLevel = nullptr;
  QLabel* FLevelText = nullptr;
  QSlider* FPitch = nullptr;
  QLabel* FPitchText = nullptr;
  QLabel* FPitchHeading = nullptr;
  QLabel* FCompareHeading = nullptr;
  QLabel* FCompareStep = nullptr;
  QLabel* FCompareNow = nullptr;
  QLabel* FOctaveHeading = nullptr;
  QLabel* FOctaveNow = nullptr;
  std::vector<QPushButton*> FOctaveButtons;
  QLabel* FMatches = nullptr;
  QLabel* FSummary = nullptr;
  QRadioButton* FFromMatch = nullptr;
  QSpinBox* FTypedPitch = nullptr;
  QSpinBox* FTypedLow = nullptr;
  QSpinBox* FTypedHigh = nullptr;
  QComboBox* FWidth = nullptr;
  QLabel* FBandText = nullptr;
  QLabel* FNotes = nullptr;
  QPushButton* FUseBand = nullptr;
  QLabel* FUsed = nullptr;
  std::vector<QPushButton*> FPlayButtons;

  // This run's last sitting, for "last matched" without kept settings.
  double FRunMean = 0;
  QDateTime FRunWhen;
};
