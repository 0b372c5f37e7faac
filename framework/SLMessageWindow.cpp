#include "framework/SLMessageWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <thread>

namespace {
// Module start-up runs on the main thread, before main().
const std::thread::id MainThreadId = std::this_thread::get_id();

class TSLMessageEvent : public QEvent {
 public:
  explicit TSLMessageEvent(const TSLMessage& m) : QEvent(static_cast<QEvent::Type>(m.Msg)), Message(m) {}
  TSLMessage Message;
};
}  // namespace

bool IsMainThread() { return std::this_thread::get_id() == MainThreadId; }

TSLMessageWindow::TSLMessageWindow(THandler handler) : FHandler(std::move(handler)) {}

TSLMessageWindow::~TSLMessageWindow() { QCoreApplication::removePostedEvents(this); }

void TSLMessageWindow::PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  QCoreApplication::postEvent(this, new TSLMessageEvent({msg, wParam, lParam}));
}

void TSLMessageWindow::SendMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (FHandler) FHandler({msg, wParam, lParam});
}

bool TSLMessageWindow::event(QEvent* e) {
  if (auto* m = dynamic_cast<TSLMessageEvent*>(e)) {
    if (FHandler) FHandler(m->Message);
    return true;
  }
  return QObject::event(e);
}
