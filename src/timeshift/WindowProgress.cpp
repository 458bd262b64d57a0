#include "timeshift/WindowProgress.h"

#include <algorithm>

WindowState WindowProgress::merged(const Playlist::ReadSummary& read, std::int64_t stepTime,
                                   std::int32_t targetDuration, std::int64_t askedAt) {
  if (read.segmentLines == 0) return WindowState::notThereYet;
  previousComplete.reset();  // the window is there
  if (read.added != 0) {
    lastGrowth = askedAt;
    idleDownloads = 0;
  } else if (idleDownloads++ == 0) {
    idleSince = askedAt;
  }

  // Seconds the segments lack to cover step_time; rounding of durations
  // leaves a window short by far less than half a segment.
  const double target = std::max(targetDuration, 0);
  const double lacking = static_cast<double>(stepTime) - read.listedDuration;
  if (read.endList || lacking <= target / 2) return WindowState::complete;

  // Short by up to one segment: the archive may list the segment across the
  // window's end in the next window, or may not have it yet. Once none has
  // come for a while, the former.
  const std::int64_t wallTarget = std::max(targetDuration, 1);
  const std::int64_t quiet = askedAt - lastGrowth.value_or(idleSince);
  if (lacking <= target && idleDownloads > 0 && quiet >= kQuietTargetDurations * wallTarget) {
    return WindowState::complete;
  }
  if (idleDownloads >= kStoppedDownloads &&
      askedAt - idleSince >= kStoppedTargetDurations * wallTarget) {
    return WindowState::stoppedGrowing;
  }
  return WindowState::growing;
}

void WindowProgress::movedOn(std::optional<std::int64_t> seenComplete) {
  *this = WindowProgress();
  previousComplete = seenComplete;
}

bool WindowProgress::mayStillAppear(std::int64_t stepTime, std::int32_t targetDuration,
                                    std::int64_t askedAt) const {
  const std::int64_t wallTarget = std::max(targetDuration, 1);
  return previousComplete &&
         askedAt - *previousComplete < std::min(stepTime, kAppearTargetDurations * wallTarget);
}
