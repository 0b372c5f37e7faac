// A named worker thread: created suspended, started with Start, runs Execute until it
// returns. The name is kept whole; the OS gets as much as it takes (15 bytes on Linux).
// The priority is raised where the OS permits and left alone where it does not.
#pragma once

#include <atomic>
#include <string>
#include <thread>

class TLPThread {
 public:
  explicit TLPThread(std::string name, bool highestPriority = true);
  virtual ~TLPThread();  // the subclass must have ended Execute (Terminate + WaitFor) before
  TLPThread(const TLPThread&) = delete;
  TLPThread& operator=(const TLPThread&) = delete;

  void Start();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  // Waits until Execute has returned (no-op when never started or called from the thread itself).
  void WaitFor();
  bool Finished() const { return FFinished; }
  const std::string& Name() const { return FName; }
  bool IsCurrentThread() const { return std::this_thread::get_id() == FThread.get_id(); }

 protected:
  virtual void Execute() = 0;

 private:
  std::string FName;
  bool FHighest;
  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
};
