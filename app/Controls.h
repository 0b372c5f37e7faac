// The window's standard controls, readable from the stored window description: label,
// track bar, check box and the manifest marker. Each is a Qt widget that also takes its
// stored properties (place, size, font, tab order, ...) and event bindings by name.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/LPComponent.h"
#include "framework/LPStreamable.h"

// Stored properties shared by every control: Left, Top, Width, Height, TabOrder, the
// Font.* group (Font.Height < 0 is the character height in pixels), ParentFont and Color.
class TControlProperties : public TObject, public TLPStreamable {
 public:
  explicit TControlProperties(QWidget* self);
  const std::string& Name() const { return FName; }
  void SetStoredName(const std::string& name) override;
  // -1 when no tab order was stored.
  int TabOrder() const { return FTabOrder; }
  QWidget* Widget() const { return FSelf; }

 protected:
  // Called after a stored Width or Height changed the size.
  virtual void SizeChanged() {}

 private:
  QWidget* FSelf;
  std::string FName;
  int FTabOrder = -1;
};

using TStoredSetter = std::function<void(const TStoredValue&)>;
// The stored Font.* group (Charset, Color, Height, Name, Style), ParentFont and Color of a
// widget, as named setters; used by the controls and by the form.
std::vector<std::pair<std::string, TStoredSetter>> FontAndColorProperties(QWidget* w);
// Colour identifiers of the description (clBtnFace, clWindowText, clWindow, clBlack, ...)
// or an integer 0x00BBGGRR.
QColor ColorFromStored(const TStoredValue& v);

class TLabel : public QLabel, public TControlProperties {
  Q_OBJECT
 public:
  explicit TLabel(QWidget* parent = nullptr);
  std::string ClassName() const override { return "TLabel"; }
  std::string Caption() const { return text().toStdString(); }
  void SetCaption(const std::string& caption);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool v);

 protected:
  bool event(QEvent* e) override;

 private:
  void Adjust();
  bool FAutoSize = true;
};

class TTrackBar : public QSlider, public TControlProperties {
  Q_OBJECT
 public:
  enum class TTickStyle { tsNone, tsAuto, tsManual };
  explicit TTrackBar(QWidget* parent = nullptr);
  std::string ClassName() const override { return "TTrackBar"; }
  int Min() const { return minimum(); }
  int Max() const { return maximum(); }
  int Position() const { return value(); }
  void SetMin(int v) { setMinimum(v); }
  void SetMax(int v) { setMaximum(v); }
  void SetPosition(int v) { setValue(v); }
  TTickStyle TickStyle() const { return FTickStyle; }
  void SetTickStyle(TTickStyle style);
  void SetFrequency(int f);
  // Called with this track bar whenever Position changes (by the user or by the program).
  void SetOnChange(TNotifyEvent handler) { FOnChange = std::move(handler); }

 private:
  void ApplyTickInterval();
  void resizeEvent(QResizeEvent* e) override;
  void sliderChange(SliderChange change) override;

  TTickStyle FTickStyle = TTickStyle::tsAuto;
  int FFrequency = 1;
  TNotifyEvent FOnChange;
};

class TCheckBox : public QCheckBox, public TControlProperties {
  Q_OBJECT
 public:
  explicit TCheckBox(QWidget* parent = nullptr);
  std::string ClassName() const override { return "TCheckBox"; }
  bool Checked() const { return isChecked(); }
  void SetChecked(bool v) { setChecked(v); }
  // Called whenever Checked changes, by a click or by the program.
  void SetOnClick(TNotifyEvent handler) { FOnClick = std::move(handler); }

 private:
  TNotifyEvent FOnClick;
};

// Marks that the program takes the system's themed look; Qt styles the controls natively
// already, so it carries no settings and does nothing.
class TXPManifest : public TLPComponent {
 public:
  using TLPComponent::TLPComponent;
  std::string ClassName() const override { return "TXPManifest"; }
};
