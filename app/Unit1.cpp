#include "app/Unit1.h"

#include <QAction>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <mutex>

#include "app/Application.h"
#include "app/FinderWindow.h"
#include "app/KeptSettings.h"
#include "app/Unit1_window.h"
#include "app/WindowPlacement.h"
#include "filter/ALBandStop.h"
#include "output/ALDSAudioOut.h"
#include "player/ALDSAudioPlayer.h"
#include "framework/DescriptionReader.h"
#include "framework/SLExceptions.h"
#include "listening/ListeningDatabase.h"

// The once flag makes repeated calls harmless, so each form constructor can call this without
// registering a class twice.
void RegisterAppClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterPlayerClasses();
    RegisterOutputClasses();
    RegisterFilterClasses();
    // The root is cast across to TObject, which works only because the concrete root inherits both
    // bases; with another kind of root the cast gives null and the manifest is created with a null
    // argument.
    TLPStreamRoot::RegisterClass("TXPManifest", [](TLPStreamRoot& root, const std::string&) {
      return std::unique_ptr<TLPStreamable>(new TXPManifest(dynamic_cast<TObject*>(&root)));
    });
  });
}

// The function-local static is built on the first call and lives until the program ends, so the
// returned reference stays valid. Being independent of any form, it can be called in the
// delegating constructor before the object exists.
const std::string& TForm1::StoredDescription() {
  static const std::string text(Unit1Description);
  return text;
}

TForm1::TForm1(QWidget* parent) : TForm1(StoredDescription(), "Unit1.window", parent) {}

TForm1::TForm1(const std::string& description, const std::string& sourceName, QWidget* parent)
    : QWidget(parent, Qt::Window) {
  RegisterAppClasses();
  DefineFormProperties();
  DefineMethod("FormCreate", [this](TObject* s) { FormCreate(s); });
  DefineMethod("CheckBox2Click", [this](TObject* s) { CheckBox2Click(s); });
  DefineMethod("TrackBar1Change", [this](TObject* s) { TrackBar1Change(s); });
  DefineMethod("TrackBar2Change", [this](TObject* s) { TrackBar2Change(s); });
  DefineMethod("FileListBox1DblClick", [this](TObject* s) { FileListBox1DblClick(s); });
  Create(description, sourceName);
  FStartLower = TrackBar2->Position();
  FStartUpper = TrackBar1->Position();
  FStartLow = band1->FreqLow();
  FStartHigh = band1->FreqHigh();
  FViewMenu = std::make_unique<TViewMenu>(*this, *band1, std::vector<QWidget*>{TrackBar1, TrackBar2});
  connect(FViewMenu->FindPitchAction(), &QAction::triggered, this, [this] { RunGuarded([this] { ShowPitchFinder(); }); });
  connect(FViewMenu->ResetAction(), &QAction::triggered, this,
          [this] { RunGuarded([this] { ResetWindowToDefaults(*this, FKept); }); });
  FPlayback = std::make_unique<TPlaybackControls>(*this, TListeningDatabase::DefaultPath());
  FFolderCheck = std::make_unique<TFolderCheck>(*this);
}

TForm1::~TForm1() {
  // The folder check first: its workers stop.
  FFolderCheck.reset();
  // What is heard is logged up to here.
  FPlayback.reset();
  // The finder next: it gives the output back to the filter.
  FFinder.reset();
  // The response view next: it lets go of the filter's analysis taps.
  FViewMenu.reset();
  // Components first (the audio chain stops its work in its destructors), then the
  // controls; each group in the reverse order of creation, so everything goes in the
  // reverse order of the description.
  DestroyChildren();
  while (!FControls.empty()) {
    QWidget* w = FControls.back();
    FControls.pop_back();
    delete w;
  }
}

