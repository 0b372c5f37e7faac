// The player's delivery thread: each Signal wakes it once to call its handler. The
// semaphore counts at most MaxSignals wake-ups; releases beyond that are ignored.
#pragma once

#include <functional>
#include <string>

#include "framework/LPThread.h"
#include "framework/SLSync.h"

class TSLNotifyThread : public TLPThread {
 public:
  static constexpr int32_t MaxSignals = 2000;

  // Named after the owner (its class name when it has none) + ".TSLNotifyThread";
  // starts at once at the highest normal priority.
  TSLNotifyThread(const std::string& ownerName, std::function<void()> handler);
  ~TSLNotifyThread() override;

  void Signal();
  // Marks the thread terminated, wakes it and waits for it to end.
  void Shutdown();
  int32_t PendingSignals() const { return FSemaphore.Count(); }

 protected:
  void Execute() override;

 private:
  TSLSemaphore FSemaphore{0, MaxSignals};
  std::function<void()> FHandler;
};
