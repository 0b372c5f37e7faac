// A hidden window on the main thread: messages posted to it from any thread are handled
// on the main thread, in the order they were posted. Posting is QCoreApplication::postEvent
// of an event whose type number is the message number.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>

struct TSLMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
};

class TSLMessageWindow : public QObject {
  Q_OBJECT
 public:
  using THandler = std::function<void(const TSLMessage&)>;
  // Must be created on the main thread.
  explicit TSLMessageWindow(THandler handler = {});
  ~TSLMessageWindow() override;
  void SetHandler(THandler handler) { FHandler = std::move(handler); }
  // Posts a message; safe from any thread. Messages pending when the window is destroyed are dropped.
  void PostMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
  // Handles a message at once on the calling thread (the main thread).
  void SendMessage(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);

 protected:
  bool event(QEvent* e) override;

 private:
  THandler FHandler;
};

// True on the thread that started the program (the thread that initialised this module).
bool IsMainThread();