// Reads the description, fills the member pointers, then settles frame and tab order before the
// creation handler runs. That handler therefore finds a complete window.
void TForm1::Create(const std::string& description, const std::string& sourceName) {
  TLPDescriptionReader::Read(*this, description, sourceName);
  player1 = Field<TALDSAudioPlayer>("player1");
  ALDSAudioOut1 = Field<TALDSAudioOut>("ALDSAudioOut1");
  TrackBar1 = Field<TTrackBar>("TrackBar1");
  Label1 = Field<TLabel>("Label1");
  XPManifest1 = Field<TXPManifest>("XPManifest1");
  Label2 = Field<TLabel>("Label2");
  Label3 = Field<TLabel>("Label3");
  TrackBar2 = Field<TTrackBar>("TrackBar2");
  band1 = Field<TALBandStop>("band1");
  CheckBox2 = Field<TCheckBox>("CheckBox2");
  FileListBox1 = Field<TFileListBox>("FileListBox1");
  DirectoryListBox1 = Field<TDirectoryListBox>("DirectoryListBox1");
  DriveComboBox1 = Field<TDriveComboBox>("DriveComboBox1");
  UpdateFrame();
  ApplyTabOrder();
  // The creation handler: an error in it is shown and the window still opens.
  if (FOnCreate) RunGuarded([this] { FOnCreate(this); });
}

template <typename T>
T* TForm1::Field(const std::string& name, bool required) {
  TLPStreamable* obj = FindChild(name);
  T* t = dynamic_cast<T*>(obj);
  // A missing name and a wrong class both leave t null. A wrong class throws even when the field
  // is optional; a missing name throws only when it is required.
  if (!t && (obj || required))
    throw ESLException("The window description has no " + name + (obj ? " of the expected class" : ""));
  return t;
}

TLPStreamable* TForm1::CreateChild(const std::string& className, const std::string& name) {
  QWidget* w = nullptr;
  TLPStreamable* s = nullptr;
  // The two base pointers are taken from the concrete type, because QWidget and TLPStreamable are
  // separate bases of each control and may have different addresses.
  auto make = [&](auto* control) {
    w = control;
    s = control;
  };
  // Visual controls are made here since they need the form as their Qt parent; other class names
  // go to the base class and its registered factories.
  if (className == "TLabel") make(new TLabel(this));
  else if (className == "TTrackBar") make(new TTrackBar(this));
  else if (className == "TCheckBox") make(new TCheckBox(this));
  else if (className == "TFileListBox") make(new TFileListBox(this, this));
  else if (className == "TDirectoryListBox") make(new TDirectoryListBox(this, this));
  else if (className == "TDriveComboBox") make(new TDriveComboBox(this, this));
  else return TLPStreamRoot::CreateChild(className, name);
  // Creation order is kept here: the destructor walks it backwards, and ApplyTabOrder uses it to
  // settle ties.
  FControls.push_back(w);
  RecordChild(name, s);
  return s;
}

namespace {
int AsInt(const TStoredValue& v) { return static_cast<int>(v.AsInteger()); }
}  // namespace

