/*
 * Runs the handler on its own thread, once for each counted semaphore release, until the terminate
 * flag is found set.
 */
#include "player/SLNotifyThread.h"

TSLNotifyThread::TSLNotifyThread(const std::string& ownerName, std::function<void()> handler)
    : TLPThread(ownerName + ".TSLNotifyThread", true), FHandler(std::move(handler)) {
  Start();
}

TSLNotifyThread::~TSLNotifyThread() {
  if (!Terminated()) Shutdown();
  WaitFor();
}

void TSLNotifyThread::Signal() { FSemaphore.Release(1); }

void TSLNotifyThread::Shutdown() {
  // Set before the release, so the woken loop sees the flag and leaves without calling the
  // handler.
  Terminate();
  FSemaphore.Release(1);
  WaitFor();
}

void TSLNotifyThread::Execute() {
  while (!Terminated()) {
    FSemaphore.WaitFor();
    if (Terminated()) break;
    if (FHandler) FHandler();
  }
}
