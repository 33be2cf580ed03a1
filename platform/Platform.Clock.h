#pragma once
#include <cstdint>

namespace ostrel {

// Milliseconds of a monotonic clock that does not jump with the wall clock.
uint64_t MonotonicMs();
// A high-resolution counter and its ticks per second.
int64_t HighResCounter();
int64_t HighResFrequency();

}  // namespace ostrel
