#include "app/Application.h"

#include <QMessageBox>
#include <QWidget>
#include <stdexcept>

#include "framework/SLExceptions.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  // Stays false when the handler raises, so notify then reports the event as unhandled.
  bool result = false;
  RunGuarded([&] { result = QApplication::notify(receiver, event); });
  return result;
}

void ShowException(const std::exception& e) {
  // No application title is set, so the box carries the program's default name. The message
  // stays as it is; where the cause is known, it is said in a line of plain words below.
  QWidget* parent = QApplication::activeWindow();
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), QString::fromUtf8(e.what()),
                  QMessageBox::Ok, parent);
  if (const auto* error = dynamic_cast<const ESLException*>(&e); error && !error->Cause().empty())
    box.setInformativeText(QString::fromStdString(error->Cause()));
  box.exec();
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
