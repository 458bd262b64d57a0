// How the window the session is at has grown over its downloads, when the
// session may move on to the next one, and when it may ask for it again.
#pragma once

#include <cstdint>
#include <optional>

#include "playlist/Playlist.h"

// The two clocks a request is handled at, in whole seconds: the monotonic
// one for elapsed time, the wall clock for the archive's time axis.
struct WindowClocks {
  std::int64_t monotonic = 0;
  std::int64_t wall = 0;
};

// One download of the window the session is at, as it was asked for.
struct WindowAsk {
  std::int64_t start = 0;    // on the archive's time axis
  std::int64_t step = 0;     // step_time
  std::int64_t askedAt = 0;  // whole seconds of the monotonic clock
  std::int64_t wallAt = 0;   // whole seconds since the epoch, by the wall clock

  // Archive times are seconds since the epoch: while the window's end lies
  // later than the wall clock, the archive cannot hold all of it yet.
  bool notOver() const;
  // Seconds since the window's end by the wall clock; negative while not over.
  std::int64_t endedFor() const;
  // Whether the window starts less than kWallAxisSpan before the wall clock,
  // as a recording on the wall clock's axis does; one further back is on
  // another axis (media seconds, say), or the clock is far off, and the wall
  // clock says nothing about it.
  bool onWallAxis() const;
  static constexpr std::int64_t kWallAxisSpan = 366 * 24 * 3600;
};

// What one merged download says about its window.
enum class WindowState {
  notThereYet,     // no segment listed: the window is asked for again
  growing,         // asked for again, for the segments still to come
  complete,        // the session moves on
  stoppedGrowing,  // the session moves on, though the window seems short
  gap,             // the session moves past it: the archive has nothing there
};

// What a download of the window that was not processed (error status,
// libcurl error, unreadable playlist) means.
enum class WindowFailure {
  notThereYet,  // not counted: the window is asked for again
  askAgain,     // counted; asked for again after a pause
  skip,         // the session moves past the window
};

// At the live edge an archive lists a window's segments as they end, so a
// window is read many times before it holds all of them; a window not over
// by the wall clock is never given up. Elsewhere failures and empty answers
// are counted. Off the wall clock's axis, the session moves past a window
// only while that keeps it within one window of the newest window that
// listed a segment, plus the time passed since it first did: an archive on
// another time axis, or a device whose clock is wrong, must not send it
// into the future.
class WindowProgress {
 public:
  // Downloads in a row that added nothing, and the wall time they span in
  // target durations, after which a short window is given up.
  static constexpr int kStoppedDownloads = 3;
  static constexpr int kStoppedTargetDurations = 3;
  // A window that lacks less than one target duration of step_time is
  // complete once it has added nothing for this many target durations.
  static constexpr int kQuietTargetDurations = 2;
  // The wall time, in target durations, in which the window after a
  // complete one is expected to appear.
  static constexpr int kAppearTargetDurations = 3;
  // EXT-X-ENDLIST proves a short window complete only once its end lies
  // this many target durations in the past: an archive lists a segment a
  // little after it ends, and one that cuts its windows at the request ends
  // them with the tag all the same.
  static constexpr int kSettledTargetDurations = 3;
  // Empty answers of a window wholly in the past after which it is a gap.
  static constexpr int kEmptyAnswers = 3;
  // Failed downloads of one window, and the seconds from the first to the
  // last, after which the session moves past it.
  static constexpr int kFailedAttempts = 3;
  static constexpr std::int64_t kFailureSpan = 30;
  // After the n-th failure in a row the window is asked for again no sooner
  // than a target duration times 2^(n-1) later, at most this many seconds.
  static constexpr std::int64_t kMaxRetryDelay = 30;

  // A download of the window was merged; read is what it found,
  // targetDuration the playlist's in seconds.
  WindowState merged(const Playlist::ReadSummary& read, const WindowAsk& ask,
                     std::int32_t targetDuration);
  // A download of the window was not processed; httpCode is its status, 0
  // for none.
  WindowFailure failed(const WindowAsk& ask, long httpCode, std::int32_t targetDuration);
  // The session moves on to the next window; seenComplete is when this one
  // was seen complete, if it was.
  void movedOn(std::optional<std::int64_t> seenComplete);
  // Whether the window may be downloaded at now (monotonic seconds): a
  // window is read again at most once per target duration, and after a
  // failure only once its pause is over.
  bool mayAsk(std::int64_t now) const { return now >= nextAsk; }
  std::int64_t nextAskAt() const { return nextAsk; }
  // Failed downloads of the window in a row so far.
  int failedAttempts() const { return failures; }
  // The status the last failed download was answered with, 0 when the last
  // download of the window did not fail.
  int failureStatus() const { return lastFailureStatus; }

 private:
  // Whether the window, missing at ask, may still appear: it follows a
  // complete window, seen complete less than kAppearTargetDurations target
  // durations (and less than step_time) ago. An archive lists a window once
  // its first segment has ended, one target duration after the end of the
  // window before.
  bool mayStillAppear(const WindowAsk& ask, std::int32_t targetDuration) const;
  // Whether moving past the window at ask is sound: on the wall clock's
  // axis always; otherwise only when it keeps the session within one window
  // of the newest window that listed a segment, plus the monotonic time
  // passed since it first did.
  bool mayMovePast(const WindowAsk& ask) const;
  void asked(const WindowAsk& ask, std::int64_t pause);
  WindowState emptyAnswer(const Playlist::ReadSummary& read, const WindowAsk& ask,
                          std::int32_t targetDuration);

  // Of this window.
  std::optional<std::int64_t> lastGrowth;  // the last download that added a segment
  int idleDownloads = 0;                   // in a row, adding nothing
  std::int64_t idleSince = 0;              // the first of them
  int emptyAnswers = 0;                    // counted ones, in a row
  int failures = 0;                        // in a row
  std::int64_t firstFailure = 0;
  int lastFailureStatus = 0;
  std::int64_t nextAsk = 0;  // monotonic seconds
  std::optional<std::int64_t> previousComplete;  // the window before, seen complete

  // Of the session: kept when it moves on.
  struct Listing {
    std::int64_t start;     // the newest window that listed a segment
    std::int64_t askedAt;   // when it first did
  };
  std::optional<Listing> newestListing;
};
