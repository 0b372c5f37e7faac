#include "framework/SLMessageWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {
// Qt's event queue orders a post before its delivery, but through locks inside Qt that
// ThreadSanitizer cannot see; these tell it so (no-ops in other builds).
#if defined(__SANITIZE_THREAD__)
inline void HandOffRelease(void* p) { __tsan_release(p); }
inline void HandOffAcquire(void* p) { __tsan_acquire(p); }
#else
inline void HandOffRelease(void*) {}
inline void HandOffAcquire(void*) {}
#endif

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
  auto* e = new TSLMessageEvent({msg, wParam, lParam});
  HandOffRelease(e);
  QCoreApplication::postEvent(this, e);
}

void TSLMessageWindow::SendMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (FHandler) FHandler({msg, wParam, lParam});
}

bool TSLMessageWindow::event(QEvent* e) {
  if (auto* m = dynamic_cast<TSLMessageEvent*>(e)) {
    HandOffAcquire(m);
    if (FHandler) FHandler(m->Message);
    return true;
  }
  return QObject::event(e);
}
