/*
 * Runs Execute once on its own thread and keeps an escaped exception as text.
 */
#include "framework/LPThread.h"

#include <exception>

#include "framework/PlatformThread.h"

TLPThread::TLPThread(std::string name, bool highestPriority) : FName(std::move(name)), FHighest(highestPriority) {}

TLPThread::~TLPThread() {
  Terminate();
  WaitFor();
}

void TLPThread::Start() {
  std::lock_guard<std::mutex> g(FJoinMutex);
  // FFinished bars a restart after the thread has been joined.
  if (FThread.joinable() || FFinished) return;
  FThread = std::thread([this] {
    FThreadId = std::this_thread::get_id();
    PlatformSetThreadName(FName);
    if (FHighest) PlatformRaiseThreadPriority();
    try {
      Execute();
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> f(FFatalMutex);
      // An empty message is replaced, since an empty FFatal means no exception.
      FFatal = e.what()[0] ? e.what() : "exception";
    } catch (...) {
      std::lock_guard<std::mutex> f(FFatalMutex);
      FFatal = "unknown exception";
    }
    FFinished = true;
  });
}

void TLPThread::WaitFor() {
  // A thread cannot join itself.
  if (IsCurrentThread()) return;
  // Keeps two waiters from joining the same thread.
  std::lock_guard<std::mutex> g(FJoinMutex);
  if (FThread.joinable()) FThread.join();
}

std::string TLPThread::FatalException() const {
  std::lock_guard<std::mutex> f(FFatalMutex);
  return FFatal;
}
