/*
 * Keeps a window's switches, band, folder and matched pitches in a QSettings store and ties them
 * to the window's controls. Loading fills an in-memory map and a match list, and reads are
 * answered from these. A change updates memory at once, is marked as pending and restarts a
 * single-shot timer, whose flush writes everything pending together; the destructor flushes what
 * is left. The functions at the end apply the stored values to the window before they connect its
 * change signals, and reset the window before they clear the store.
 */
#include "app/KeptSettings.h"

#include <QAbstractButton>
#include <QAction>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "app/PlaybackControls.h"
#include "app/Unit1.h"
#include "app/ViewMenu.h"

// ---------------------------------------------------------------------------------------------
// The store

TKeptSettings::TNames TKeptSettings::NamesOf(const QString& appId) {
  // Without a dot (-1), or with one as the first or last character, a split would leave an empty
  // half, so the whole identifier serves as both names: "player" gives "player" twice.
  const qsizetype dot = appId.lastIndexOf('.');
  if (dot <= 0 || dot == appId.size() - 1) return {appId, appId};
  return {appId.left(dot), appId.mid(dot + 1)};
}

TKeptSettings::TKeptSettings(const QString& organisation, const QString& program)
    : FSettings(QSettings::NativeFormat, QSettings::UserScope, organisation, program) {
  FWriteTimer.setSingleShot(true);
  FWriteTimer.setInterval(WriteDelayMs);
  connect(&FWriteTimer, &QTimer::timeout, this, [this] { Flush(); });
  Load();
}

// A change made less than WriteDelayMs before the end is still waiting for the timer, so it is
// written here.
TKeptSettings::~TKeptSettings() { Flush(); }

void TKeptSettings::Warn(const QString& line) const {
  std::fprintf(stderr, "bandstop-player: %s\n", line.toLocal8Bit().constData());
}

void TKeptSettings::Load() {
  switch (FSettings.status()) {
    case QSettings::AccessError:
      Warn(QString("cannot read the kept settings (%1); the defaults are used").arg(FileName()));
      return;
    case QSettings::FormatError:
      // Nothing of a garbled file is trusted; the next change writes it anew.
      Warn(QString("the kept settings (%1) are garbled; the defaults are used").arg(FileName()));
      // The timer is not started here, so the file stays as it is until a change triggers a flush
      // or the destructor runs one.
      FClearPending = true;
      return;
    default:
      break;
  }
  // The keys of the match array are left out, as they are read as an array below and live in
  // FMatches.
  for (const QString& key : FSettings.allKeys())
    if (!key.startsWith(QString(kept::Matches) + "/")) FValues[key] = FSettings.value(key);

  const int n = FSettings.beginReadArray(kept::Matches);
  for (int i = 0; i < n; ++i) {
    FSettings.setArrayIndex(i);
    bool okPitch = false, okSitting = false;
    TKeptMatch m;
    m.Pitch = FSettings.value("pitch").toDouble(&okPitch);
    m.When = QDateTime::fromString(FSettings.value("when").toString(), Qt::ISODate);
    m.Sitting = FSettings.value("sitting").toInt(&okSitting);
    // The range test is negated as a whole so that a pitch that is not a number fails it too.
    if (!okPitch || !okSitting || !m.When.isValid() || !(m.Pitch >= 20 && m.Pitch <= 20000)) {
      Warn(QString("kept match %1 is not a pitch with a date; it is left out").arg(i + 1));
      continue;
    }
    FMatches.push_back(m);
  }
  FSettings.endArray();
}

bool TKeptSettings::Switch(const TKeptSwitch& s) const {
  const auto it = FValues.find(s.Key);
  if (it == FValues.end()) return s.Default;
  const QVariant& v = it->second;
  // A store kept as text can hand a switch back as a string, so both a real bool and the words
  // true, false, 1 and 0 are accepted, whatever their case or surrounding blanks.
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  const QString t = v.toString().trimmed().toLower();
  if (t == "true" || t == "1") return true;
  if (t == "false" || t == "0") return false;
  Warn(QString("the kept setting %1 (\"%2\") is no switch; %3 is used")
           .arg(s.Key, v.toString(), s.Default ? "on" : "off"));
  return s.Default;
}

void TKeptSettings::SetSwitch(const TKeptSwitch& s, bool on) { Put(s.Key, on); }

