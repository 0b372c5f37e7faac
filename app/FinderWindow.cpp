/*
 * Leads the user through matching a pitch by ear and turns the result into a band for the main
 * window's sliders. TFinderSession holds the state of the rounds; the window shows its stage on
 * one of five stacked pages and plays the sounds for it. Buttons and shortcuts end in the same
 * methods, which change the session first and then call ShowPage to stop or start sound and
 * refresh the texts. FRoute is switched to the tone before FTone starts, and Leave hands the
 * output back to the music. Settings, when the form has them, keep each finished match.
 */
#include "app/FinderWindow.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLocale>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <random>

#include "app/Application.h"
#include "app/KeptSettings.h"
#include "app/ToneRoute.h"
#include "app/Unit1.h"
#include "filter/ALBandStop.h"
#include "output/ALDSAudioOut.h"
#include "player/ALDSAudioPlayer.h"
#include "tones/ToneSource.h"

namespace {

constexpr double LowestPitch = TFinderSession::LowestPitch;
constexpr double HighestPitch = TFinderSession::HighestPitch;

QString Hz(double hz) { return QString("%1 Hz").arg(std::lround(hz)); }

QLabel* Text(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  return l;
}

QLabel* Heading(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

// Buttons never take Enter as the window's default: Enter means "take this pitch".
QPushButton* Button(const QString& text, QWidget* parent, const QString& name) {
  auto* b = new QPushButton(text, parent);
  b->setAutoDefault(false);
  b->setDefault(false);
  b->setObjectName(name);
  return b;
}

}  // namespace

// FSeed is drawn once at random; Open raises it for each new sitting, so sittings do not start
// from the same seed.
TFinderWindow::TFinderWindow(TForm1& form) : QDialog(&form), FForm(form), FSeed(std::random_device{}()) {
  setObjectName("PitchFinder");
  setWindowTitle("Find my pitch");
  // The main window waits while the finder plays its sounds in place of the music.
  setWindowModality(Qt::WindowModal);
  setMinimumWidth(560);

  // The route takes a reference to the tone source, so the source is made first and, in the
  // destructor, released last.
  FTone = MakeComponent<TToneSource>();
  FTone->SetName("tone1");
  FRoute = std::make_unique<TToneRoute>(*form.player1, *form.band1, *form.ALDSAudioOut1, *FTone);
  FSession = std::make_unique<TFinderSession>(FSeed);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Text("Find the pitch of your tinnitus by ear, then set the band around it. "
                         "Space plays and stops the sound; + and - make it louder and quieter by 1 dB.",
                         this));
  FLast = Text(QString(), this);
  FLast->setObjectName("LastMatched");
  layout->addWidget(FLast);
  FPages = new QStackedWidget(this);
  // ShowPage uses a TPage value as the index into this stack, so the order of these five calls
  // must match the enum.
  FPages->addWidget(MakeSoundPage());
  FPages->addWidget(MakePitchPage());
  FPages->addWidget(MakeComparePage());
  FPages->addWidget(MakeOctavePage());
  FPages->addWidget(MakeResultPage());
  layout->addWidget(FPages);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  QPushButton* close = Button("Close", this, "Close");
  connect(close, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  bottom->addWidget(close);
  layout->addLayout(bottom);

  AddKey(Qt::Key_Space, [this] { TogglePlay(); });
  // The pitch page gives one slider step as 1/48 octave; with 48 steps to the octave this is 4
  // steps, or 1/12 octave.
  AddKey(Qt::Key_Up, [this] { MovePitch(StepsPerOctave / 12); });
  AddKey(Qt::Key_Down, [this] { MovePitch(-StepsPerOctave / 12); });
  AddKey(Qt::SHIFT | Qt::Key_Up, [this] { MovePitch(1); });
  AddKey(Qt::SHIFT | Qt::Key_Down, [this] { MovePitch(-1); });
  // The = key counts as well, since on many keyboards + shares a key with it and needs Shift.
  for (auto key : {Qt::Key_Plus, Qt::Key_Equal}) AddKey(key, [this] { ChangeLevel(1); });
  AddKey(Qt::SHIFT | Qt::Key_Plus, [this] { ChangeLevel(1); });
  AddKey(Qt::Key_Minus, [this] { ChangeLevel(-1); });
  for (auto key : {Qt::Key_Return, Qt::Key_Enter}) AddKey(key, [this] { TakeMatch(); });
  // The page is tested here because Answer also takes 0 and 1 on the octave page, where A or B
  // would otherwise choose an octave.
  AddKey(Qt::Key_A, [this] { if (Page() == pgCompare) Answer(0); });
  AddKey(Qt::Key_B, [this] { if (Page() == pgCompare) Answer(1); });
  // Qt's codes for the digit keys follow one another, so Key_1 + i is 1, 2 or 3. Answer ignores a
  // number that has no choice.
  for (int i = 0; i < 3; ++i) AddKey(Qt::Key_1 + i, [this, i] { if (Page() == pgOctave) Answer(i); });

  // Single shot, because the steps differ in length: NextStep starts it again with the time of the
  // step it has just begun.
  FStepTimer.setSingleShot(true);
  connect(&FStepTimer, &QTimer::timeout, this, [this] { NextStep(); });
  UpdateLast();
  UpdateTexts();
}

TFinderWindow::~TFinderWindow() {
  FStepTimer.stop();
  // The route gives the output back to the filter before the tone source goes.
  FRoute.reset();
  FTone.reset();
}

void TFinderWindow::AddKey(const QKeySequence& keys, std::function<void()> action) {
  auto* s = new QShortcut(keys, this);
  s->setContext(Qt::WindowShortcut);
  connect(s, &QShortcut::activated, this, [action = std::move(action)] { RunGuarded(action); });
}

// ---------------------------------------------------------------------------------------------
// Pages

QWidget* TFinderWindow::MakeSoundPage() {
  auto* page = new QWidget(this);
  auto* v = new QVBoxLayout(page);
  v->addWidget(Heading("1. A sound like your tinnitus", page));
  v->addWidget(Text("Choose the sound most like the one you hear, and play it about as loud.", page));
  auto* form = new QFormLayout;
  auto* sounds = new QHBoxLayout;
  auto* tone = new QRadioButton("&Tone", page);
  auto* noise = new QRadioButton("&Noise band", page);
  tone->setObjectName("Tone");
  noise->setObjectName("NoiseBand");
  tone->setChecked(true);
  FSoundGroup.addButton(tone, int(TToneSound::tsTone));
  FSoundGroup.addButton(noise, int(TToneSound::tsNoiseBand));
  sounds->addWidget(tone);
  sounds->addWidget(noise);
  sounds->addStretch();
  form->addRow("Sound:", sounds);
  auto* ears = new QHBoxLayout;
  const char* earNames[] = {"B&oth ears", "&Left ear", "&Right ear"};
  const char* earObjects[] = {"BothEars", "LeftEar", "RightEar"};
  for (int i = 0; i < 3; ++i) {
    auto* b = new QRadioButton(earNames[i], page);
    b->setObjectName(earObjects[i]);
    b->setChecked(i == 0);
    // The ids 0 to 2 are cast to TToneEar on a click, so the order of the two name arrays must
    // match that enum.
    FEarGroup.addButton(b, i);
    ears->addWidget(b);
  }
  ears->addStretch();
  form->addRow("Ear:", ears);
  auto* loud = new QHBoxLayout;
  FLevel = new QSlider(Qt::Horizontal, page);
  FLevel->setObjectName("Loudness");
  // The range is the limit for loudness in this window: the keys move this slider as well, so they
  // cannot pass CeilingDb.
  FLevel->setRange(int(LevelMinDb), int(TToneSynth::CeilingDb));
  FLevel->setValue(int(TToneSynth::StartLevelDb));
  FLevelText = new QLabel(page);
  loud->addWidget(FLevel, 1);
  loud->addWidget(FLevelText);
  form->addRow("Loudness:", loud);
  v->addLayout(form);
  v->addStretch();
  auto* buttons = new QHBoxLayout;
  QPushButton* play = Button("&Play", page, "PlaySound");
  QPushButton* next = Button("&Find the pitch >", page, "ToPitch");
  QPushButton* known = Button("I &know my pitch or band...", page, "IKnow");
  FPlayButtons.push_back(play);
  buttons->addWidget(play);
  buttons->addStretch();
  buttons->addWidget(known);
  buttons->addWidget(next);
  v->addLayout(buttons);

  connect(&FSoundGroup, &QButtonGroup::idClicked, this, [this](int id) { FTone->SetSound(TToneSound(id)); });
  connect(&FEarGroup, &QButtonGroup::idClicked, this, [this](int id) { FTone->SetEar(TToneEar(id)); });
  connect(FLevel, &QSlider::valueChanged, this, [this](int db) {
    FTone->SetLevel(db);
    UpdateTexts();
  });
  connect(play, &QPushButton::clicked, this, [this] { RunGuarded([this] { TogglePlay(); }); });
  connect(next, &QPushButton::clicked, this, [this] { ShowPage(pgPitch); });
  connect(known, &QPushButton::clicked, this, [this] {
    SetBandSource(bsTypedPitch);
    ShowPage(pgResult);
  });
  return page;
}

QWidget* TFinderWindow::MakePitchPage() {
  auto* page = new QWidget(this);
  auto* v = new QVBoxLayout(page);
  FPitchHeading = Heading(QString(), page);
  v->addWidget(FPitchHeading);
  v->addWidget(Text("Move the pitch until the sound is most like your tinnitus. Up and Down move it by 1/12 "
                    "octave, with Shift by 1/48 octave. Enter takes it as your match; \"Compare A or B\" "
                    "finds it closer first.",
                    page));
  auto* row = new QHBoxLayout;
  FPitch = new QSlider(Qt::Horizontal, page);
  FPitch->setObjectName("Pitch");
  // With the 250 Hz and 12 kHz beside the slider and 48 steps to the octave, 48 * log2(48) is
  // about 268.1, so the slider ends at 269. Rounding down would leave 12 kHz out of reach; Pitch
  // caps the last step, which lies a little above it.
  FPitch->setRange(0, static_cast<int>(std::ceil(StepsPerOctave * std::log2(HighestPitch / LowestPitch))));
  FPitch->setSingleStep(1);
  FPitch->setPageStep(StepsPerOctave / 12);
  FPitchText = new QLabel(page);
  FPitchText->setObjectName("PitchText");
  FPitchText->setAlignment(Qt::AlignHCenter);
  QFont big = FPitchText->font();
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  FPitchText->setFont(big);
  v->addWidget(FPitchText);
  row->addWidget(new QLabel("250 Hz", page));
  row->addWidget(FPitch, 1);
  row->addWidget(new QLabel("12 kHz", page));
  v->addLayout(row);
  v->addStretch();
  auto* buttons = new QHBoxLayout;
  QPushButton* back = Button("< &Sound", page, "ToSound");
  QPushButton* play = Button("&Play", page, "PlayPitch");
  QPushButton* compare = Button("&Compare A or B >", page, "Compare");
  QPushButton* take = Button("&This is my match", page, "TakeMatch");
  FPlayButtons.push_back(play);
  buttons->addWidget(back);
  buttons->addWidget(play);
  buttons->addStretch();
  buttons->addWidget(compare);
  buttons->addWidget(take);
  v->addLayout(buttons);

  connect(FPitch, &QSlider::valueChanged, this, [this] {
    // An empty FSteps means a steady sound, which follows the slider at once. While steps play in
    // turn, each sets its own pitch and the slider must not overwrite it.
    if (FSounding && FSteps.empty()) FTone->SetFrequency(Pitch());
    UpdateTexts();
  });
  connect(back, &QPushButton::clicked, this, [this] { ShowPage(pgSound); });
  connect(play, &QPushButton::clicked, this, [this] { RunGuarded([this] { TogglePlay(); }); });
  connect(compare, &QPushButton::clicked, this, [this] { RunGuarded([this] { Compare(); }); });
  connect(take, &QPushButton::clicked, this, [this] { RunGuarded([this] { TakeMatch(); }); });
  return page;
}

QWidget* TFinderWindow::MakeComparePage() {
  auto* page = new QWidget(this);
  auto* v = new QVBoxLayout(page);
  FCompareHeading = Heading(QString(), page);
  v->addWidget(FCompareHeading);
  v->addWidget(Text("Which is closer to your tinnitus, A or B? They are played in turn; press A or B.", page));
  FCompareStep = new QLabel(page);
  FCompareNow = new QLabel(page);
  FCompareNow->setObjectName("CompareNow");
  v->addWidget(FCompareStep);
  v->addWidget(FCompareNow);
  v->addStretch();
  auto* buttons = new QHBoxLayout;
  QPushButton* a = Button("A", page, "AnswerA");
  QPushButton* b = Button("B", page, "AnswerB");
  QPushButton* take = Button("&Take the pitch as it is", page, "TakeEstimate");
  buttons->addWidget(a);
  buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(take);
  v->addLayout(buttons);
  connect(a, &QPushButton::clicked, this, [this] { RunGuarded([this] { Answer(0); }); });
  connect(b, &QPushButton::clicked, this, [this] { RunGuarded([this] { Answer(1); }); });
  connect(take, &QPushButton::clicked, this, [this] { RunGuarded([this] { TakeMatch(); }); });
  return page;
}

QWidget* TFinderWindow::MakeOctavePage() {
  auto* page = new QWidget(this);
  auto* v = new QVBoxLayout(page);
  FOctaveHeading = Heading(QString(), page);
  v->addWidget(FOctaveHeading);
  v->addWidget(Text("Which of these is your tinnitus? Your match and the octaves around it are played in turn; "
                    "press its number. A match an octave off is the commonest slip.",
                    page));
  FOctaveNow = new QLabel(page);
  FOctaveNow->setObjectName("OctaveNow");
  v->addWidget(FOctaveNow);
  v->addStretch();
  auto* buttons = new QHBoxLayout;
  for (int i = 0; i < 3; ++i) {
    QPushButton* b = Button(QString::number(i + 1), page, QString("Octave%1").arg(i + 1));
    FOctaveButtons.push_back(b);
    buttons->addWidget(b);
    connect(b, &QPushButton::clicked, this, [this, i] { RunGuarded([this, i] { Answer(i); }); });
  }
  buttons->addStretch();
  v->addLayout(buttons);
  return page;
}

QWidget* TFinderWindow::MakeResultPage() {
  auto* page = new QWidget(this);
  auto* v = new QVBoxLayout(page);
  v->addWidget(Heading("Your matches and the band", page));
  FMatches = Text(QString(), page);
  FMatches->setObjectName("Matches");
  FSummary = Text(QString(), page);
  FSummary->setObjectName("Summary");
  v->addWidget(FMatches);
  v->addWidget(FSummary);
  auto* rounds = new QHBoxLayout;
  QPushButton* another = Button("&Another round", page, "AnotherRound");
  rounds->addWidget(another);
  rounds->addStretch();
  v->addLayout(rounds);

  auto* group = new QGroupBox("The band", page);
  auto* g = new QVBoxLayout(group);
  FFromMatch = new QRadioButton("Around your &matched pitch", group);
  FFromMatch->setObjectName("FromMatch");
  auto* fromPitch = new QRadioButton("Around a pitch you &know:", group);
  fromPitch->setObjectName("FromTypedPitch");
  auto* fromEdges = new QRadioButton("&Between two edges:", group);
  fromEdges->setObjectName("FromTypedEdges");
  FSourceGroup.addButton(FFromMatch, bsMatch);
  FSourceGroup.addButton(fromPitch, bsTypedPitch);
  FSourceGroup.addButton(fromEdges, bsTypedEdges);
  auto spin = [group](const char* name, int value) {
    auto* s = new QSpinBox(group);
    s->setObjectName(name);
    // Wider than the default slider ranges; BandAround and BandBetween bring a typed value within
    // them.
    s->setRange(1, 20000);
    s->setSuffix(" Hz");
    s->setValue(value);
    return s;
  };
  FTypedPitch = spin("TypedPitch", 4000);
  FTypedLow = spin("TypedLow", 3000);
  FTypedHigh = spin("TypedHigh", 6000);
  g->addWidget(FFromMatch);
  auto* r1 = new QHBoxLayout;
  r1->addWidget(fromPitch);
  r1->addWidget(FTypedPitch);
  r1->addStretch();
  g->addLayout(r1);
  auto* r2 = new QHBoxLayout;
  r2->addWidget(fromEdges);
  r2->addWidget(FTypedLow);
  r2->addWidget(new QLabel("to", group));
  r2->addWidget(FTypedHigh);
  r2->addStretch();
  g->addLayout(r2);
  auto* r3 = new QHBoxLayout;
  r3->addWidget(new QLabel("&Width around the pitch:", group));
  FWidth = new QComboBox(group);
  FWidth->setObjectName("Width");
  for (double w : BandWidths) FWidth->addItem(QString::fromStdString(WidthName(w)), w);
  // Item 0 of the row is the label just added; as its buddy the box takes the focus on Alt+W.
  qobject_cast<QLabel*>(r3->itemAt(0)->widget())->setBuddy(FWidth);
  r3->addWidget(FWidth);
  r3->addStretch();
  g->addLayout(r3);
  FBandText = new QLabel(group);
  FBandText->setObjectName("BandText");
  FNotes = Text(QString(), group);
  FNotes->setObjectName("Notes");
  g->addWidget(FBandText);
  g->addWidget(FNotes);
  auto* use = new QHBoxLayout;
  FUseBand = Button("&Use this band", group, "UseBand");
  FUsed = new QLabel(group);
  use->addWidget(FUseBand);
  use->addWidget(FUsed, 1);
  g->addLayout(use);
  v->addWidget(group);
  v->addStretch();

  connect(another, &QPushButton::clicked, this, [this] { AnotherRound(); });
  // idClicked comes from a user's click, not from setChecked, so SetBandSource can check a button
  // without being called again.
  connect(&FSourceGroup, &QButtonGroup::idClicked, this, [this](int id) { SetBandSource(TBandSource(id)); });
  for (QSpinBox* s : {FTypedPitch, FTypedLow, FTypedHigh})
    connect(s, &QSpinBox::valueChanged, this, [this] { UpdateBand(); });
  connect(FWidth, &QComboBox::currentIndexChanged, this, [this] { UpdateBand(); });
  connect(FUseBand, &QPushButton::clicked, this, [this] { RunGuarded([this] { UseBand(); }); });
  fromPitch->setChecked(true);
  return page;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TFinderWindow::Open() {
  // A window already open is just brought to the front; its rounds and sound stay as they are.
  if (!isVisible()) {
    // A new sitting: rounds from the start, the sound as it was left but quiet again.
    FLevel->setValue(int(TToneSynth::StartLevelDb));
    FSession = std::make_unique<TFinderSession>(++FSeed);
    // 0 means that no sitting number has been taken; RoundDone takes one with the first finished
    // round.
    FSitting = 0;
    FUsed->clear();
    SetPitch(FSession->StartPitch());
    ShowPage(pgSound);
    UpdateLast();
    UpdateTexts();
  }
  show();
  raise();
  activateWindow();
}

// Reached by the Close button and by Escape, which QDialog turns into a rejection. The sound ends
// and the music's chain returns before the dialog hides.
void TFinderWindow::done(int result) {
  Leave();
  QDialog::done(result);
}

// QDialog::closeEvent rejects a visible dialog, which comes through done, so Leave can run twice
// for one closing and has to bear that.
void TFinderWindow::closeEvent(QCloseEvent* e) {
  Leave();
  QDialog::closeEvent(e);
}

// The sound fades out and the music's chain comes back.
void TFinderWindow::Leave() {
  StopSound();
  FRoute->RestoreMusic();
}

// ---------------------------------------------------------------------------------------------
// Sound

void TFinderWindow::StartSound() {
  // The caller has set the frequency and the muting already, so the sound starts with the right
  // pitch. The route is switched first, so that the tone source has the output when it starts.
  FRoute->RouteTone();
  FTone->SetLevel(LevelDb());
  FTone->Start();
  FSounding = true;
  for (QPushButton* b : FPlayButtons) b->setText("Sto&p");
}

void TFinderWindow::StopSound() {
  // The timer and the steps go first, so no later step can unmute the sound. Leave calls this
  // whether or not anything sounds.
  FStepTimer.stop();
  FSteps.clear();
  FNowLabel.clear();
  FTone->Stop();
  FSounding = false;
  for (QPushButton* b : FPlayButtons) b->setText("&Play");
  UpdateTexts();
}

void TFinderWindow::PlaySteady(double hz) {
  FStepTimer.stop();
  FSteps.clear();
  FNowLabel.clear();
  FTone->SetFrequency(hz);
  FTone->SetMuted(false);
  StartSound();
}

void TFinderWindow::PlayInTurn(std::vector<TStep> steps) {
  FSteps = std::move(steps);
  FStep = 0;
  // Starts silent: the lists begin with a pause, so the first sound fades in after it.
  FTone->SetMuted(true);
  StartSound();
  NextStep();
}

void TFinderWindow::NextStep() {
  if (FSteps.empty()) return;
  const TStep& s = FSteps[FStep];
  // Goes round: with the five steps of an A/B comparison, index 4 is followed by 0, so the
  // sequence repeats until the sound is stopped or replaced.
  FStep = (FStep + 1) % FSteps.size();
  if (s.Pitch > 0) {
    // The pitch is set while nothing is heard, then the sound fades in.
    FTone->SetFrequency(s.Pitch);
    FTone->SetMuted(false);
  } else {
    FTone->SetMuted(true);
  }
  FNowLabel = s.Label;
  UpdateTexts();
  FStepTimer.start(s.Ms);
}

void TFinderWindow::TogglePlay() {
  if (FSounding) {
    StopSound();
    return;
  }
  switch (Page()) {
    case pgSound:
    case pgPitch:
      PlaySteady(Pitch());
      break;
    case pgCompare: {
      const TPitchHalving& h = FSession->Halving();
      PlayInTurn({{0, GapMs, ""}, {h.A(), SoundMs, "A"}, {0, GapMs, ""}, {h.B(), SoundMs, "B"}, {0, RestMs, ""}});
      break;
    }
    case pgOctave: {
      std::vector<TStep> steps{{0, GapMs, ""}};
      const auto& choices = FSession->Check().Choices();
      for (size_t i = 0; i < choices.size(); ++i) {
        steps.push_back({choices[i], SoundMs, QString::number(i + 1)});
        // Three choices give seven steps: pause, 1, pause, 2, pause, 3, rest.
        steps.push_back({0, i + 1 < choices.size() ? GapMs : RestMs, ""});
      }
      PlayInTurn(std::move(steps));
      break;
    }
    case pgResult:
      // Plays the geometric middle of the band: for 2828 to 5657 Hz about 4000 Hz. Without a band
      // nothing sounds.
      if (const auto band = OfferedBand()) PlaySteady(std::sqrt(band->FilterLow * band->FilterHigh));
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// The steps

double TFinderWindow::Pitch() const {
  // Each StepsPerOctave steps double the pitch: from 250 Hz, 48 steps give 500 Hz and 96 give 1000
  // Hz. The top step is capped at HighestPitch.
  return std::min(HighestPitch, LowestPitch * std::exp2(double(FPitch->value()) / StepsPerOctave));
}

void TFinderWindow::SetPitch(double hz) {
  // The inverse of Pitch, rounded to the nearest step, so the pitch read back can differ a little
  // from hz. The max keeps the logarithm from going below 0 for a pitch under the range.
  FPitch->setValue(static_cast<int>(std::lround(StepsPerOctave * std::log2(std::max(hz, LowestPitch) / LowestPitch))));
}

void TFinderWindow::MovePitch(int steps) {
  // The sound page plays the same steady pitch, so the keys work there too; on the other pages
  // they do nothing.
  if (Page() != pgSound && Page() != pgPitch) return;
  FPitch->setValue(FPitch->value() + steps);
}

// The slider holds whole decibels, so a fraction is cut off, and it keeps the value within its
// range.
void TFinderWindow::ChangeLevel(double db) { FLevel->setValue(FLevel->value() + static_cast<int>(db)); }

void TFinderWindow::ShowPage(TPage page) {
  // The steady sound goes on between the sound and the pitch; anything else starts afresh.
  const auto steady = [](TPage p) { return p == pgSound || p == pgPitch; };
  // A comparison that follows another is stopped here too. FSounding is then false, and TogglePlay
  // below starts the new sequence; without this it would stop the old one and leave silence.
  if (FSounding && !(steady(Page()) && steady(page))) StopSound();
  FPages->setCurrentIndex(page);
  UpdateTexts();
  if (page == pgResult) UpdateBand();
  // A comparison plays as soon as it is shown.
  if (page == pgCompare || page == pgOctave) TogglePlay();
}

void TFinderWindow::Compare() {
  if (Page() != pgPitch) return;
  // The session must have its first pair before ShowPage, which plays that pair at once.
  FSession->Compare(Pitch());
  ShowPage(pgCompare);
}

void TFinderWindow::TakeMatch() {
  // Enter calls this on any page; outside the pitch and comparison pages it does nothing. Either
  // way in, the octave check follows.
  if (Page() == pgPitch) {
    FSession->TakePitch(Pitch());
    ShowPage(pgOctave);
  } else if (Page() == pgCompare) {
    FSession->TakeEstimate();
    ShowPage(pgOctave);
  }
}

void TFinderWindow::Answer(int which) {
  if (Page() == pgCompare && (which == 0 || which == 1)) {
    // True means that A was closer. The session then either has a new pair, and the same page
    // plays it, or has moved on to the octave check.
    FSession->Answer(which == 0);
    ShowPage(FSession->Stage() == TFinderStage::fsOctave ? pgOctave : pgCompare);
  } else if (Page() == pgOctave && which >= 0 && size_t(which) < FSession->Check().Choices().size()) {
    FSession->ChooseOctave(size_t(which));
    // Choosing an octave need not end the round: until the stage is fsRoundDone, the choices are
    // shown and played again.
    if (FSession->Stage() == TFinderStage::fsRoundDone)
      RoundDone();
    else
      ShowPage(pgOctave);
  }
}

void TFinderWindow::RoundDone() {
  const double match = FSession->Rounds().Matches().back();
  const QDateTime now = QDateTime::currentDateTime();
  if (TKeptSettings* kept = FForm.KeptSettings()) {
    // The number is taken at the first finished round, so opening the window without finishing one
    // uses none up, and later rounds share it.
    if (FSitting == 0) FSitting = kept->NextSitting();
    kept->AddMatch(match, now, FSitting);
  }
  // Kept in the window for UpdateLast, which uses these two when the form has no kept settings.
  FRunMean = FSession->Rounds().Mean();
  FRunWhen = now;
  if (FSession->Rounds().Enough()) SetBandSource(bsMatch);
  ShowPage(pgResult);
}

void TFinderWindow::AnotherRound() {
  FSession->NextRound();
  SetPitch(FSession->StartPitch());
  ShowPage(pgPitch);
}

// ---------------------------------------------------------------------------------------------
// The band

void TFinderWindow::SetBandSource(TBandSource source) {
  // A match is no source before enough rounds are done; the typed pitch takes its place.
  if (source == bsMatch && !FSession->Rounds().Enough()) source = bsTypedPitch;
  if (QAbstractButton* b = FSourceGroup.button(source)) b->setChecked(true);
  UpdateBand();
}

void TFinderWindow::SetTypedPitch(int hz) {
  FTypedPitch->setValue(hz);
  SetBandSource(bsTypedPitch);
}

void TFinderWindow::SetTypedEdges(int low, int high) {
  FTypedLow->setValue(low);
  FTypedHigh->setValue(high);
  SetBandSource(bsTypedEdges);
}

void TFinderWindow::SetWidth(double octaves) {
  // Looks for the exact value, so 0.5 finds the second entry and a width not offered leaves the
  // choice unchanged.
  const int i = FWidth->findData(octaves);
  if (i >= 0) FWidth->setCurrentIndex(i);
}

std::optional<TBandChoice> TFinderWindow::OfferedBand() const {
  // TrackBar2 is the lower edge and TrackBar1 the upper one, so the order here is not that of
  // their numbers.
  const TSliderRanges ranges{FForm.TrackBar2->Min(), FForm.TrackBar2->Max(), FForm.TrackBar1->Min(),
                             FForm.TrackBar1->Max()};
  const double width = FWidth->currentData().toDouble();
  switch (FSourceGroup.checkedId()) {
    case bsMatch:
      if (!FSession->Rounds().Enough()) return std::nullopt;
      return BandAround(FSession->Rounds().Mean(), width, ranges);
    case bsTypedPitch:
      return BandAround(FTypedPitch->value(), width, ranges);
    case bsTypedEdges:
      return BandBetween(FTypedLow->value(), FTypedHigh->value(), ranges);
  }
  return std::nullopt;
}

void TFinderWindow::UpdateBand() {
  FFromMatch->setEnabled(FSession->Rounds().Enough());
  const auto band = OfferedBand();
  FUseBand->setEnabled(band.has_value());
  if (!band) {
    FBandText->setText("There is no band between these edges: the lower edge must lie below the upper one, "
                       "within the sliders' range.");
    FNotes->clear();
    return;
  }
  FBandText->setText(QString("The band: %1 to %2").arg(Hz(band->FilterLow), Hz(band->FilterHigh)));
  QStringList notes;
  const int source = FSourceGroup.checkedId();
  // The pitch for the 8 kHz note: for two edges their geometric mean, so 3000 to 6000 Hz counts as
  // about 4243 Hz.
  const double pitch = source == bsMatch       ? FSession->Rounds().Mean()
                       : source == bsTypedPitch ? double(FTypedPitch->value())
                                                : std::sqrt(band->FilterLow * band->FilterHigh);
  if (pitch > 8000)
    notes << QString("The pitch, %1, lies above 8 kHz. Music has little sound that high, so a band there changes "
                     "less of what you hear than a band lower down.")
                 .arg(Hz(pitch));
  if (band->Limited)
    notes << QString("The band was cut short to fit the sliders (%1 to %2).")
                 .arg(Hz(FForm.TrackBar2->Min()), Hz(FForm.TrackBar1->Max()));
  const uint32_t rate = FForm.player1->AudioFormat().Format.nSamplesPerSec;
  if (!FForm.player1->LastFileName().empty() && rate > 0) {
    // Sampled sound reaches up to half its rate: at 22050 Hz that is 11025 Hz, so a band from
    // 12000 Hz lies wholly above it and one from 8000 to 12000 Hz partly.
    const double top = rate / 2.0;
    if (band->FilterLow >= top)
      notes << QString("The whole band lies above the sound of the file played last, which holds sound up to %1 "
                       "only: in that file it changes nothing.")
                   .arg(Hz(top));
    else if (band->FilterHigh > top)
      notes << QString("The band reaches above the sound of the file played last, which holds sound up to %1 "
                       "only: the part above that changes nothing in it.")
                   .arg(Hz(top));
  }
  FNotes->setText(notes.join("\n"));
}

void TFinderWindow::UseBand() {
  const auto band = OfferedBand();
  if (!band) return;
  // This window hands over slider positions, lower edge first, and does not touch the filter
  // itself.
  FForm.MoveSliders(band->LowerPosition, band->UpperPosition);
  FUsed->setText(QString("The sliders show %1 to %2 now.").arg(Hz(band->FilterLow), Hz(band->FilterHigh)));
}

// ---------------------------------------------------------------------------------------------
// Texts

void TFinderWindow::UpdateLast() {
  // The window's own values stand in when there are no kept settings. This runs when the window is
  // built and at each new sitting, not after a round, so the line goes on showing the match from
  // before.
  double mean = FRunMean;
  QDateTime when = FRunWhen;
  int rounds = 0;
  if (TKeptSettings* kept = FForm.KeptSettings()) {
    const auto latest = kept->LatestSitting();
    TMatchRounds r;
    for (const TKeptMatch& m : latest) r.Add(m.Pitch);
    mean = r.Mean();
    rounds = r.Count();
    when = latest.empty() ? QDateTime() : latest.back().When;
  }
  if (mean > 0 && when.isValid())
    FLast->setText(QString("Last matched %1 on %2%3.")
                       .arg(Hz(mean), QLocale().toString(when.date(), QLocale::LongFormat),
                            rounds > 1 ? QString(" (the mean of %1 rounds)").arg(rounds) : QString()));
  else
    FLast->setText("No pitch matched yet.");
}

QString TFinderWindow::ResultText() const { return FMatches->text() + "\n" + FSummary->text(); }

void TFinderWindow::UpdateTexts() {
  // Rewrites the texts from the session and the sliders without changing either, so it can be
  // called after any change once the pages are built.
  const int round = FSession->Round();
  FLevelText->setText(QString("%1 dB").arg(FLevel->value()));
  FPitchText->setText(Hz(Pitch()));
  FPitchHeading->setText(QString("2. The pitch (round %1)").arg(round));
  FCompareHeading->setText(QString("3. A or B (round %1)").arg(round));
  FOctaveHeading->setText(QString("4. The octave (round %1)").arg(round));
  // WidthName gives "1/2 octave" for a distance of 0.5; the word is taken off because the sentence
  // has its own.
  if (FSession->Stage() == TFinderStage::fsCompare)
    FCompareStep->setText(QString("Step %1: A and B lie %2 octave apart.")
                              .arg(FSession->Halving().Steps() + 1)
                              .arg(QString::fromStdString(WidthName(FSession->Halving().Distance())).remove(" octave")));
  // The label is empty during pauses, so a name shows while its sound is heard and not between.
  FCompareNow->setText(FNowLabel.isEmpty() ? QString() : "Now playing: " + FNowLabel);
  FOctaveNow->setText(FNowLabel.isEmpty() ? QString() : "Now playing: " + FNowLabel);
  if (FSession->Stage() == TFinderStage::fsOctave) {
    const size_t n = FSession->Check().Choices().size();
    // With two choices the third button disappears; it comes back when there are three again.
    for (size_t i = 0; i < FOctaveButtons.size(); ++i) FOctaveButtons[i]->setVisible(i < n);
  }

  const TMatchRounds& r = FSession->Rounds();
  QStringList lines;
  for (int i = 0; i < r.Count(); ++i) lines << QString("Round %1: %2").arg(i + 1).arg(Hz(r.Matches()[size_t(i)]));
  FMatches->setText(lines.isEmpty() ? QString("No round done yet.") : lines.join("\n"));
  // This button has no member of its own, so it is found by the object name MakeResultPage gave
  // it.
  if (auto* another = findChild<QPushButton*>("AnotherRound"))
    another->setText(r.Count() == 0 ? "&A round to match your pitch" : "&Another round");
  QString summary;
  if (r.Count() > 0 && !r.Enough())
    summary = QString("%1 of at least %2 rounds done: another round makes the match surer.")
                  .arg(r.Count())
                  .arg(TMatchRounds::RoundsWanted);
  else if (r.Enough())
    summary = QString("Your pitch: %1, the geometric mean of %2 rounds.").arg(Hz(r.Mean())).arg(r.Count());
  // A spread needs two matches to compare, so one round alone gets no such sentence.
  if (r.Count() >= 2) {
    summary += QString(" The matches lie within %1 octave of each other.").arg(r.SpreadOctaves(), 0, 'f', 2);
    if (r.SpreadTooWide())
      summary += " That is more than half an octave: another round may bring them closer together.";
  }
  FSummary->setText(summary);
}
