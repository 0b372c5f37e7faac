// Watches for the standard error box while the event loop runs (also inside the box's own
// modal loop), records its message and closes it.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

class ErrorBoxWatcher {
 public:
  ErrorBoxWatcher() {
    FTimer.setInterval(5);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      Texts << box->text();
      Causes << box->informativeText();
      Critical << (box->icon() == QMessageBox::Critical);
      box->done(QMessageBox::Ok);
    });
    FTimer.start();
  }
  QStringList Texts;
  QStringList Causes;  // the line under each text (empty where the cause is not known)
  QList<bool> Critical;

 private:
  QTimer FTimer;
};
