// The timeshift session logic: go on, time out or restart the session, then
// answer from the held segments or download the next upstream window.
#include "timeshift/TimeshiftHandler.h"

#include <iostream>
#include <limits>

#include "base/LogText.h"
#include "http/ResponseWriter.h"
#include "timeshift/PlaylistResponse.h"
#include "timeshift/WindowDownload.h"

namespace {

// Requests of one session more than this many seconds apart end it.
constexpr std::int64_t kSessionTimeout = 60;
// From this many playlist requests without a segment request in between the
// player is taken to be paused and the session's clock stops.
constexpr std::uint32_t kPausedRequestCount = 10;

float minimumTime(const ProxyRequest& request) {
  return static_cast<float>(request.params.at("minimum_time").number);
}

// start + step, held at the end of the 64-bit range that it would pass, so
// that absurd query values neither overflow nor jump to the far end of the
// archive's time axis.
std::int64_t addSaturating(std::int64_t start, std::int32_t step) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (step > 0 && start > kMax - step) return kMax;
  if (step < 0 && start < kMin - step) return kMin;
  return start + step;
}

bool timedOut(const TimeshiftSession& session, std::int64_t now) {
  if (now - session.lastRequestTime <= kSessionTimeout) return false;
  std::clog << "Session timed out" << std::endl;
  return true;
}

// Moves the played position on by the time since the previous request,
// unless the player looks paused.
void advanceClock(TimeshiftSession& session, std::uint32_t playlistRequestCount,
                  std::int64_t now) {
  const std::int64_t elapsed = now - session.lastRequestTime;
  session.lastRequestTime = now;
  if (playlistRequestCount >= kPausedRequestCount) {
    std::clog << "*** Playback seems is paused" << std::endl;
    return;
  }
  const float before = session.playedDuration;
  session.playedDuration += static_cast<float>(elapsed);
  std::clog << "Playlist duration: " << before << " -> " << session.playedDuration << std::endl;
}

// Replaces the session by one for this request. Without a start_time there
// is no window to name: the request gets 400 and the running session stays.
bool startSession(TimeshiftSession& session, Transfers& transfers, const ProxyRequest& request,
                  std::int64_t now) {
  auto startTime = request.params.find("start_time");
  if (startTime == request.params.end()) {
    std::clog << "Missing start_time" << std::endl;
    sendStatus(400, request.client);
    return false;
  }
  std::clog << "Starting new timeshift session" << std::endl;
  abortWindowDownload(session, transfers);
  session.reset();
  session.key = request.key;
  session.playlistPath = "/" + request.url;
  session.startTime = startTime->second.wideNumber;
  session.lastRequestTime = now;
  session.playedDuration = minimumTime(request);
  std::clog << "Playlist duration: " << session.playedDuration << std::endl;
  return true;
}

// The window may not be asked for yet: the held playlist answers, or,
// while nothing is held after a failure, that failure's status.
void answerBeforeNextAsk(const TimeshiftSession& session, const ProxyRequest& request,
                         std::int64_t now) {
  const WindowProgress& progress = session.progress;
  const std::int64_t wait = progress.nextAskAt() - now;
  if (session.playlist.items.empty() && progress.failureStatus() != 0) {
    std::clog << "No segment held, the window is asked for again in " << wait << " s"
              << std::endl;
  } else {
    std::clog << "Using cached playlist items, the window is asked for again in " << wait
              << " s" << std::endl;
  }
  answerWithoutWindow(session, request, progress.failureStatus());
}

// When request's player is answered at the latest while it waits for a
// window download: soon when the held segments reach its played position.
WindowInProgress::Deadline answerBy(const TimeshiftSession& session) {
  const Playlist& playlist = session.playlist;
  const bool reached = !playlist.items.empty() && playlist.totalDuration >= session.playedDuration;
  return std::chrono::steady_clock::now() + (reached ? kHeldReplyWait : kWindowWait);
}

}  // namespace

void handleTimeshiftRequest(TimeshiftSession& session, Transfers& transfers, ProxyRequest& request,
                            const net::HttpMessage& message, std::uint32_t playlistRequestCount,
                            const WindowClocks& clocks) {
  const std::int64_t now = clocks.monotonic;
  if (session.key == request.key && !timedOut(session, now)) {
    advanceClock(session, playlistRequestCount, now);
    const float heldBack = session.playlist.totalDuration - session.playedDuration;
    if (minimumTime(request) < heldBack) {
      std::clog << "Using cached playlist items" << std::endl;
      sendPlaylist(session, request);
      return;
    }
    std::clog << "Updating playlist" << std::endl;
    if (session.window.running()) {
      waitForWindowDownload(session, request, answerBy(session));
      return;
    }
    if (!session.progress.mayAsk(now)) {
      answerBeforeNextAsk(session, request, now);
      return;
    }
    if (session.advance) {
      session.startTime = addSaturating(session.startTime, request.params.at("step_time").number);
    }
  } else if (!startSession(session, transfers, request, now)) {
    return;
  }

  const std::string url = session.windowUrl(request);
  std::clog << "Requesting new playlist from " << urlForLog(url) << std::endl;
  downloadWindow(session, transfers, url, request, message, clocks, answerBy(session));
}

void answerWithoutWindow(const TimeshiftSession& session, const ProxyRequest& player, int status) {
  // Status 0: no failure to tell, the (empty) held playlist answers.
  if (session.playlist.items.empty() && status != 0) {
    sendStatus(status, player.client);
  } else {
    answerWithHeldPlaylist(session, player);
  }
}

void answerOverdueWaits(TimeshiftSession& session, WindowInProgress::Deadline now) {
  for (const ProxyRequest& player : session.window.takeOverdue(now)) {
    std::clog << (session.playlist.items.empty()
                      ? "Window download in progress, no segment held to answer with"
                      : "Window download in progress, answering from the held segments")
              << std::endl;
    answerWithoutWindow(session, player, 504);
  }
}
