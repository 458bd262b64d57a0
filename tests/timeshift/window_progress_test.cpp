// When a window read again and again at the live edge lets the session move on.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "timeshift/WindowProgress.h"

namespace {

struct Download {
  std::int64_t askedAt;
  std::uint32_t segmentLines;
  std::uint32_t added;
  double listed;  // seconds
  bool endList;
  WindowState expected;
};

struct ProgressCase {
  const char* name;
  std::int64_t stepTime;
  std::int32_t targetDuration;
  std::vector<Download> downloads;
};

using S = WindowState;

TEST(WindowProgress, MovesOnWhenCompleteOrStoppedGrowing) {
  const ProgressCase cases[] = {
      {"complete when first read", 300, 10, {{0, 30, 30, 300.0, false, S::complete}}},
      {"short by rounding only", 30, 2, {{0, 15, 15, 29.2, false, S::complete}}},
      {"closed by the end tag", 300, 10, {{0, 3, 3, 30.0, true, S::complete}}},
      {"growing at the live edge",
       30,
       2,
       {{0, 10, 10, 20.0, false, S::growing},
        {2, 11, 1, 22.0, false, S::growing},
        {4, 11, 0, 22.0, false, S::growing},
        {6, 14, 3, 28.0, false, S::growing},  // its last segment has not ended yet
        {8, 15, 1, 30.0, false, S::complete}}},
      {"the segment across its end is listed in the next window",
       30,
       2,
       {{0, 14, 14, 28.0, false, S::growing},
        {3, 14, 0, 28.0, false, S::growing},
        {4, 14, 0, 28.0, false, S::complete}}},
      {"stopped growing: three downloads over three target durations",
       30,
       2,
       {{0, 5, 5, 10.0, false, S::growing},
        {10, 5, 0, 10.0, false, S::growing},
        {11, 5, 0, 10.0, false, S::growing},
        {15, 5, 0, 10.0, false, S::growing},  // three, but over 5 seconds
        {16, 5, 0, 10.0, false, S::stoppedGrowing}}},
      {"two downloads without growth are not enough, however far apart",
       30,
       2,
       {{0, 5, 5, 10.0, false, S::growing},
        {10, 5, 0, 10.0, false, S::growing},
        {60, 5, 0, 10.0, false, S::growing}}},
      {"growth starts the count again",
       30,
       2,
       {{0, 5, 5, 10.0, false, S::growing},
        {2, 5, 0, 10.0, false, S::growing},
        {4, 5, 0, 10.0, false, S::growing},
        {6, 6, 1, 12.0, false, S::growing},
        {8, 6, 0, 12.0, false, S::growing},
        {10, 6, 0, 12.0, false, S::growing},
        {14, 6, 0, 12.0, false, S::stoppedGrowing}}},
      {"an empty window is not there yet and never stops growing",
       30,
       2,
       {{0, 0, 0, 0.0, false, S::notThereYet},
        {2, 5, 5, 10.0, false, S::growing},
        {4, 0, 0, 0.0, false, S::notThereYet},
        {40, 0, 0, 0.0, false, S::notThereYet},
        {80, 5, 0, 10.0, false, S::growing}}},
      {"an archive counting in other units than seconds",
       30000,
       2,
       {{0, 15, 15, 30.0, false, S::growing},
        {2, 15, 0, 30.0, false, S::growing},
        {4, 15, 0, 30.0, false, S::growing},
        {8, 15, 0, 30.0, false, S::stoppedGrowing}}},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    WindowProgress progress;
    for (const Download& download : c.downloads) {
      const Playlist::ReadSummary read{download.segmentLines, download.added, download.listed,
                                       download.endList};
      EXPECT_EQ(progress.merged(read, c.stepTime, c.targetDuration, download.askedAt),
                download.expected)
          << "at " << download.askedAt;
    }
  }
}

// A 404 for the window after a complete one is the window not there yet,
// for three target durations but never longer than step_time; not after a
// window that was given up, nor once the window has appeared.
TEST(WindowProgress, WindowAfterACompleteOneMayStillAppearForAWhile) {
  WindowProgress progress;
  EXPECT_FALSE(progress.mayStillAppear(30, 2, 0));
  progress.movedOn(100);
  EXPECT_TRUE(progress.mayStillAppear(30, 2, 100));
  EXPECT_TRUE(progress.mayStillAppear(30, 2, 105));
  EXPECT_FALSE(progress.mayStillAppear(30, 2, 106));
  EXPECT_TRUE(progress.mayStillAppear(4, 2, 103));
  EXPECT_FALSE(progress.mayStillAppear(4, 2, 104));
  EXPECT_TRUE(progress.mayStillAppear(300, 10, 129));
  EXPECT_FALSE(progress.mayStillAppear(300, 10, 130));

  progress.merged(Playlist::ReadSummary{0, 0, 0.0, false}, 30, 2, 101);  // empty: still not there
  EXPECT_TRUE(progress.mayStillAppear(30, 2, 102));
  progress.merged(Playlist::ReadSummary{1, 1, 2.0, false}, 30, 2, 102);
  EXPECT_FALSE(progress.mayStillAppear(30, 2, 103));

  progress.movedOn(std::nullopt);
  EXPECT_FALSE(progress.mayStillAppear(30, 2, 103));
}

}  // namespace
