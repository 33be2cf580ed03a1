/*
 * Wraps the Windows tick count and performance counter: milliseconds since boot, and raw counter
 * ticks with their per-second frequency.
 */
#include "platform/Platform.Clock.h"

#include <windows.h>

namespace ostrel {

uint64_t MonotonicMs() { return GetTickCount64(); }

int64_t HighResCounter() {
  LARGE_INTEGER Counter;
  QueryPerformanceCounter(&Counter);
  return Counter.QuadPart;
}

int64_t HighResFrequency() {
  // Fixed at boot; asked once.
  static const int64_t Frequency = [] {
    LARGE_INTEGER Value;
    QueryPerformanceFrequency(&Value);
    return Value.QuadPart;
  }();
  return Frequency;
}

}  // namespace ostrel
