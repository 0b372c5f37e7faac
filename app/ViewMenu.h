// The main window's way into the response view and the deep notch, which leaves the window as
// it is: a context menu (right click on the window's free area, its sliders or its labels)
// with "Show response..." and "Deep notch", each also on a keyboard shortcut, which the
// sliders' tool tips name, then "Find my pitch..." (a shortcut too) and "Reset to defaults".
// The same entries and shortcuts work in the response view.
#pragma once

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

class QWidget;
class TALBandStop;
class TResponseView;

class TViewMenu : public QObject {
  Q_OBJECT
 public:
  // Shortcuts that none of the window's controls takes.
  static QKeySequence ShowResponseKeys() { return QKeySequence(Qt::CTRL | Qt::Key_R); }
  static QKeySequence DeepNotchKeys() { return QKeySequence(Qt::CTRL | Qt::Key_D); }
  static QKeySequence FindPitchKeys() { return QKeySequence(Qt::CTRL | Qt::Key_P); }
  // The sliders' tool tip.
  static QString SliderToolTip();

  // window and filter must outlive this object; the view is made when first shown.
  TViewMenu(QWidget& window, TALBandStop& filter, const std::vector<QWidget*>& sliders);
  ~TViewMenu() override;

  QAction* ShowResponseAction() { return &FShowResponse; }
  QAction* DeepNotchAction() { return &FDeepNotch; }
  // "Find my pitch..." and "Reset to defaults": the window connects what they do.
  QAction* FindPitchAction() { return &FFindPitch; }
  QAction* ResetAction() { return &FReset; }
  QMenu* Menu() { return &FMenu; }
  // The response view, or nullptr before it was first shown.
  TResponseView* View() { return FView.get(); }

  // Shows the response view (made on first use) and brings it to the front.
  void ShowResponse();
  // Called with the response view when it has just been made.
  void SetOnViewMade(std::function<void(TResponseView&)> made) { FOnViewMade = std::move(made); }

 private:
  void PopUp(QWidget& from, const QPoint& pos);

  QWidget& FWindow;
  TALBandStop& FFilter;
  QAction FShowResponse;
  QAction FDeepNotch;
  QAction FFindPitch;
  QAction FReset;
  QMenu FMenu;
  std::unique_ptr<TResponseView> FView;
  std::function<void(TResponseView&)> FOnViewMade;
};
