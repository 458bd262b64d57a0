// The single timeshift session: the held playlist and the played-duration clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "playlist/Playlist.h"
#include "timeshift/FetchIndex.h"
#include "timeshift/WindowInProgress.h"
#include "timeshift/WindowProgress.h"

struct ProxyRequest;

// How the window the session is at stands, as its status page shows it.
enum class WindowShown : std::uint8_t {
  waiting,   // not read yet, not in the archive yet, or asked for again after a failure
  growing,   // read, more segments to come
  complete,  // read whole: the session moves on
  skipped,   // given up, or a gap: the session moves past it
};

struct TimeshiftSession {
  // Held segments beyond this many are trimmed from the front, whatever
  // keep_time says and whatever the player fetched last.
  static constexpr std::size_t kMaxHeldSegments = 100000;
  // A session whose requests are more than this many seconds apart ends.
  static constexpr std::int64_t kTimeout = 60;

  TimeshiftSession() {
    playlist.maxItems = kMaxHeldSegments;
    reset();
  }
  // Empties the session and starts a new generation. The window in progress
  // is not touched: it must have been aborted first.
  void reset();

  // The upstream playlist of the window that starts at startTime and is the
  // request's step_time long: the request's url with "timeshift.m3u8"
  // replaced by "<startTime>-<step_time>.m3u8", then "?token=" and the
  // percent-encoded token when the request carries one.
  std::string windowUrl(const ProxyRequest& request) const;

  // Marks request as the download of the window at startTime in this
  // generation of the session.
  void startWindowDownload(ProxyRequest& request) const;
  // Whether the session that request's download was started for has been
  // replaced since; such a download must not touch this session.
  bool isReplacedFor(const ProxyRequest& request) const;
  // A processed refresh of request's window, asked for as ask says, found
  // what read says. The next download moves on by step_time when the window
  // is complete, has stopped growing or is a gap; otherwise it asks for the
  // same window again, for the segments still to come.
  void windowProcessed(const Playlist::ReadSummary& read, const ProxyRequest& request,
                       const WindowAsk& ask);
  // A window download of request, asked for as ask says, that was not
  // processed (error status, libcurl error, unreadable playlist) and is
  // answered with status: the same window is asked for again, after a pause,
  // until its failures let the session move past it (see WindowProgress).
  // Returns notThereYet for a window not in the archive yet, which is
  // answered like an empty window.
  WindowFailure windowDownloadFailed(const ProxyRequest& request, int status,
                                     const WindowAsk& ask);

  // A request through the pass-through mode for path with query, from
  // rangeStart on when it has a Range header: when it fetches a held
  // segment as the player resolves its URI against playlistPath, trimming
  // keeps that one and all after it. A query that tells held segments
  // apart picks one; otherwise the path alone does, since the pass-through
  // drops the query. Parts of one file (byte ranges) are told apart by the
  // offset the range starts at; without one, the part at the file's start
  // is meant. Returns whether the session holds the segment fetched. Its
  // cost does not grow with the held segments (see FetchIndex).
  bool segmentFetched(std::string_view path, std::string_view query,
                      std::optional<std::uint64_t> rangeStart);
  // Whether the session holds the segment such a request fetches, at the
  // same cost; it changes nothing the player sees.
  bool holdsFetched(std::string_view path, std::string_view query,
                    std::optional<std::uint64_t> rangeStart);
  // The index of the held segment fetched last, or the number of segments
  // held when none is known.
  std::size_t lastFetchedIndex() const;
  // What the reads of the window at windowStart have taken from it; a new
  // window starts with nothing taken.
  WindowTaken& takenFrom(std::int64_t windowStart);

  std::string key;
  std::string headerBlock;  // kept upstream header lines, resent to the player
  Playlist playlist;
  std::int64_t startTime = 0;  // on the archive's time axis, which passes 2038
  std::int64_t requestedStart = 0;  // the start_time the session was started with
  WindowShown windowShown = WindowShown::waiting;
  std::int64_t lastRequestTime = 0;  // on the clock handleTimeshiftRequest is given
  float playedDuration = 0.0f;
  bool advance = false;
  std::uint64_t generation = 0;  // grows with every reset
  std::string playlistPath;      // the timeshift playlist's path the players ask for
  // The number (Playlist::firstNumber) of the held segment fetched last.
  std::optional<std::uint32_t> lastFetched;
  FetchIndex fetchIndex;  // the held segments by how players fetch them
  WindowInProgress window;       // the running window download and its players
  WindowProgress progress;       // how the window at startTime has grown
  WindowTaken taken;             // from the window at takenStart
  std::int64_t takenStart = 0;
  // The session moved past a window without its segments: the first
  // segment merged after it is marked as a discontinuity.
  bool movedPast = false;
};
