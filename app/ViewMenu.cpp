/*
 * Binds one set of actions to a context menu, keyboard shortcuts and the filter's deep notch
 * switch. The main window and the response view share the same action objects, so the check mark
 * cannot differ between them. The view is built on the first request and then reused. The pitch
 * and reset actions get no handler here; the owner connects them.
 */
#include "app/ViewMenu.h"

#include <QWidget>

#include "app/ResponseView.h"
#include "filter/ALBandStop.h"

QString TViewMenu::SliderToolTip() {
  return QString("Right click for more: Show response (%1), Deep notch (%2), Find my pitch (%3)")
      .arg(ShowResponseKeys().toString(QKeySequence::NativeText), DeepNotchKeys().toString(QKeySequence::NativeText),
           FindPitchKeys().toString(QKeySequence::NativeText));
}

TViewMenu::TViewMenu(QWidget& window, TALBandStop& filter, const std::vector<QWidget*>& sliders)
    : FWindow(window),
      FFilter(filter),
      FShowResponse("Show response..."),
      FDeepNotch("Deep notch"),
      FFindPitch("Find my pitch..."),
      FReset("Reset to defaults") {
  FShowResponse.setShortcut(ShowResponseKeys());
  FShowResponse.setShortcutContext(Qt::WindowShortcut);
  FDeepNotch.setShortcut(DeepNotchKeys());
  FDeepNotch.setShortcutContext(Qt::WindowShortcut);
  FDeepNotch.setCheckable(true);
  // Copied from the filter before toggled is connected, so this first setting is not written back.
  FDeepNotch.setChecked(FFilter.DeepNotch());
  connect(&FShowResponse, &QAction::triggered, this, [this] { ShowResponse(); });
  // Unlike triggered, toggled also fires when code calls setChecked, so the filter follows that
  // too.
  connect(&FDeepNotch, &QAction::toggled, this, [this](bool on) { FFilter.SetDeepNotch(on); });
  FFindPitch.setShortcut(FindPitchKeys());
  FFindPitch.setShortcutContext(Qt::WindowShortcut);
  FMenu.addAction(&FShowResponse);
  FMenu.addAction(&FDeepNotch);
  FMenu.addSeparator();
  FMenu.addAction(&FFindPitch);
  FMenu.addAction(&FReset);

  // The shortcuts work wherever the window has the focus. A right click on a control that
  // has no menu of its own (the sliders, the labels, the check box) reaches the window.
  FWindow.addAction(&FShowResponse);
  FWindow.addAction(&FDeepNotch);
  FWindow.addAction(&FFindPitch);
  FWindow.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&FWindow, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { PopUp(FWindow, pos); });
  for (QWidget* s : sliders) s->setToolTip(SliderToolTip());
}

TViewMenu::~TViewMenu() {
  // The view lets go of the filter's analysis taps as it goes.
  FView.reset();
}

void TViewMenu::ShowResponse() {
  if (!FView) {
    FView = std::make_unique<TResponseView>(FFilter, &FWindow);
    FView->addAction(&FShowResponse);
    FView->addAction(&FDeepNotch);
    FView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FView.get(), &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { PopUp(*FView, pos); });
    // Runs only at creation, so a callback set after the first ShowResponse misses this view.
    if (FOnViewMade) FOnViewMade(*FView);
  }
  FView->show();
  FView->raise();
  FView->activateWindow();
}

// Returns without waiting for a choice. A pos of (10, 20) in a widget at screen (100, 100) opens
// the menu at (110, 120).
void TViewMenu::PopUp(QWidget& from, const QPoint& pos) { FMenu.popup(from.mapToGlobal(pos)); }
