/*
 * Keeps the state of one timeshift session between playlist requests: which upstream window is
 * next, how its downloads went and which held segment the player fetched last. A download is
 * stamped with generation and startTime when it starts, and its outcome is judged by
 * WindowProgress, whose verdict becomes the advance flag. startTime itself does not move here:
 * handleTimeshiftRequest adds step_time when a later request needs a window and finds advance set.
 */
#include "timeshift/TimeshiftSession.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "base/LogText.h"
#include "http/ProxyRequest.h"
#include "timeshift/UriReference.h"

void TimeshiftSession::reset() {
  key.clear();
  headerBlock.clear();
  playlist.clear();
  startTime = 0;
  lastRequestTime = 0;
  playedDuration = 0.0f;
  advance = false;
  // Counted up, never cleared: a download stamped before the reset then differs from the session
  // and isReplacedFor tells it apart.
  ++generation;
  movedPast = false;
  playlistPath.clear();
  lastFetched.reset();
  fetchIndex.clear();
  progress = WindowProgress();
  // takenStart may keep its old value, since an emptied record is right for whichever window is
  // read next.
  taken = WindowTaken();
}

// The reference is to the one record kept, so a call with another windowStart empties what an
// earlier caller still refers to.
WindowTaken& TimeshiftSession::takenFrom(std::int64_t windowStart) {
  if (windowStart != takenStart) {
    taken = WindowTaken();
    takenStart = windowStart;
  }
  return taken;
}

std::string TimeshiftSession::windowUrl(const ProxyRequest& request) const {
  const std::string& url = request.url;
  std::size_t name = url.find(kTimeshiftPlaylistName);
  if (name == std::string::npos) name = url.size();  // routing never sends such a url
  // Capped at the url's length, since substr throws when it starts past the end. With startTime
  // 1000 and step_time 60, "ch/timeshift.m3u8?a=1" becomes "ch/1000-60.m3u8?a=1".
  std::size_t rest = std::min(url.size(), name + std::strlen(kTimeshiftPlaylistName));

  std::string window = url.substr(0, name);
  window += std::to_string(startTime) + "-" +
            std::to_string(request.params.at("step_time").number) + ".m3u8";
  window += url.substr(rest);
  return request.withToken(window);
}

void TimeshiftSession::startWindowDownload(ProxyRequest& request) const {
  request.sessionGeneration = generation;
  request.windowStart = startTime;
}

bool TimeshiftSession::isReplacedFor(const ProxyRequest& request) const {
  return request.sessionGeneration != generation;
}

void TimeshiftSession::windowProcessed(const Playlist::ReadSummary& read,
                                       const ProxyRequest& request, const WindowAsk& ask) {
  const WindowState state = progress.merged(read, ask, playlist.targetDuration);
  advance = state == WindowState::complete || state == WindowState::stoppedGrowing ||
            state == WindowState::gap;
  if (state == WindowState::complete) progress.movedOn(ask.askedAt);
  if (state == WindowState::stoppedGrowing) {
    std::clog << "Moving past window " << urlForLog(windowUrl(request))
              << ": no segment added over " << WindowProgress::kStoppedDownloads << " downloads"
              << std::endl;
  } else if (state == WindowState::gap) {
    std::clog << "Moving past window " << urlForLog(windowUrl(request))
              << ": no segment in the archive" << std::endl;
  } else {
    // A complete window leaves here too, without movedPast: its segments were read, so what
    // follows is no discontinuity.
    return;
  }
  progress.movedOn(std::nullopt);
  movedPast = true;
}

WindowFailure TimeshiftSession::windowDownloadFailed(const ProxyRequest& request, int status,
                                                     const WindowAsk& ask) {
  // A late failure of a window the session has already left changes nothing.
  if (isReplacedFor(request) || request.windowStart != startTime) {
    return WindowFailure::askAgain;
  }
  // Read before failed() records this failure, hence the one added for the log line.
  const int attempts = progress.failedAttempts() + 1;
  const WindowFailure failure = progress.failed(ask, status, playlist.targetDuration);
  advance = failure == WindowFailure::skip;
  if (failure == WindowFailure::notThereYet) {
    std::clog << "Window " << urlForLog(windowUrl(request)) << " is not in the archive yet"
              << std::endl;
  } else if (failure == WindowFailure::skip) {
    std::clog << "Skipping window " << urlForLog(windowUrl(request)) << " after " << attempts
              << " failed attempts" << std::endl;
    progress.movedOn(std::nullopt);
    movedPast = true;
  }
  return failure;
}

bool TimeshiftSession::segmentFetched(std::string_view path, std::string_view query,
                                      std::optional<std::uint64_t> rangeStart) {
  const std::optional<std::size_t> fetched =
      fetchIndex.find(playlist, playlistPath, path, query, rangeStart);
  if (!fetched) return false;
  // Kept as a number, not an index, so that it still names the segment after trimming at the
  // front: index 5 with first number 100 is 105, which is index 2 once the first number is 103.
  lastFetched = playlist.firstNumber() + static_cast<std::uint32_t>(*fetched);
  return true;
}

bool TimeshiftSession::holdsFetched(std::string_view path, std::string_view query,
                                    std::optional<std::uint64_t> rangeStart) {
  return fetchIndex.find(playlist, playlistPath, path, query, rangeStart).has_value();
}

// Trimmed away, it is no longer known.
std::size_t TimeshiftSession::lastFetchedIndex() const {
  const std::size_t held = playlist.items.size();
  if (!lastFetched) return held;
  // For a segment trimmed away the unsigned subtraction wraps to a huge value, 105 - 106 for
  // instance, which the min turns into the "none known" result.
  const std::size_t index = *lastFetched - playlist.firstNumber();
  return std::min(index, held);
}
