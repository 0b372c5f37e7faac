// A named worker thread: created suspended, started with Start, runs Execute until it
// returns. The name is kept whole; the OS gets as much as it takes (15 bytes on Linux).
// The priority is raised where the OS permits and left alone where it does not. An
// exception that escapes Execute ends the thread, not the program (FatalException keeps it).
#pragma once

#include <atomic>
#include <mutex>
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
  bool IsCurrentThread() const { return std::this_thread::get_id() == FThreadId.load(); }
  // The message of an exception that ended Execute (empty when none did).
  std::string FatalException() const;

 protected:
  virtual void Execute() = 0;

 private:
  std::string FName;
  bool FHighest;
  std::thread FThread;
  std::atomic<std::thread::id> FThreadId{};
  std::mutex FJoinMutex;
  mutable std::mutex FFatalMutex;
  std::string FFatal;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
};
