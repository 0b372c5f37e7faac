/*
 * Turns stored values into settings of Qt widgets. The constructors register setters by property
 * name; a setter converts its value, throws ESLException for an identifier it does not know, and
 * calls the matching Qt or class method. TControlProperties registers the shared names through the
 * QWidget pointer it is given, then the derived constructors add their own. Changes made by the
 * user or the program come back through Qt signals and overridden handlers, which run the bound
 * event handler under RunGuarded or work out the label size and tick spacing again.
 */
#include "app/Controls.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QResizeEvent>
#include <QStyle>
#include <algorithm>
#include <climits>

#include "app/Application.h"
#include "framework/SLExceptions.h"

namespace {
int AsInt(const TStoredValue& v) { return static_cast<int>(v.AsInteger()); }
}  // namespace

// An integer holds red in its low byte and its top byte is ignored: 0x000080FF gives red 255,
// green 128, blue 0. A system colour name is looked up in the palette of this moment, so the
// result does not follow a later palette change.
QColor ColorFromStored(const TStoredValue& v) {
  if (v.Kind == TStoredValue::TKind::Integer) {
    const auto c = static_cast<uint32_t>(v.Integer);
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  }
  const std::string name = v.AsString();
  const QPalette pal = QApplication::palette();
  if (name == "clBtnFace") return pal.color(QPalette::Button);
  if (name == "clWindowText" || name == "clBtnText") return pal.color(QPalette::WindowText);
  if (name == "clWindow") return pal.color(QPalette::Base);
  if (name == "clBlack") return Qt::black;
  if (name == "clWhite") return Qt::white;
  if (name == "clRed") return Qt::red;
  // Qt::green is the bright 0, 255, 0; this name stands for the half-bright green.
  if (name == "clGreen") return QColor(0, 128, 0);
  if (name == "clBlue") return Qt::blue;
  if (name == "clGray") return Qt::gray;
  throw ESLException("unknown colour " + name);
}

std::vector<std::pair<std::string, TStoredSetter>> FontAndColorProperties(QWidget* w) {
  // Changes one attribute on a copy of the widget's present font, so Font.* values that arrive one
  // by one add up. The returned setters keep the bare pointer w, so the widget must outlive them.
  auto editFont = [w](const std::function<void(QFont&)>& edit) {
    QFont f = w->font();
    edit(f);
    w->setFont(f);
  };
  return {
      {"Font.Charset", [](const TStoredValue& v) { v.AsString(); }},  // text is Unicode throughout
      {"Font.Color",
       [w](const TStoredValue& v) {
         QPalette p = w->palette();
         const QColor c = ColorFromStored(v);
         // Widgets differ in the role they draw text with: labels use WindowText, lists Text and
         // buttons ButtonText.
         p.setColor(QPalette::WindowText, c);
         p.setColor(QPalette::Text, c);
         p.setColor(QPalette::ButtonText, c);
         w->setPalette(p);
       }},
      {"Font.Height",
       [editFont](const TStoredValue& v) {
         // Negative: character height in pixels; positive: cell height, used as the pixel size too.
         const int h = std::abs(AsInt(v));
         // Qt takes pixel sizes above 0 only. Both -11 and 11 end up as 11 pixels.
         if (h == 0) throw ESLException("a font height of 0");
         editFont([h](QFont& f) { f.setPixelSize(h); });
       }},
      {"Font.Name",
       [editFont](const TStoredValue& v) {
         // A family that this system lacks falls back to Qt's nearest match.
         const QString family = QString::fromStdString(v.AsString());
         editFont([&](QFont& f) { f.setFamilies({family}); });
       }},
      {"Font.Style",
       [editFont](const TStoredValue& v) {
         // The list replaces the whole style: [fsBold] also turns italic, underline and strike-out
         // off. An unknown style throws before editFont runs, so the font stays as it was.
         bool bold = false, italic = false, underline = false, strike = false;
         for (const auto& s : v.AsStringList()) {
           if (s == "fsBold") bold = true;
           else if (s == "fsItalic") italic = true;
           else if (s == "fsUnderline") underline = true;
           else if (s == "fsStrikeOut") strike = true;
           else throw ESLException("unknown font style " + s);
         }
         editFont([&](QFont& f) {
           f.setBold(bold);
           f.setItalic(italic);
           f.setUnderline(underline);
           f.setStrikeOut(strike);
         });
       }},
      {"ParentFont",
       [w](const TStoredValue& v) {
         // A default QFont has no attributes set, so the widget inherits its parent's font again
         // and loses earlier Font.* values; those that follow apply on top. False changes nothing.
         if (v.AsBoolean()) w->setFont(QFont());
       }},
      {"Color",
       [w](const TStoredValue& v) {
         QPalette p = w->palette();
         p.setColor(QPalette::Window, ColorFromStored(v));
         w->setPalette(p);
         // Without this a child widget lets its parent's background show through and the colour is
         // not seen.
         w->setAutoFillBackground(true);
       }},
  };
}

