/*
 * Keeps recent room measurements in a ring and turns their minimum into the next permitted
 * lateness.
 */
#include "player/QueuePacing.h"

#include <algorithm>

int64_t TQueuePacing::Next(int64_t lowWater, int64_t lateness, int64_t blockDuration) {
  if (lowWater <= 0 || blockDuration <= 0) {
    Reset();
    return 0;
  }
  FRoom[static_cast<size_t>(FNext)] = lowWater + std::max<int64_t>(lateness, 0);
  FNext = (FNext + 1) % Window;
  FCount = std::min(FCount + 1, Window);
  if (FCount < Window) return 0;
  // A least room of 1,000,000 with blocks of 100,000 leaves 250,000: two blocks, so 210,000.
  const int64_t room = *std::min_element(FRoom.begin(), FRoom.end()) - KeptLevel;
  const int64_t blocks = (room - Slack) / blockDuration;
  if (blocks <= 0) return 0;
  return std::min(blocks * blockDuration + Slack, MaxLateness);
}
