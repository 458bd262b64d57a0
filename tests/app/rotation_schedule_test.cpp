/*
 * Checks when a log rotation check is due, by passing a counter and invented times to one
 * schedule.
 */
#include <gtest/gtest.h>

#include "app/MainLoop.h"

namespace {

using namespace std::chrono_literals;

TEST(RotationSchedule, FirstEveryThousandthAndEverySecond) {
  RotationSchedule schedule;
  auto start = RotationSchedule::Clock::now();
  struct Step {
    std::uint32_t n;
    std::chrono::milliseconds at;
    bool due;
  } steps[] = {
      {0, 0ms, true},      {1, 0ms, false},     {999, 900ms, false}, {1000, 900ms, true},
      {1001, 1899ms, false}, {1002, 1900ms, true}, {1003, 1950ms, false},
      {4294967295u, 2000ms, false}, {0, 2000ms, true},  // the counter wraps to a check
  };
  // The steps share state: the check at 900 ms restarts the second, so 1899 ms is too early and
  // 1900 ms is due.
  for (const auto& step : steps) {
    EXPECT_EQ(schedule.due(step.n, start + step.at), step.due) << step.n << " at " << step.at.count();
  }
}

}  // namespace
