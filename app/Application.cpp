/*
 * Guards event dispatch: notify passes an event to RunGuarded, which catches what the handler
 * raises, hands it to ShowException for a modal box and reports false.
 */
#include "app/Application.h"

#include <QMessageBox>
#include <QWidget>
#include <stdexcept>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  // Stays false when the handler raises, so notify then reports the event as unhandled.
  bool result = false;
  RunGuarded([&] { result = QApplication::notify(receiver, event); });
  return result;
}

void ShowException(const std::exception& e) {
  // No application title is set, so the box carries the program's default name.
  QWidget* parent = QApplication::activeWindow();
  QMessageBox::critical(parent, QCoreApplication::applicationName(), QString::fromUtf8(e.what()));
}

bool RunGuarded(const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    ShowException(std::runtime_error("Unknown error"));
  }
  return false;
}
