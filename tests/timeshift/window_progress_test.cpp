// When a window read again and again lets the session move on, and when it
// may be asked for again.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "timeshift/WindowProgress.h"

namespace {

// Windows start at 1000 on the archive's axis; by this wall clock they lie
// some four months in the past.
constexpr std::int64_t kLongAfter = 10000000;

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
  // The wall clock minus the monotonic one: kLongAfter, or near the
  // window's time for the live edge.
  std::int64_t wallAhead = kLongAfter;
};

using S = WindowState;

WindowAsk askAt(std::int64_t start, std::int64_t step, std::int64_t askedAt,
                std::int64_t wallAhead) {
  return WindowAsk{start, step, askedAt, askedAt + wallAhead};
}

TEST(WindowProgress, MovesOnWhenCompleteStoppedGrowingOrAGap) {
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
      {"a gap: a finished playlist without a segment",
       30,
       2,
       {{0, 0, 0, 0.0, true, S::gap}}},
      {"a gap: three empty answers",
       30,
       2,
       {{0, 0, 0, 0.0, false, S::notThereYet},
        {2, 0, 0, 0.0, false, S::notThereYet},
        {4, 0, 0, 0.0, false, S::gap}}},
      {"a segment between empty answers starts the count again",
       30,
       2,
       {{0, 0, 0, 0.0, false, S::notThereYet},
        {2, 0, 0, 0.0, false, S::notThereYet},
        {4, 5, 5, 10.0, false, S::growing},
        {6, 0, 0, 0.0, false, S::notThereYet},
        {8, 0, 0, 0.0, false, S::notThereYet}}},
      {"an archive counting in other units than seconds",
       30000,
       2,
       {{0, 15, 15, 30.0, false, S::growing},
        {2, 15, 0, 30.0, false, S::growing},
        {4, 15, 0, 30.0, false, S::growing},
        {8, 15, 0, 30.0, false, S::stoppedGrowing}}},
      // The window [1000, 1030) while the wall clock passes 1010 to 1040.
      {"not over: a window cut at the request is read on until 6 s after its end",
       30,
       2,
       {{10, 5, 5, 10.0, true, S::growing},
        {20, 10, 5, 20.0, true, S::growing},
        {28, 12, 2, 24.0, true, S::growing},  // the recording ends early
        {31, 12, 0, 24.0, true, S::growing},
        {35, 12, 0, 24.0, true, S::growing},
        {36, 12, 0, 24.0, true, S::complete}},
       1000},
      {"its last segment listed a little after its end",
       30,
       2,
       {{28, 14, 14, 28.0, true, S::growing},
        {31, 14, 0, 28.0, true, S::growing},
        {33, 15, 1, 30.0, true, S::complete}},
       1000},
      {"not over: empty, however often, and never stopped growing",
       30,
       2,
       {{0, 0, 0, 0.0, true, S::notThereYet},
        {2, 0, 0, 0.0, false, S::notThereYet},
        {4, 0, 0, 0.0, false, S::notThereYet},
        {6, 5, 5, 10.0, false, S::growing},
        {12, 5, 0, 10.0, false, S::growing},
        {18, 5, 0, 10.0, false, S::growing},
        {24, 5, 0, 10.0, false, S::growing}},
       1000},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    WindowProgress progress;
    for (const Download& download : c.downloads) {
      const Playlist::ReadSummary read{download.segmentLines, download.added, download.listed,
                                       download.endList};
      EXPECT_EQ(progress.merged(read, askAt(1000, c.stepTime, download.askedAt, c.wallAhead),
                                c.targetDuration),
                download.expected)
          << "at " << download.askedAt;
    }
  }
}

const Playlist::ReadSummary kEmpty{0, 0, 0.0, false};
const Playlist::ReadSummary kFinishedEmpty{0, 0, 0.0, true};
const Playlist::ReadSummary kComplete{15, 15, 30.0, false};

