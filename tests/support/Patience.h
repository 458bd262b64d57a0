// How long a test waits for what is bound to happen before it calls it a
// failure. A minute is ten times and more what the slowest such wait takes
// on an idle machine, so that a loaded 2-core machine running the sanitizers
// still makes it; the waits end as soon as the awaited thing happens, so the
// margin costs nothing when all is well.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

inline constexpr std::chrono::seconds kPatience{60};

// Checks condition every 10 ms until it holds or limit has passed; whether
// it holds in the end.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace testsupport
