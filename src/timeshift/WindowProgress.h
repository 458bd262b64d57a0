// How the window the session is at has grown over its downloads, and when
// the session may move on to the next one.
#pragma once

#include <cstdint>
#include <optional>

#include "playlist/Playlist.h"

// What one merged download says about its window.
enum class WindowState {
  notThereYet,     // no segment listed: the window is asked for again
  growing,         // asked for again, for the segments still to come
  complete,        // the session moves on
  stoppedGrowing,  // the session moves on, though the window seems short
};

// At the live edge an archive lists a window's segments as they end, so a
// window is read many times before it holds all of them. Times are wall
// seconds at which the downloads were asked for.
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

  // A download of the window, asked for at askedAt, was merged; read is
  // what it found, targetDuration the playlist's in seconds.
  WindowState merged(const Playlist::ReadSummary& read, std::int64_t stepTime,
                     std::int32_t targetDuration, std::int64_t askedAt);
  // The session moves on to the next window; seenComplete is when this one
  // was seen complete, if it was.
  void movedOn(std::optional<std::int64_t> seenComplete);
  // Whether the window, whose download at askedAt found it missing, may
  // still appear: it follows a complete window, seen complete less than
  // kAppearTargetDurations target durations (and less than step_time) ago.
  // An archive lists a window once its first segment has ended, one target
  // duration after the end of the window before.
  bool mayStillAppear(std::int64_t stepTime, std::int32_t targetDuration,
                      std::int64_t askedAt) const;

 private:
  std::optional<std::int64_t> lastGrowth;  // the last download that added a segment
  int idleDownloads = 0;                   // in a row, adding nothing
  std::int64_t idleSince = 0;              // the first of them
  std::optional<std::int64_t> previousComplete;  // the window before, seen complete
};
