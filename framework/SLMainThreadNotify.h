// Runs a callback on the main thread. Post with Force False on the main thread runs it at
// once; otherwise message 0x8600 carrying the notifier is posted to the process-wide hidden
// window, and on receipt the callback runs only while that notifier still exists (a later
// notifier that happens to get the same address is told apart by its serial). Destroy a
// notifier on the main thread, or where none of its callbacks can be running: a callback
// that has started runs to its end.
#pragma once

#include <cstdint>
#include <functional>

constexpr unsigned SL_MAIN_THREAD_MESSAGE = 0x8600;  // WM_APP + 0x600

class TSLMainThreadNotify {
 public:
  explicit TSLMainThreadNotify(std::function<void()> callback);
  ~TSLMainThreadNotify();
  TSLMainThreadNotify(const TSLMainThreadNotify&) = delete;
  TSLMainThreadNotify& operator=(const TSLMainThreadNotify&) = delete;

  void Post(bool force = false);
  const std::function<void()>& Callback() const { return FCallback; }
  // Tells this notifier from a later one that happens to get the same address.
  uint64_t Serial() const { return FSerial; }

 private:
  std::function<void()> FCallback;
  uint64_t FSerial;
};

// Owns the hidden window and the list of live notifiers; it exists from the first notifier
// to the last.
class TSLMainWindowNode {
 public:
  static bool Exists();
  static void Register(TSLMainThreadNotify* notifier);
  static void Unregister(TSLMainThreadNotify* notifier);
  static void PostFor(TSLMainThreadNotify* notifier);
};
