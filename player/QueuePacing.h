// How late the decoder's clock waits may be while the file plays in real time, worked out
// from what the chain keeps queued behind its device.
//
// After each delivery the chain answers the least audio its queue held since the last
// question (the queue meters, TOWQueueMeter). That least level falls by as much as the waits are late:
// the level plus the lateness it was measured under is the room the queue would have with
// every block on time. The room moves with the phase between the decoder's bursts and the
// sound server's requests, so the lateness is the smallest room of the last answers (about
// a second or two of them), less the level the queue keeps at the least, rounded down to
// whole blocks: a lateness just past n blocks lets n + 1 blocks go at once, and any more of
// it would only take audio out of the queue. A queue that ran dry, an answer of no room and
// too few answers since the last start (Reset) keep every block on time.
//
// Not thread-safe: the player's notify thread alone asks and updates it.
#pragma once

#include <array>
#include <cstdint>

class TQueuePacing {
 public:
  static constexpr int Window = 16;                 // answers the room is taken over
  // 100-ns units the queue keeps at its least: a stall of the machine (a build beside it, an
  // instrumented build) up to this long between the decoder's bursts does not run it dry.
  static constexpr int64_t KeptLevel = 750'000;
  static constexpr int64_t Slack = 10'000;          // above whole blocks, for rounded times
  static constexpr int64_t MaxLateness = 2'000'000;  // whatever a sink answers

  // The next lateness (100-ns units) from an answer: the queue's least level (<= 0 when it
  // ran dry or nobody answered) under the lateness in force since the last answer, with
  // blocks of blockDuration.
  int64_t Next(int64_t lowWater, int64_t lateness, int64_t blockDuration);
  // Starts again from blocks on time (a seek, a pause, a new format).
  void Reset() { FCount = 0; }
  int Answers() const { return FCount; }

 private:
  std::array<int64_t, Window> FRoom{};
  int FCount = 0;  // answers in FRoom, at most Window
  int FNext = 0;   // where the next one goes
};