// A window read again waits a target duration; one that failed waits a
// target duration, doubled with every failure in a row up to 30 s. It is
// skipped once three failures span 30 s.
TEST(WindowProgress, FailuresArePacedAndSkippedOnlyWhenTheySpanThirtySeconds) {
  struct FailureCase {
    const char* name;
    std::int32_t targetDuration;
    std::vector<std::int64_t> failuresAt;  // each at the earliest time it may be asked
    std::vector<std::int64_t> delays;      // until the next ask
  };
  const FailureCase cases[] = {
      {"2-second segments", 2, {0, 2, 6, 14, 30}, {2, 4, 8, 16, 30}},
      {"10-second segments", 10, {0, 10, 30}, {10, 20, 30}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    WindowProgress progress;
    for (std::size_t i = 0; i < c.failuresAt.size(); ++i) {
      const std::int64_t at = c.failuresAt[i];
      EXPECT_TRUE(progress.mayAsk(at)) << at;
      const WindowFailure expected = i + 1 == c.failuresAt.size() ? WindowFailure::skip
                                                                  : WindowFailure::askAgain;
      EXPECT_EQ(progress.failed(askAt(1000, 30, at, kLongAfter), 500, c.targetDuration), expected)
          << at;
      EXPECT_EQ(progress.failedAttempts(), static_cast<int>(i + 1));
      EXPECT_EQ(progress.failureStatus(), 500);
      EXPECT_EQ(progress.nextAskAt(), at + c.delays[i]) << at;
      EXPECT_FALSE(progress.mayAsk(at + c.delays[i] - 1)) << at;
    }
  }

  // A merged download ends the run of failures; growing windows are read
  // again once per target duration.
  WindowProgress progress;
  progress.failed(askAt(1000, 30, 0, kLongAfter), 503, 2);
  progress.merged(Playlist::ReadSummary{5, 5, 10.0, false}, askAt(1000, 30, 2, kLongAfter), 2);
  EXPECT_EQ(progress.failedAttempts(), 0);
  EXPECT_EQ(progress.failureStatus(), 0);
  EXPECT_FALSE(progress.mayAsk(3));
  EXPECT_TRUE(progress.mayAsk(4));
}

// While the window is not over by the wall clock, no failure counts; nor a
// 404 right after a complete window, for three target durations but never
// longer than step_time.
TEST(WindowProgress, WindowNotThereYetIsNotAFailure) {
  WindowProgress live;
  for (std::int64_t at = 0; at < 60; at += 2) {
    EXPECT_EQ(live.failed(askAt(1000, 30, at, 1000 - 30), 500, 2), WindowFailure::notThereYet);
  }
  EXPECT_EQ(live.failedAttempts(), 0);
  EXPECT_EQ(live.failed(askAt(1000, 30, 60, 1000 - 30), 500, 2), WindowFailure::askAgain);

  const struct {
    std::int64_t step;
    std::int32_t target;
    std::int64_t lastNotThereYet;  // seconds after the window before was complete
  } cases[] = {{30, 2, 5}, {4, 2, 3}, {300, 10, 29}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    WindowProgress progress;
    progress.movedOn(100);
    EXPECT_EQ(progress.failed(askAt(1000, c.step, 100 + c.lastNotThereYet, kLongAfter), 404,
                              c.target),
              WindowFailure::notThereYet);
    EXPECT_EQ(progress.failed(askAt(1000, c.step, 101 + c.lastNotThereYet, kLongAfter), 404,
                              c.target),
              WindowFailure::askAgain);
  }

  // Nor after a window that was given up, nor once the window has appeared;
  // an empty answer meanwhile is not counted either.
  WindowProgress givenUp;
  givenUp.movedOn(std::nullopt);
  EXPECT_EQ(givenUp.failed(askAt(1000, 30, 101, kLongAfter), 404, 2), WindowFailure::askAgain);
  WindowProgress appeared;
  appeared.movedOn(100);
  EXPECT_EQ(appeared.merged(kEmpty, askAt(1000, 30, 101, kLongAfter), 2), S::notThereYet);
  EXPECT_EQ(appeared.merged(kEmpty, askAt(1000, 30, 102, kLongAfter), 2), S::notThereYet);
  EXPECT_EQ(appeared.merged(kEmpty, askAt(1000, 30, 103, kLongAfter), 2), S::notThereYet);
  EXPECT_EQ(appeared.failed(askAt(1000, 30, 104, kLongAfter), 404, 2), WindowFailure::notThereYet);
  appeared.merged(Playlist::ReadSummary{1, 1, 2.0, false}, askAt(1000, 30, 105, kLongAfter), 2);
  EXPECT_EQ(appeared.failed(askAt(1000, 30, 106, kLongAfter), 404, 2), WindowFailure::askAgain);
}

// Off the wall clock's axis (media seconds from 0, while the clock says
// 2027), gaps and failures never take the session more than one window past
// the newest window that listed a segment, plus the time since it first did.
TEST(WindowProgress, OffTheWallAxisTheSessionNeverRunsAhead) {
  const std::int64_t clock2027 = 1798761600;
  WindowProgress progress;
  EXPECT_EQ(progress.merged(kComplete, askAt(0, 30, 0, clock2027), 2), S::complete);
  progress.movedOn(0);
  // Window 30 appears late: it may be given up, being one past window 0.
  EXPECT_EQ(progress.merged(kFinishedEmpty, askAt(30, 30, 28, clock2027), 2), S::notThereYet);
  EXPECT_EQ(progress.merged(kFinishedEmpty, askAt(30, 30, 30, clock2027), 2), S::gap);
  progress.movedOn(std::nullopt);
  // Window 60 is two past: not before 60 s after window 0 first listed.
  for (std::int64_t at = 32; at < 60; at += 2) {
    EXPECT_EQ(progress.merged(kFinishedEmpty, askAt(60, 30, at, clock2027), 2), S::notThereYet)
        << at;
  }
  EXPECT_EQ(progress.merged(kFinishedEmpty, askAt(60, 30, 60, clock2027), 2), S::gap);

  // The session's first window counts as one past the newest listing.
  WindowProgress first;
  EXPECT_EQ(first.merged(kFinishedEmpty, askAt(0, 30, 0, clock2027), 2), S::notThereYet);
  EXPECT_EQ(first.merged(kFinishedEmpty, askAt(0, 30, 29, clock2027), 2), S::notThereYet);
  EXPECT_EQ(first.merged(kFinishedEmpty, askAt(0, 30, 30, clock2027), 2), S::gap);

  // On the wall clock's axis, a window wholly in the past is a gap at once.
  WindowProgress onAxis;
  EXPECT_EQ(onAxis.merged(kFinishedEmpty, askAt(1000, 30, 0, kLongAfter), 2), S::gap);
}

}  // namespace
