/*
 * Carries a callback from any thread to the main thread by way of one shared node, guarded by
 * NodeMutex. Constructing a notifier registers it there, a post queues its address and serial as a
 * message, and Deliver looks both up again before running the callback. Callbacks and window
 * deletion happen outside the mutex.
 */
#include "framework/SLMainThreadNotify.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "framework/SLMessageWindow.h"

namespace {
struct TNode {
  std::vector<TSLMainThreadNotify*> Notifiers;
  TSLMessageWindow* Window = nullptr;
};
std::mutex NodeMutex;
TNode* Node = nullptr;

void Deliver(const TSLMessage& m) {
  if (m.Msg != SL_MAIN_THREAD_MESSAGE) return;
  // Just an address until the list confirms it: Serial() is read only after a match, so a
  // destroyed notifier is never dereferenced.
  auto* target = reinterpret_cast<TSLMainThreadNotify*>(m.WParam);
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> g(NodeMutex);
    // The message outlived its notifier (a later notifier may have the same address; its
    // serial tells them apart).
    if (!Node || std::find(Node->Notifiers.begin(), Node->Notifiers.end(), target) == Node->Notifiers.end() ||
        static_cast<intptr_t>(target->Serial()) != m.LParam)
      return;
    // Copied so it can run after the unlock; a callback that creates, destroys or posts a notifier
    // takes this same non-recursive mutex.
    callback = target->Callback();
  }
  if (callback) callback();
}
}  // namespace

bool TSLMainWindowNode::Exists() {
  std::lock_guard<std::mutex> g(NodeMutex);
  return Node != nullptr;
}

void TSLMainWindowNode::Register(TSLMainThreadNotify* notifier) {
  std::lock_guard<std::mutex> g(NodeMutex);
  if (!Node) {
    Node = new TNode;
    Node->Window = new TSLMessageWindow(Deliver);
    // The window handles its messages on the main thread whichever thread made it.
    if (auto* app = QCoreApplication::instance()) Node->Window->moveToThread(app->thread());
  }
  Node->Notifiers.push_back(notifier);
}

void TSLMainWindowNode::Unregister(TSLMainThreadNotify* notifier) {
  TSLMessageWindow* window = nullptr;
  {
    std::lock_guard<std::mutex> g(NodeMutex);
    if (!Node) return;
    auto& v = Node->Notifiers;
    v.erase(std::remove(v.begin(), v.end(), notifier), v.end());
    if (v.empty()) {
      window = Node->Window;
      delete Node;
      Node = nullptr;
    }
  }
  if (window) {
    // Another thread must not delete a window whose events the main thread may be handling, so
    // deleteLater passes it over; without an application that deferred deletion has nothing to
    // rely on.
    if (IsMainThread() || !QCoreApplication::instance())
      delete window;
    else
      window->deleteLater();
  }
}

void TSLMainWindowNode::PostFor(TSLMainThreadNotify* notifier) {
  // Holding the mutex keeps the window alive until the message is queued.
  std::lock_guard<std::mutex> g(NodeMutex);
  if (Node) Node->Window->PostMessage(SL_MAIN_THREAD_MESSAGE, reinterpret_cast<uintptr_t>(notifier),
                                      static_cast<intptr_t>(notifier->Serial()));
}

namespace {
std::atomic<uint64_t> NextSerial{1};
}

TSLMainThreadNotify::TSLMainThreadNotify(std::function<void()> callback)
    : FCallback(std::move(callback)), FSerial(NextSerial++) {
  TSLMainWindowNode::Register(this);
}

TSLMainThreadNotify::~TSLMainThreadNotify() { TSLMainWindowNode::Unregister(this); }

void TSLMainThreadNotify::Post(bool force) {
  if (!force && IsMainThread()) {
    if (FCallback) FCallback();
    return;
  }
  TSLMainWindowNode::PostFor(this);
}
