// The application object: a QApplication whose event dispatch catches any exception that
// escapes an event handler, shows its message in a standard error box and goes on.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Shows the message of an exception in the standard error box (modal, on the main thread).
void ShowException(const std::exception& e);
// Runs fn; an exception it raises ends it there and is shown in the error box. Returns
// False when fn raised. Handlers called from Qt signals run through this, so that no
// exception unwinds through Qt's own frames.
bool RunGuarded(const std::function<void()>& fn);
