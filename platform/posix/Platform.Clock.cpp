/*
 * Reads the monotonic clock, which wall-clock changes do not move, as whole milliseconds or as
 * nanoseconds at a fixed 1e9 ticks per second.
 */
#include "platform/Platform.Clock.h"

#include <ctime>

namespace ostrel {

namespace {

timespec MonotonicNow() {
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return Now;
}

}  // namespace

uint64_t MonotonicMs() {
  const timespec Now = MonotonicNow();
  // For example, 5 s and 250,000,000 ns give 5250 ms; the part below a millisecond is dropped.
  return static_cast<uint64_t>(Now.tv_sec) * 1000 + static_cast<uint64_t>(Now.tv_nsec) / 1000000;
}

int64_t HighResCounter() {
  const timespec Now = MonotonicNow();
  return static_cast<int64_t>(Now.tv_sec) * 1000000000 + Now.tv_nsec;
}

int64_t HighResFrequency() { return 1000000000; }

}  // namespace ostrel