std::optional<int> TKeptSettings::Number(const TKeptNumber& n) const {
  const auto it = FValues.find(n.Key);
  if (it == FValues.end()) return std::nullopt;
  bool ok = false;
  const double d = it->second.toString().trimmed().toDouble(&ok);
  // Infinity and NaN can parse as numbers, but NaN would pass through the clamp and neither can be
  // rounded to an int.
  if (!ok || !std::isfinite(d)) {
    Warn(QString("the kept setting %1 (\"%2\") is no number; it is left out").arg(n.Key, it->second.toString()));
    return std::nullopt;
  }
  const double clamped = std::clamp(d, double(n.Min), double(n.Max));
  if (clamped != d)
    Warn(QString("the kept setting %1 (%2) is out of its range %3 to %4; %5 is used")
             .arg(n.Key)
             .arg(d)
             .arg(n.Min)
             .arg(n.Max)
             .arg(clamped));
  // Clamping comes before rounding, so the result fits an int and stays in range: for the lower
  // band edge 2000.6 gives 2001, and 20000 gives 15000 with a warning.
  return static_cast<int>(std::lround(clamped));
}

void TKeptSettings::SetNumber(const TKeptNumber& n, int value) { Put(n.Key, std::clamp(value, n.Min, n.Max)); }

std::optional<std::string> TKeptSettings::Folder() const {
  const auto it = FValues.find(kept::Folder);
  if (it == FValues.end()) return std::nullopt;
  // Kept as the path's own bytes, which need not be UTF-8; a folder typed into the file by
  // hand is a text.
  const QByteArray bytes =
      it->second.typeId() == QMetaType::QByteArray ? it->second.toByteArray() : it->second.toString().toUtf8();
  if (bytes.isEmpty()) return std::nullopt;
  return bytes.toStdString();
}

void TKeptSettings::SetFolder(const std::string& path) {
  const QByteArray bytes = QByteArray::fromStdString(path);
  const auto it = FValues.find(kept::Folder);
  // Setting the folder already held neither queues a write nor restarts the timer.
  if (it != FValues.end() && it->second.toByteArray() == bytes) return;
  Put(kept::Folder, bytes);
}

// One above the highest number kept, so it cannot join a kept sitting; 1 when there are no
// matches.
int TKeptSettings::NextSitting() const {
  int sitting = 0;
  for (const TKeptMatch& m : FMatches) sitting = std::max(sitting, m.Sitting);
  return sitting + 1;
}

void TKeptSettings::AddMatch(double pitch, const QDateTime& when, int sitting) {
  FMatches.push_back({pitch, when, sitting});
  // The oldest matches sit at the front and go first: with 121 entries one is erased and 120 stay.
  if (FMatches.size() > size_t(MostMatches))
    FMatches.erase(FMatches.begin(), FMatches.end() - MostMatches);
  FMatchesPending = true;
  FWriteTimer.start();
}

// The match added last decides which sitting is the latest, not the highest number.
std::vector<TKeptMatch> TKeptSettings::LatestSitting() const {
  std::vector<TKeptMatch> latest;
  if (FMatches.empty()) return latest;
  const int sitting = FMatches.back().Sitting;
  for (const TKeptMatch& m : FMatches)
    if (m.Sitting == sitting) latest.push_back(m);
  return latest;
}

// FValues serves later reads and FPending the next flush. Each call restarts the timer, so a run
// of changes less than 250 ms apart ends in one write holding the last value of each key.
void TKeptSettings::Put(const QString& key, const QVariant& value) {
  FValues[key] = value;
  FPending[key] = value;
  FWriteTimer.start();
}

void TKeptSettings::Clear() {
  // The timer and the pending changes are dropped as well, or a later flush would bring back
  // values from before the clearing.
  FWriteTimer.stop();
  FValues.clear();
  FMatches.clear();
  FPending.clear();
  FMatchesPending = false;
  FClearPending = false;
  FSettings.clear();
  FSettings.sync();
}

void TKeptSettings::WriteMatches() {
  // The old array goes first: writing a shorter one over it would leave the entries beyond the new
  // size in the store.
  FSettings.remove(kept::Matches);
  FSettings.beginWriteArray(kept::Matches, static_cast<int>(FMatches.size()));
  for (size_t i = 0; i < FMatches.size(); ++i) {
    FSettings.setArrayIndex(static_cast<int>(i));
    FSettings.setValue("pitch", FMatches[i].Pitch);
    FSettings.setValue("when", FMatches[i].When.toString(Qt::ISODate));
    FSettings.setValue("sitting", FMatches[i].Sitting);
  }
  FSettings.endArray();
}

void TKeptSettings::Flush() {
  FWriteTimer.stop();
  if (FPending.empty() && !FMatchesPending && !FClearPending) return;
  if (FClearPending) {
    // The garbled file is replaced by what holds now.
    FSettings.clear();
    // Clearing removes everything, so all values held are written, not just the pending ones, and
    // the matches are marked to be written again too.
    for (const auto& [key, value] : FValues) FSettings.setValue(key, value);
    FMatchesPending = true;
    FClearPending = false;
  }
  for (const auto& [key, value] : FPending) FSettings.setValue(key, value);
  FPending.clear();
  if (FMatchesPending) WriteMatches();
  FMatchesPending = false;
  FSettings.sync();
  if (FSettings.status() == QSettings::AccessError) Warn(QString("cannot write the kept settings (%1)").arg(FileName()));
}