// Each frame setter stores its value and calls UpdateFrame, so properties may arrive in any order
// and still give the same frame.
void TForm1::DefineFormProperties() {
  DefineProperty("Left", [this](const TStoredValue& v) { FLeft = AsInt(v); UpdateFrame(); });
  DefineProperty("Top", [this](const TStoredValue& v) { FTop = AsInt(v); UpdateFrame(); });
  DefineProperty("ClientWidth", [this](const TStoredValue& v) { FClientWidth = AsInt(v); UpdateFrame(); });
  DefineProperty("ClientHeight", [this](const TStoredValue& v) { FClientHeight = AsInt(v); UpdateFrame(); });
  DefineProperty("Caption", [this](const TStoredValue& v) { setWindowTitle(QString::fromStdString(v.AsString())); });
  DefineProperty("BorderStyle", [this](const TStoredValue& v) {
    const std::string b = v.AsString();
    if (b == "bsSizeable") FSizeable = true;
    else if (b == "bsSingle" || b == "bsDialog") FSizeable = false;
    else throw ESLException("unknown border style " + b);
    UpdateFrame();
  });
  DefineProperty("BorderIcons", [this](const TStoredValue& v) {
    // The list replaces the earlier icons instead of adding to them: with only biSystemMenu and
    // biMinimize listed, maximize ends up off. biHelp is accepted but changes nothing.
    FSystemMenu = FMinimize = FMaximize = false;
    for (const auto& i : v.AsStringList()) {
      if (i == "biSystemMenu") FSystemMenu = true;
      else if (i == "biMinimize") FMinimize = true;
      else if (i == "biMaximize") FMaximize = true;
      else if (i != "biHelp") throw ESLException("unknown border icon " + i);
    }
    UpdateFrame();
  });
  DefineProperty("Position", [this](const TStoredValue& v) {
    const std::string p = v.AsString();
    if (p == "poDesigned") FDesignedPosition = true;
    else if (p == "poDefault" || p == "poDefaultPosOnly") FDesignedPosition = false;
    else throw ESLException("unknown window position " + p);
    UpdateFrame();
  });
  for (auto& [name, setter] : FontAndColorProperties(this)) DefineProperty(name, setter);
  // Qt scales the layout for the screen's pixel density itself; the design density and the
  // design-time text height carry nothing more for it.
  DefineIgnored("PixelsPerInch");
  DefineIgnored("TextHeight");
  // The handler is only stored here; Create calls it at the end, or skips it when the description
  // names none.
  DefineEvent("OnCreate", [this](const TNotifyEvent& h) { FOnCreate = h; });
}

// Applies the stored frame fields to the Qt window. It can run many times while the description is
// read, so it must cope with values that are still incomplete.
void TForm1::UpdateFrame() {
  Qt::WindowFlags f = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (FSystemMenu) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (FSystemMenu && FMinimize) f |= Qt::WindowMinimizeButtonHint;
  // The maximize button also needs a sizeable border, so a bsSingle or bsDialog window doesn't get
  // one even if biMaximize is listed.
  if (FSystemMenu && FMaximize && FSizeable) f |= Qt::WindowMaximizeButtonHint;
  // Qt hides a visible window when its flags are set, so they are set only when they differ.
  if (windowFlags() != f) setWindowFlags(f);
  // Nothing is sized until both dimensions are positive, as only one is known after the first of
  // the two properties.
  if (FClientWidth > 0 && FClientHeight > 0) {
    if (FSizeable) {
      // setFixedSize pins both the minimum and the maximum, so these limits are lifted first;
      // otherwise resize would be held to an earlier fixed size.
      setMinimumSize(0, 0);
      setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      resize(FClientWidth, FClientHeight);
    } else {
      setFixedSize(FClientWidth, FClientHeight);
    }
  }
  if (FDesignedPosition) move(FLeft, FTop);
}

void TForm1::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!FDesignedPosition) return;
  KeepOnScreen(this);
  // The window frame's size may be known only once the window system has shown it.
  QTimer::singleShot(0, this, [this] { KeepOnScreen(this); });
}

// Controls with a negative tab order stay out of the chain. The stable sort keeps equal values in
// creation order: orders 2, 0, 0 give the second control, the third, then the first, and the
// second gets the focus.
void TForm1::ApplyTabOrder() {
  std::vector<TControlProperties*> order;
  for (QWidget* w : FControls) {
    auto* c = dynamic_cast<TControlProperties*>(w);
    if (c && c->TabOrder() >= 0) order.push_back(c);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](TControlProperties* a, TControlProperties* b) { return a->TabOrder() < b->TabOrder(); });
  // Starting at 1 links each control to its predecessor and does nothing for an empty or
  // single-entry list.
  for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1]->Widget(), order[i]->Widget());
  if (!order.empty()) order.front()->Widget()->setFocus(Qt::OtherFocusReason);
}