TControlProperties::TControlProperties(QWidget* self) : FSelf(self) {
  // Each of the four place and size setters keeps the other coordinate, so their stored order does
  // not matter.
  DefineProperty("Left", [this](const TStoredValue& v) { FSelf->move(AsInt(v), FSelf->y()); });
  DefineProperty("Top", [this](const TStoredValue& v) { FSelf->move(FSelf->x(), AsInt(v)); });
  DefineProperty("Width", [this](const TStoredValue& v) {
    FSelf->resize(AsInt(v), FSelf->height());
    SizeChanged();
  });
  DefineProperty("Height", [this](const TStoredValue& v) {
    FSelf->resize(FSelf->width(), AsInt(v));
    SizeChanged();
  });
  // Just recorded for TabOrder(); Qt's own tab chain is not changed here.
  DefineProperty("TabOrder", [this](const TStoredValue& v) { FTabOrder = AsInt(v); });
  for (auto& [name, setter] : FontAndColorProperties(self)) DefineProperty(name, setter);
}

void TControlProperties::SetStoredName(const std::string& name) {
  FName = name;
  FSelf->setObjectName(QString::fromStdString(name));
}

// ---- TLabel ----

TLabel::TLabel(QWidget* parent) : QLabel(parent), TControlProperties(this) {
  setFocusPolicy(Qt::NoFocus);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  DefineProperty("Caption", [this](const TStoredValue& v) { SetCaption(v.AsString()); });
  DefineProperty("AutoSize", [this](const TStoredValue& v) { SetAutoSize(v.AsBoolean()); });
  DefineProperty("Alignment", [this](const TStoredValue& v) {
    const std::string a = v.AsString();
    Qt::Alignment h;
    if (a == "taLeftJustify") h = Qt::AlignLeft;
    else if (a == "taCenter") h = Qt::AlignHCenter;
    else if (a == "taRightJustify") h = Qt::AlignRight;
    else throw ESLException("unknown alignment " + a);
    setAlignment(h | Qt::AlignTop);
  });
}

void TLabel::SetCaption(const std::string& caption) {
  setText(QString::fromStdString(caption));
  Adjust();
}

void TLabel::SetAutoSize(bool v) {
  FAutoSize = v;
  Adjust();
}

void TLabel::Adjust() {
  // An auto-sized label keeps its left edge and takes the size of its text.
  if (!FAutoSize) return;
  const QFontMetrics fm(font());
  // The width comes from the text and the height from the font, so an empty caption leaves a label
  // 0 wide but still one line high.
  const QSize s = fm.size(0, text());
  resize(std::max(s.width(), 0), fm.height());
}

bool TLabel::event(QEvent* e) {
  const bool r = QLabel::event(e);
  // Measures again once QLabel has taken the new font, so Caption and Font.* may be stored in
  // either order.
  if (e->type() == QEvent::FontChange) Adjust();
  return r;
}

