#include "framework/LPThread.h"

#include "framework/PlatformThread.h"

TLPThread::TLPThread(std::string name, bool highestPriority) : FName(std::move(name)), FHighest(highestPriority) {}

TLPThread::~TLPThread() {
  Terminate();
  WaitFor();
}

void TLPThread::Start() {
  if (FThread.joinable()) return;
  FThread = std::thread([this] {
    PlatformSetThreadName(FName);
    if (FHighest) PlatformRaiseThreadPriority();
    Execute();
    FFinished = true;
  });
}

void TLPThread::WaitFor() {
  if (FThread.joinable() && !IsCurrentThread()) FThread.join();
}