// ---------------------------------------------------------------------------------------------
// The window's kept settings

namespace {

void SetChecked(QObject* control, bool on) {
  if (auto* a = qobject_cast<QAction*>(control))
    a->setChecked(on);
  else if (auto* b = qobject_cast<QAbstractButton*>(control))
    b->setChecked(on);
}

// The connection ends when context is destroyed, so the handler may use the context object. A
// control that is neither an action nor a button is ignored.
void OnToggled(QObject* control, QObject* context, std::function<void(bool)> handler) {
  if (auto* a = qobject_cast<QAction*>(control))
    QObject::connect(a, &QAction::toggled, context, handler);
  else if (auto* b = qobject_cast<QAbstractButton*>(control))
    QObject::connect(b, &QAbstractButton::toggled, context, handler);
}

// A switch of the window that is kept, and the checkable action or check box that shows it.
struct TWindowSwitch {
  TKeptSwitch Switch;
  // A function rather than a pointer, because the table is static while the controls belong to a
  // form that is known only at the call.
  QObject* (*Control)(TForm1& form);
};

// The window's kept switches: a line each.
const TWindowSwitch WindowSwitches[] = {
    {{"filter/enabled", true}, [](TForm1& f) -> QObject* { return f.CheckBox2; }},
    {{"filter/deepNotch", false}, [](TForm1& f) -> QObject* { return f.ViewMenu()->DeepNotchAction(); }},
    {{"playback/playOn", false}, [](TForm1& f) -> QObject* { return f.Playback()->PlayOnAction(); }},
};

}  // namespace

void KeepWindowSettings(TForm1& form, TKeptSettings& settings) {
  namespace fs = std::filesystem;
  // What is stored first, as a user would set it; then every change is kept.
  for (const TWindowSwitch& s : WindowSwitches) {
    QObject* control = s.Control(form);
    // A control is touched only where the stored value differs from the default, which relies on
    // the window starting with its switches at the defaults in the table.
    if (settings.Switch(s.Switch) != s.Switch.Default) SetChecked(control, settings.Switch(s.Switch));
  }
  const auto lower = settings.Number(kept::BandLower), upper = settings.Number(kept::BandUpper);
  // One edge alone moves nothing; both must be stored.
  if (lower && upper) form.MoveSliders(*lower, *upper);
  if (const auto folder = settings.Folder()) {
    std::error_code ec;
    // With the error code a folder that is gone or cannot be reached gives false instead of an
    // exception, and the window keeps the folder it shows.
    if (fs::is_directory(PathOf(*folder), ec)) {
      form.DriveComboBox1->ShowDrive(TDriveComboBox::DriveOf(*folder));
      form.DirectoryListBox1->SetDirectory(*folder);
    }
  }

  // Connected only now, so that applying the stored values above is not itself recorded as a
  // change. The handler may hold a reference to the table's entry, since the table lives as long
  // as the program.
  for (const TWindowSwitch& s : WindowSwitches)
    OnToggled(s.Control(form), &settings, [&settings, &sw = s.Switch](bool on) { settings.SetSwitch(sw, on); });
  // Both edges are stored whichever one moved, so the pair needed at the next start is complete.
  auto keepBand = [&form, &settings] {
    settings.SetNumber(kept::BandLower, form.TrackBar2->Position());
    settings.SetNumber(kept::BandUpper, form.TrackBar1->Position());
  };
  QObject::connect(form.TrackBar1, &QSlider::valueChanged, &settings, keepBand);
  QObject::connect(form.TrackBar2, &QSlider::valueChanged, &settings, keepBand);
  QObject::connect(&form, &TForm1::BandMoved, &settings, keepBand);
  // The folder list marks the folder shown as its current row whenever it opens one.
  QObject::connect(form.DirectoryListBox1, &QListWidget::currentRowChanged, &settings,
                   [&form, &settings] { settings.SetFolder(form.DirectoryListBox1->Directory()); });
  form.SetKeptSettings(&settings);
}

void ResetWindowToDefaults(TForm1& form, TKeptSettings* settings) {
  form.ResetToStart();
  for (const TWindowSwitch& s : WindowSwitches) SetChecked(s.Control(form), s.Switch.Default);
  // Clearing comes last because the switches set above report their changes to the connected
  // settings, which queue them for writing; clearing drops these too. Without settings only the
  // window is reset.
  if (settings) settings->Clear();
}