// ---- handlers ----

void TForm1::FormCreate(TObject*) {
  band1->SetEnabled(true);
  CheckBox2->SetChecked(true);
  Label1->SetCaption("High freq:" + std::to_string(TrackBar1->Position()) + "Hz");
  Label3->SetCaption("Low freq:" + std::to_string(TrackBar2->Position()) + "Hz");
}

void TForm1::CheckBox2Click(TObject*) { band1->SetEnabled(CheckBox2->Checked()); }

void TForm1::TrackBar1Change(TObject*) {
  // Both edges are sent whichever slider moved, so the filter's band follows the pair of
  // positions.
  band1->SetFreqHigh(TrackBar1->Position());
  band1->SetFreqLow(TrackBar2->Position());
  Label1->SetCaption("High freq :" + std::to_string(TrackBar1->Position()) + "Hz");
}

void TForm1::TrackBar2Change(TObject*) {
  band1->SetFreqHigh(TrackBar1->Position());
  band1->SetFreqLow(TrackBar2->Position());
  Label3->SetCaption("Low freq :" + std::to_string(TrackBar2->Position()) + "Hz");
}

void TForm1::MoveSliders(int lower, int upper) {
  const bool moves = TrackBar1->Position() != upper || TrackBar2->Position() != lower;
  // Upper edge first, as the handlers set the edges; each handler sets both from both sliders.
  TrackBar1->SetPosition(upper);
  TrackBar2->SetPosition(lower);
  if (!moves) TrackBar2Change(TrackBar2);
  emit BandMoved();
}

void TForm1::ResetToStart() {
  {
    // The sliders go back without their handlers: the filter keeps the stored band until a
    // slider moves, as at a first start.
    QSignalBlocker upper(TrackBar1), lower(TrackBar2);
    TrackBar1->SetPosition(FStartUpper);
    TrackBar2->SetPosition(FStartLower);
  }
  // Lower edge first: with the upper one above it the setters keep both as given.
  band1->SetFreqLow(FStartLow);
  band1->SetFreqHigh(FStartHigh);
  FormCreate(this);
}

void TForm1::ShowPitchFinder() {
  if (!FFinder) FFinder = std::make_unique<TFinderWindow>(*this);
  FFinder->Open();
}

void TForm1::OpenFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path file = fs::absolute(PathOf(path), ec);
  if (ec) file = PathOf(path);
  // A folder is only opened in the lists.
  if (fs::is_directory(file, ec)) {
    DriveComboBox1->ShowDrive(TDriveComboBox::DriveOf(PathText(file)));
    DirectoryListBox1->SetDirectory(PathText(file));
    return;
  }
  const fs::path folder = file.parent_path();
  if (fs::is_directory(folder, ec)) {
    DriveComboBox1->ShowDrive(TDriveComboBox::DriveOf(PathText(folder)));
    DirectoryListBox1->SetDirectory(PathText(folder));  // the file list follows
    if (FileListBox1->SelectFile(PathText(file.filename()))) {
      FileListBox1DblClick(FileListBox1);
      return;
    }
  }
  if (FPlayback) FPlayback->FileStarting();
  player1->Stop();
  player1->SetFileName(PathText(file));
  player1->Start();
  Label2->SetCaption(ExtractFileName(PathText(file)));
  if (FPlayback) FPlayback->FileStarted(PathText(file));
}

void TForm1::FileListBox1DblClick(TObject*) {
  // Always stopped and started again, also for the file that is playing. An error in Start
  // ends the handler here, so the label keeps the previous name.
  if (FPlayback) FPlayback->FileStarting();
  player1->Stop();
  player1->SetFileName(FileListBox1->FileName());
  player1->Start();
  Label2->SetCaption(ExtractFileName(FileListBox1->FileName()));
  // The list that plays on from here: the folder's files, in the list's order.
  if (FPlayback) FPlayback->FileStarted(FileListBox1->FileName());
}
