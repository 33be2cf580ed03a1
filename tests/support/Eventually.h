#pragma once
// Waits for a condition that another thread makes true: a bound on the wait,
// never a statement about speed.
#include <chrono>
#include <cstdint>
#include <thread>

namespace ostrel {

// Polls Done until it holds (true) or TimeoutMs has passed (false).
template <typename TPredicate>
bool Eventually(TPredicate Done, uint32_t TimeoutMs = 10000) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace ostrel
