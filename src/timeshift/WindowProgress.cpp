#include "timeshift/WindowProgress.h"

#include <algorithm>
#include <limits>

namespace {

// a - b, held at the ends of the 64-bit range instead of wrapping: archive
// times may lie anywhere in it.
std::int64_t difference(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  if (!__builtin_sub_overflow(a, b, &result)) return result;
  return a > b ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

// A target duration in whole wall seconds, at least one.
std::int64_t wallTarget(std::int32_t targetDuration) { return std::max(targetDuration, 1); }

}  // namespace

bool WindowAsk::notOver() const { return difference(wallAt, start) < step; }

std::int64_t WindowAsk::endedFor() const { return difference(difference(wallAt, start), step); }

bool WindowAsk::onWallAxis() const { return difference(wallAt, start) <= kWallAxisSpan; }

WindowState WindowProgress::merged(const Playlist::ReadSummary& read, const WindowAsk& ask,
                                   std::int32_t targetDuration) {
  asked(ask, wallTarget(targetDuration));
  failures = 0;
  lastFailureStatus = 0;
  if (read.segmentLines == 0) return emptyAnswer(read, ask, targetDuration);
  if (newestListing->start != ask.start) newestListing = Listing{ask.start, ask.askedAt};
  previousComplete.reset();  // the window is there
  emptyAnswers = 0;
  if (read.added != 0) {
    lastGrowth = ask.askedAt;
    idleDownloads = 0;
  } else if (idleDownloads++ == 0) {
    idleSince = ask.askedAt;
  }

  // Seconds the segments lack to cover step_time; rounding of durations
  // leaves a window short by far less than half a segment.
  const double target = std::max(targetDuration, 0);
  const double lacking = static_cast<double>(ask.step) - read.listedDuration;
  if (lacking <= target / 2) return WindowState::complete;
  // Not over yet: more is to come, whatever the archive says now (some cut
  // a window at the time of the request and end it with EXT-X-ENDLIST).
  if (ask.notOver()) return WindowState::growing;
  if (read.endList &&
      ask.endedFor() >= kSettledTargetDurations * wallTarget(targetDuration)) {
    return WindowState::complete;
  }

  // Short by up to one segment: the archive may list the segment across the
  // window's end in the next window, or may not have it yet. Once none has
  // come for a while, the former.
  const std::int64_t quiet = ask.askedAt - lastGrowth.value_or(idleSince);
  if (lacking <= target && idleDownloads > 0 &&
      quiet >= kQuietTargetDurations * wallTarget(targetDuration)) {
    return WindowState::complete;
  }
  if (idleDownloads >= kStoppedDownloads &&
      ask.askedAt - idleSince >= kStoppedTargetDurations * wallTarget(targetDuration)) {
    return WindowState::stoppedGrowing;
  }
  return WindowState::growing;
}

WindowState WindowProgress::emptyAnswer(const Playlist::ReadSummary& read, const WindowAsk& ask,
                                        std::int32_t targetDuration) {
  if (ask.notOver() || mayStillAppear(ask, targetDuration)) return WindowState::notThereYet;
  // A finished playlist without a segment says so at once.
  if (!read.endList && ++emptyAnswers < kEmptyAnswers) return WindowState::notThereYet;
  return mayMovePast(ask) ? WindowState::gap : WindowState::notThereYet;
}

WindowFailure WindowProgress::failed(const WindowAsk& ask, long httpCode,
                                     std::int32_t targetDuration) {
  const std::int64_t target = wallTarget(targetDuration);
  if (ask.notOver() || (httpCode == 404 && mayStillAppear(ask, targetDuration))) {
    asked(ask, target);
    return WindowFailure::notThereYet;
  }
  if (failures++ == 0) firstFailure = ask.askedAt;
  lastFailureStatus = static_cast<int>(httpCode);
  const int doublings = std::min(failures - 1, 5);
  asked(ask, std::min(target << doublings, kMaxRetryDelay));
  if (failures >= kFailedAttempts && ask.askedAt - firstFailure >= kFailureSpan &&
      mayMovePast(ask)) {
    return WindowFailure::skip;
  }
  return WindowFailure::askAgain;
}

void WindowProgress::movedOn(std::optional<std::int64_t> seenComplete) {
  const std::optional<Listing> listing = newestListing;
  *this = WindowProgress();
  newestListing = listing;
  previousComplete = seenComplete;
}

void WindowProgress::asked(const WindowAsk& ask, std::int64_t pause) {
  nextAsk = ask.askedAt + pause;
  // Before any listing the session's first window counts as one past it.
  if (!newestListing) newestListing = Listing{difference(ask.start, ask.step), ask.askedAt};
}

bool WindowProgress::mayStillAppear(const WindowAsk& ask, std::int32_t targetDuration) const {
  return previousComplete &&
         ask.askedAt - *previousComplete <
             std::min(ask.step, kAppearTargetDurations * wallTarget(targetDuration));
}

bool WindowProgress::mayMovePast(const WindowAsk& ask) const {
  if (ask.onWallAxis() || !newestListing) return true;
  return difference(ask.start, newestListing->start) <=
         difference(ask.askedAt, newestListing->askedAt);
}