// ---- TTrackBar ----

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent), TControlProperties(this) {
  setRange(0, 10);
  setSingleStep(1);
  setPageStep(2);
  setFocusPolicy(Qt::StrongFocus);
  SetTickStyle(TTickStyle::tsAuto);
  DefineProperty("Min", [this](const TStoredValue& v) { SetMin(AsInt(v)); });
  DefineProperty("Max", [this](const TStoredValue& v) { SetMax(AsInt(v)); });
  // QSlider clamps the value to the range set so far, so a larger Max must come first: under the
  // initial range 0 to 10, a Position of 50 becomes 10.
  DefineProperty("Position", [this](const TStoredValue& v) { SetPosition(AsInt(v)); });
  DefineProperty("Frequency", [this](const TStoredValue& v) { SetFrequency(AsInt(v)); });
  DefineProperty("LineSize", [this](const TStoredValue& v) { setSingleStep(AsInt(v)); });
  DefineProperty("PageSize", [this](const TStoredValue& v) { setPageStep(AsInt(v)); });
  DefineProperty("Orientation", [this](const TStoredValue& v) {
    const std::string o = v.AsString();
    if (o == "trHorizontal") setOrientation(Qt::Horizontal);
    else if (o == "trVertical") setOrientation(Qt::Vertical);
    else throw ESLException("unknown orientation " + o);
  });
  DefineProperty("TickStyle", [this](const TStoredValue& v) {
    const std::string t = v.AsString();
    if (t == "tsNone") SetTickStyle(TTickStyle::tsNone);
    else if (t == "tsAuto") SetTickStyle(TTickStyle::tsAuto);
    else if (t == "tsManual") SetTickStyle(TTickStyle::tsManual);
    else throw ESLException("unknown tick style " + t);
  });
  DefineEvent("OnChange", [this](const TNotifyEvent& h) { SetOnChange(h); });
  connect(this, &QSlider::valueChanged, this, [this](int) {
    if (FOnChange) RunGuarded([this] { FOnChange(this); });
  });
}

// Both tsNone and tsManual show no marks; FTickStyle still remembers which of them was asked for.
void TTrackBar::SetTickStyle(TTickStyle style) {
  FTickStyle = style;
  // Automatic ticks: one mark every Frequency positions, below the slider.
  setTickPosition(style == TTickStyle::tsAuto ? QSlider::TicksBelow : QSlider::NoTicks);
  ApplyTickInterval();
}

void TTrackBar::SetFrequency(int f) {
  // ApplyTickInterval divides by the frequency, so it must not be 0.
  FFrequency = std::max(f, 1);
  ApplyTickInterval();
}

// Marks closer than a pixel look the same as marks one pixel apart, but each one is a line
// drawn on every repaint: a range of 15000 positions drew 15000 lines each time the slider
// moved. Only every n-th mark (n a whole number) is drawn, with no more than about two
// marks per pixel, so the drawn marks still fill every pixel column they did before.
void TTrackBar::ApplyTickInterval() {
  // Widened first, because the difference of two int limits can exceed an int.
  const int64_t range = static_cast<int64_t>(maximum()) - minimum();
  const int length = orientation() == Qt::Horizontal ? width() : height();
  // The handle's centre travels the length less one handle. At least 1 keeps the division valid
  // while the widget is still smaller than its handle.
  const int span = std::max(1, length - style()->pixelMetric(QStyle::PM_SliderLength, nullptr, this));
  // Rounds down. With range 15000, span 300 and frequency 1 this is 50, so every 50th position is
  // marked, one mark per pixel. With frequency 7 it is 7 and the interval 49, still a multiple of
  // 7. With range 10 it is 0, raised to 1 below, so no mark is dropped.
  const int64_t perPixel = range / (static_cast<int64_t>(span) * FFrequency);
  const int64_t interval = static_cast<int64_t>(FFrequency) * std::max<int64_t>(1, perPixel);
  setTickInterval(static_cast<int>(std::min<int64_t>(interval, INT_MAX)));
}

void TTrackBar::resizeEvent(QResizeEvent* e) {
  QSlider::resizeEvent(e);
  // The spacing depends on the length in pixels, which has just changed.
  ApplyTickInterval();
}

void TTrackBar::sliderChange(SliderChange change) {
  QSlider::sliderChange(change);
  // A mere change of value leaves the spacing alone, so dragging the handle does not recompute it.
  if (change == SliderRangeChange || change == SliderOrientationChange) ApplyTickInterval();
}

// ---- TCheckBox ----

TCheckBox::TCheckBox(QWidget* parent) : QCheckBox(parent), TControlProperties(this) {
  setFocusPolicy(Qt::StrongFocus);
  DefineProperty("Caption", [this](const TStoredValue& v) { setText(QString::fromStdString(v.AsString())); });
  DefineProperty("Checked", [this](const TStoredValue& v) { SetChecked(v.AsBoolean()); });
  DefineEvent("OnClick", [this](const TNotifyEvent& h) { SetOnClick(h); });
  // The signal toggled comes only when the state really changes; setting Checked to its present
  // value runs no handler.
  connect(this, &QCheckBox::toggled, this, [this](bool) {
    if (FOnClick) RunGuarded([this] { FOnClick(this); });
  });
}
