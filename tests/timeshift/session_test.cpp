// The timeshift session through routing, real transfers and completion, with
// a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "TimeshiftHarness.h"
#include "front/EventHandler.h"

namespace {

using Lines = std::vector<std::string>;

class SessionLogic : public TimeshiftHarness {
 protected:
  // With only start_time given the defaults apply: windows of 300 seconds, 32 seconds of played
  // time at the start and 900 seconds kept.
  const std::string query = "start_time=1000";

  // The log of a request answered from the held segments.
  static Lines cachedLog(int before, int after, unsigned segments) {
    // These are all the lines such a request writes, so comparing the whole log also proves that
    // nothing was downloaded.
    return {"Using rewrite proxy",
            "Playlist duration: " + std::to_string(before) + " -> " + std::to_string(after),
            "Using cached playlist items",
            "Sending playlist to client, segment count = " + std::to_string(segments)};
  }

  // Requests every 60 seconds, each after a segment request, until one needs
  // the next window (at most 10).
  Answer askUntilUpdate(const std::string& sessionQuery = "start_time=1000") {
    Answer answer;
    for (int request = 0; request < 10; ++request) {
      // A gap of 60 seconds is the longest that does not end the session. With windows of 300
      // seconds, played time runs 92, 152, 212, 272, and the fourth request needs the next window.
      now += 60;
      // Without a segment request in between, repeated playlist requests would in time be taken
      // for a pause and stop the clock.
      passThrough();
      answer = ask(sessionQuery);
      // The third line tells a refresh from a cached answer. If no refresh comes, the last answer
      // is returned and the caller's checks on the log fail.
      if (answer.log.at(2) == "Updating playlist") break;
    }
    return answer;
  }

  // After a first window of 300 seconds: requests every 60 seconds, each
  // after a segment request, up to the one that will need the next window
  // (272 seconds played, 28 held back); that one is left to the caller.
  void approachUpdate(const std::string& sessionQuery) {
    for (int request = 0; request < 3; ++request) {
      now += 60;
      passThrough();
      ASSERT_EQ(ask(sessionQuery).log.at(2), "Using cached playlist items");
    }
    now += 60;
    passThrough();
  }
};

// Every 10 seconds a playlist request, with a segment request in between;
// each window holds 30 segments of 10 seconds.
TEST_F(SessionLogic, WalksThroughTheArchiveWindowByWindow) {
  serveWindows();
  const std::int64_t start = now;
  Answer answer = ask(query);
  EXPECT_EQ(answer.log, (Lines{"Using rewrite proxy", "Starting new timeshift session",
                               "Playlist duration: 32",
                               "Requesting new playlist from " + windowUrl(1000),
                               "Upstream request finished with HTTP code 200 (OK)",
                               "Processing downloaded playlist",
                               "Done processing playlist, total segments = 30, total duration = 300",
                               "Sending playlist to client, segment count = 4"}));
  EXPECT_EQ(answer.segments, 4u);

  std::vector<int> downloadTimes;
  unsigned previous = answer.segments;
  for (int elapsed = 10; elapsed <= 840; elapsed += 10) {
    now = start + elapsed;
    passThrough();
    answer = ask(query);
    ASSERT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status") << elapsed;
    const int played = 32 + elapsed;
    const bool downloaded = answer.log.size() > 4;
    if (downloaded) {
      downloadTimes.push_back(elapsed);
    } else {
      EXPECT_EQ(answer.log, cachedLog(played - 10, played, previous + 1)) << elapsed;
      EXPECT_EQ(answer.segments, previous + 1) << elapsed;
    }
    previous = answer.segments;

    if (elapsed == 230) {
      EXPECT_EQ(answer.segments, 27u);
    }
    if (elapsed == 240) {
      EXPECT_EQ(answer.log, (Lines{"Using rewrite proxy", "Playlist duration: 262 -> 272",
                                   "Updating playlist",
                                   "Requesting new playlist from " + windowUrl(1300),
                                   "Upstream request finished with HTTP code 200 (OK)",
                                   "Processing downloaded playlist",
                                   "Done processing playlist, total segments = 60, total "
                                   "duration = 600",
                                   "Sending playlist to client, segment count = 28"}));
    }
    if (elapsed == 540) {
      EXPECT_EQ(answer.log.at(3), "Requesting new playlist from " + windowUrl(1600));
      EXPECT_EQ(answer.log.at(6), "Done processing playlist, total segments = 90, total "
                                  "duration = 900");
    }
  }
  EXPECT_EQ(downloadTimes, (std::vector<int>{240, 540, 840}));

  // The fourth window makes 1200 seconds: the front is cut to keep_time.
  EXPECT_EQ(answer.log, (Lines{"Using rewrite proxy", "Playlist duration: 862 -> 872",
                               "Updating playlist",
                               "Requesting new playlist from " + windowUrl(1900),
                               "Upstream request finished with HTTP code 200 (OK)",
                               "Processing downloaded playlist",
                               "Playlist total duration = 1200, truncating to 900",
                               "Playlist duration: 872 -> 572",
                               "Done processing playlist, total segments = 90, total duration = 900",
                               "Sending playlist to client, segment count = 58"}));
  EXPECT_EQ(answer.segments, 58u);
  const std::string& body = answer.reply.body;
  EXPECT_NE(body.find("#EXT-X-MEDIA-SEQUENCE:30\r\n#EXT-X-DISCONTINUITY\r\n#EXTINF:10,\r\n"
                      "/http://cdn.test/seg30.ts\r\n"),
            std::string::npos)
      << body;
}

TEST_F(SessionLogic, ClockStopsFromTheTenthPlaylistRequestUntilASegmentIsFetched) {
  serveWindows();
  ask(query);
  // The request above was the first and left the clock at 32. Requests 2 to 9 add a second each,
  // from 32 -> 33 up to 39 -> 40.
  for (int request = 2; request <= 9; ++request) {
    ++now;
    EXPECT_EQ(ask(query).log.at(1), "Playlist duration: " + std::to_string(32 + request - 2) +
                                        " -> " + std::to_string(32 + request - 1));
  }
  for (int request = 10; request <= 11; ++request) {
    ++now;
    Answer answer = ask(query);
    EXPECT_EQ(answer.log.at(1), "*** Playback seems is paused") << request;
    EXPECT_EQ(answer.segments, 5u);  // still 40 seconds shown
  }
  EXPECT_FLOAT_EQ(core.session.playedDuration, 40.0f);

  EXPECT_EQ(passThrough().reply.statusLine, "HTTP/1.1 200 Status");
  ++now;
  // Three seconds have passed since the clock stopped at 40, but only the one after the last
  // paused request counts; time spent paused is not made up.
  EXPECT_EQ(ask(query).log, cachedLog(40, 41, 5));
}

TEST_F(SessionLogic, EndsAfterMoreThanSixtySecondsWithoutARequest) {
  serveWindows();
  ask(query);
  now += 60;
  // Exactly 60 seconds is still within the limit, and the whole gap is added to the played time.
  EXPECT_EQ(ask(query).log, cachedLog(32, 92, 10));
  now += 61;
  Answer answer = ask(query);
  EXPECT_EQ(Lines(answer.log.begin(), answer.log.begin() + 5),
            (Lines{"Using rewrite proxy", "Session timed out", "Starting new timeshift session",
                   "Playlist duration: 32", "Requesting new playlist from " + windowUrl(1000)}));
  // The restarted session is back at 32 seconds and four segments, not at the ten it had reached.
  EXPECT_EQ(answer.segments, 4u);
}

TEST_F(SessionLogic, AlternatingPlayersRestartTheSessionEachTime) {
  serveWindows();
  // The two differ in start_time and step_time. The second value also shows up in the window name,
  // 5000-60.
  const std::string queries[] = {"start_time=1000", "start_time=5000&step_time=60"};
  const std::string windows[] = {windowUrl(1000), windowUrl(5000, 60)};
  for (int request = 0; request < 4; ++request) {
    ++now;
    Answer answer = ask(queries[request % 2]);
    EXPECT_EQ(Lines(answer.log.begin(), answer.log.begin() + 4),
              (Lines{"Using rewrite proxy", "Starting new timeshift session",
                     "Playlist duration: 32", "Requesting new playlist from " + windows[request % 2]}))
        << request;
  }
  // Four requests cause four downloads: a session that was replaced is not kept for its player's
  // return.
  EXPECT_EQ(upstream.requestCount(), 4u);
}

// A window of a past recording that answers without a segment is a gap:
// moved past once finished (EXT-X-ENDLIST) or after three empty answers, and
// the first segment after it is marked as a discontinuity.
TEST_F(SessionLogic, GapInThePastIsMovedPastAndMarked) {
  const struct {
    const char* name;
    const char* tail;  // after the header lines
    int downloads;     // of the gap
  } gaps[] = {{"three empty answers", "", 3}, {"finished without a segment", "#EXT-X-ENDLIST\n", 1}};
  int start = 1000;
  for (const auto& gap : gaps) {
    SCOPED_TRACE(gap.name);
    const std::string sessionQuery = "start_time=" + std::to_string(start);
    serveWindows();
    upstream.on("/archive/" + std::to_string(start + 300) + "-300.m3u8",
                testsupport::UpstreamReply::text(
                    200, std::string("#EXTM3U\n#EXT-X-TARGETDURATION:10\n") + gap.tail));
    ask(sessionQuery);
    Answer answer = askUntilUpdate(sessionQuery);
    for (int download = 1; download <= gap.downloads; ++download) {
      if (download > 1) {
        now += 10;
        answer = ask(sessionQuery);
      }
      EXPECT_EQ(answer.log.at(3), "Requesting new playlist from " + windowUrl(start + 300));
      EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status");
    }
    EXPECT_EQ(answer.log.at(answer.log.size() - 3),
              "Moving past window " + windowUrl(start + 300) + ": no segment in the archive");

    now += 10 * (4 - gap.downloads);  // played 302 s: past the gap
    answer = ask(sessionQuery);
    EXPECT_EQ(answer.log.at(3), "Requesting new playlist from " + windowUrl(start + 600));
    const std::string seam = "/http://cdn.test/seg" + std::to_string((start - 1000) / 10 + 29) +
                             ".ts\r\n#EXT-X-DISCONTINUITY\r\n#EXTINF:10,\r\n/http://cdn.test/seg" +
                             std::to_string((start - 1000) / 10 + 60) + ".ts\r\n";
    EXPECT_NE(answer.reply.body.find(seam), std::string::npos) << answer.reply.body;
    start += 10000;
  }
}

struct WindowFailure {
  const char* name;
  testsupport::UpstreamReply reply;
  const char* statusLine;  // what the player gets for each failed attempt
};

testsupport::UpstreamReply connectionReset() {
  testsupport::UpstreamReply reply;
  reply.reset = true;
  return reply;
}

// A window whose download fails is the proxy's problem while it holds
// segments: the player gets the held playlist, and the window is asked for
// again after a pause of a target duration (10 s here), doubled with each
// failure; once three failures span 30 s the session moves past it, and the
// first segment after it is marked as a discontinuity.
TEST_F(SessionLogic, FailedWindowIsAskedForAgainAtPausesThenSkipped) {
  serveWindows();
  const WindowFailure failures[] = {
      {"upstream error status", testsupport::UpstreamReply::text(503, ""),
       "HTTP/1.1 503 Service Unavailable"},
      {"connection reset", connectionReset(), "HTTP/1.1 502 Bad Gateway"},
      {"unreadable playlist", testsupport::UpstreamReply::text(200, "<html>\n"),
       "HTTP/1.1 502 Bad Gateway"},
  };
  int start = 1000;
  for (const WindowFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    const std::string sessionQuery = "start_time=" + std::to_string(start);
    const std::string failing = windowUrl(start + 300);
    ask(sessionQuery);
    upstream.on("/archive/" + std::to_string(start + 300) + "-300.m3u8", failure.reply);
    Answer answer = askUntilUpdate(sessionQuery);
    // Every 10 s a request: attempts at 0, 10 and 30 s.
    const char* lastLines[] = {nullptr, nullptr,
                               "Using cached playlist items, the window is asked for again in 10 s",
                               "Skipping window %s after 3 failed attempts"};
    for (int request = 0; request < 4; ++request) {
      if (request > 0) {
        now += 10;
        answer = ask(sessionQuery);
      }
      EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status") << request;
      EXPECT_GE(answer.segments, 28u) << request;
      const bool asked = request != 2;
      EXPECT_EQ(answer.log.at(3) == "Requesting new playlist from " + failing, asked) << request;
      if (!lastLines[request]) continue;
      std::string line = lastLines[request];
      if (line.find("%s") != std::string::npos) line.replace(line.find("%s"), 2, failing);
      EXPECT_NE(std::find(answer.log.begin(), answer.log.end(), line), answer.log.end())
          << request << ": " << line;
    }

    now += 10;
    answer = ask(sessionQuery);
    EXPECT_EQ(answer.log.at(3), "Requesting new playlist from " + windowUrl(start + 600));
    EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status");
    const std::string seam = "seg" + std::to_string((start - 1000) / 10 + 29) +
                             ".ts\r\n#EXT-X-DISCONTINUITY\r\n#EXTINF:10,\r\n/http://cdn.test/seg" +
                             std::to_string((start - 1000) / 10 + 60) + ".ts\r\n";
    EXPECT_NE(answer.reply.body.find(seam), std::string::npos) << answer.reply.body;
    start += 10000;
  }
}

// While the session holds no segment, a failed window reaches the player as
// its status, also when a request comes before the window may be asked for
// again.
TEST_F(SessionLogic, FailedWindowOfAnEmptySessionIsAnsweredWithItsStatus) {
  upstream.on("/archive/1000-300.m3u8", testsupport::UpstreamReply::text(503, ""));
  EXPECT_EQ(ask(query).reply.statusLine, "HTTP/1.1 503 Service Unavailable");
  const Answer early = ask(query);
  EXPECT_EQ(early.reply.statusLine, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(early.log.at(3), "No segment held, the window is asked for again in 1 s");
  ++now;
  const Answer again = ask(query);
  EXPECT_EQ(again.log.at(3), "Requesting new playlist from " + windowUrl(1000));
  EXPECT_EQ(again.reply.statusLine, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(windowsAsked().size(), 2u);
}

// One transient failure loses no part of the archive.
TEST_F(SessionLogic, WindowThatFailsOnceIsMergedOnTheNextAttempt) {
  serveWindows();
  ask(query);
  upstream.on("/archive/1300-300.m3u8", testsupport::UpstreamReply::text(404, ""));
  Answer answer = askUntilUpdate();
  EXPECT_EQ(answer.log.at(3), "Requesting new playlist from " + windowUrl(1300));
  EXPECT_EQ(answer.log.at(4), "Upstream request finished with HTTP code 404 (Not Found)");
  EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status");
  EXPECT_EQ(answer.segments, 28u);

  upstream.on("/archive/1300-300.m3u8", testsupport::UpstreamReply::text(200, windowText(1300)));
  now += 10;
  answer = ask(query);
  EXPECT_EQ(answer.log.at(3), "Requesting new playlist from " + windowUrl(1300));
  EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status");
  ASSERT_EQ(core.session.playlist.items.size(), 60u);
  EXPECT_EQ(core.session.playlist.items.back().uri(), "/http://cdn.test/seg59.ts");
  EXPECT_EQ(testsupport::occurrences(answer.reply.body, "#EXT-X-DISCONTINUITY\r\n"), 1u);

  EXPECT_EQ(askUntilUpdate().log.at(3), "Requesting new playlist from " + windowUrl(1600));
}

// Archive times past 2038 and at the end of the 64-bit range: the session
// moves on by step_time without wrapping, and stays at the end of the range.
TEST_F(SessionLogic, ArchiveTimesPast32BitsMoveOnByTheStep) {
  const struct {
    const char* startTime;
    const char* first;  // the windows asked for, by their start
    const char* second;
  } cases[] = {
      {"2147483600", "2147483600", "2147483900"},
      {"2200000000", "2200000000", "2200000300"},
      {"9223372036854775800", "9223372036854775800", "9223372036854775807"},
      {"99999999999999999999", "9223372036854775807", "9223372036854775807"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.startTime);
    const std::string sessionQuery = std::string("start_time=") + c.startTime;
    for (const char* start : {c.first, c.second}) {
      upstream.on("/archive/" + std::string(start) + "-300.m3u8",
                  testsupport::UpstreamReply::text(200, windowText(1000)));
    }
    const auto requested = [this](const char* start) {
      return "Requesting new playlist from " +
             upstream.url("/archive/" + std::string(start) + "-300.m3u8");
    };
    EXPECT_EQ(ask(sessionQuery).log.at(3), requested(c.first));
    EXPECT_EQ(askUntilUpdate(sessionQuery).log.at(3), requested(c.second));
  }
}

TEST_F(SessionLogic, RequestWithoutStartTimeIsRefusedAndLeavesTheSession) {
  serveWindows();
  ask(query);
  // The count is taken after the first window, so the check below covers the refused request
  // alone.
  const std::size_t downloads = upstream.requestCount();

  now += 10;
  Answer refused = ask("minimum_time=40");
  EXPECT_EQ(refused.log, (Lines{"Using rewrite proxy", "Missing start_time"}));
  EXPECT_EQ(refused.reply.statusLine, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(refused.reply.body, "");
  EXPECT_EQ(upstream.requestCount(), downloads);

  // The refused request came at this same clock time. Had it touched the session, the step from 32
  // to 42 would already be used up and this line would read 42 -> 42.
  EXPECT_EQ(ask(query).log, cachedLog(32, 42, 5));
}

// Player A asks for channel a; before its window arrives, player B (or A
// after a channel switch) asks for channel b and replaces the session. A's
// download could never be merged: it is aborted there and then, and A gets
// 503 at once, also from an upstream that never finishes its window.
TEST_F(SessionLogic, ReplacingTheSessionAbortsItsWindowDownloadAtOnce) {
  testsupport::UpstreamReply stalled = testsupport::UpstreamReply::text(
      200, windowText(1000, 30, "10", "http://a.test/"));
  stalled.stallAfter = 100;
  upstream.on("/a/1000-300.m3u8", stalled);
  upstream.on("/b/1000-300.m3u8", testsupport::UpstreamReply::text(
                                      200, windowText(1000, 30, "10", "http://b.test/")));

  net::Connection& playerA = startAsk(query, "/a/timeshift.m3u8");
  runTransfers(core, std::chrono::milliseconds(200));  // A's window is under way
  ASSERT_TRUE(upstream.waitForRequests(1));
  net::Connection& playerB = startAsk(query, "/b/timeshift.m3u8");

  const Answer answerA = answerOf(playerA);
  EXPECT_EQ(answerA.reply.statusLine, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(answerA.reply.body, "");
  EXPECT_TRUE(playerA.flags & net::Connection::kSendAndClose);
  EXPECT_EQ(Lines(answerA.log.begin(), answerA.log.begin() + 4),
            (Lines{"Using rewrite proxy", "Starting new timeshift session",
                   "Aborting active upstream connection",
                   "Playlist not processed: its timeshift session was replaced"}));
  EXPECT_EQ(core.transfers.requests.size(), 1u);  // only B's window downloads
  EXPECT_TRUE(upstream.waitForAbandoned(1));

  ASSERT_TRUE(runTransfers(core));
  const Answer answerB = answerOf(playerB);
  EXPECT_EQ(answerB.reply.statusLine, "HTTP/1.1 200 Status");
  EXPECT_EQ(answerB.segments, 4u);
  EXPECT_EQ(answerB.reply.body.find("a.test"), std::string::npos) << answerB.reply.body;
  EXPECT_EQ(core.session.playlist.items.size(), 30u);
  EXPECT_EQ(core.session.playlist.items.front().uri(), "/http://b.test/seg0.ts");
}

// A player whose playlist request times out while its window downloads asks
// again: the download went on without it, and the window is merged.
TEST_F(SessionLogic, WindowDownloadOutlivesThePlayerThatGaveUp) {
  serveWindows(30, "10", "http://cdn.test/", std::chrono::milliseconds(300));
  ask(query);
  approachUpdate(query);
  net::Connection& gaveUp = startAsk(query, "/archive/timeshift.m3u8");
  handleEvent(core, &gaveUp, net::EventType::Close, nullptr);
  EXPECT_EQ(log.text().substr(log.text().rfind("Requesting")),
            "Requesting new playlist from " + windowUrl(1300) + "\n"
            "Connection to client closed\n"
            "Client gone while waiting for a window, its download goes on\n");

  ++now;
  net::Connection& again = startAsk(query, "/archive/timeshift.m3u8");
  ASSERT_TRUE(runTransfers(core));
  const Answer answer = answerOf(again);
  EXPECT_EQ(Lines(answer.log.begin(), answer.log.begin() + 5),
            (Lines{"Using rewrite proxy", "Playlist duration: 272 -> 273", "Updating playlist",
                   "Waiting for the window download in progress",
                   "Upstream request finished with HTTP code 200 (OK)"}));
  EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status");
  EXPECT_EQ(answer.segments, 28u);
  EXPECT_EQ(gaveUp.pendingOutput(), "");
  ASSERT_EQ(core.session.playlist.items.size(), 60u);
  EXPECT_EQ(core.session.playlist.items[30].uri(), "/http://cdn.test/seg30.ts");

  EXPECT_EQ(askUntilUpdate().log.at(3), "Requesting new playlist from " + windowUrl(1600));
  EXPECT_EQ(windowsAsked(), (Lines{"/archive/1000-300.m3u8", "/archive/1300-300.m3u8",
                                   "/archive/1600-300.m3u8"}));
}

struct OverlapCase {
  const char* name;
  int status;              // of the slow window
  const char* statusLine;  // what every waiting player gets
  int failedAttempts;      // counted for the window afterwards
};

// Playlist requests that need a window while one downloads start none: each
// waits for the running one and gets the same reply, the merged playlist or,
// when the window fails, the held one.
TEST_F(SessionLogic, OverlappingRequestsWaitForTheOneRunningDownload) {
  const OverlapCase cases[] = {{"window arrives", 200, "HTTP/1.1 200 Status", 0},
                               {"window fails", 503, "HTTP/1.1 200 Status", 1}};
  int start = 1000;
  for (const OverlapCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sessionQuery = "start_time=" + std::to_string(start);
    serveWindows();
    ask(sessionQuery);
    testsupport::UpstreamReply slow =
        c.status == 200 ? testsupport::UpstreamReply::text(200, windowText(start + 300))
                        : testsupport::UpstreamReply::text(c.status, "");
    slow.delay = std::chrono::milliseconds(300);
    upstream.on("/archive/" + std::to_string(start + 300) + "-300.m3u8", slow);
    const std::size_t asked = windowsAsked().size();

    approachUpdate(sessionQuery);
    std::vector<net::Connection*> players;
    for (int player = 0; player < 3; ++player, ++now) {
      players.push_back(&startAsk(sessionQuery, "/archive/timeshift.m3u8"));
    }
    ASSERT_TRUE(runTransfers(core));
    EXPECT_EQ(windowsAsked().size(), asked + 1);
    EXPECT_EQ(windowsAsked().back(), "/archive/" + std::to_string(start + 300) + "-300.m3u8");
    const Answer first = answerOf(*players[0]);
    for (net::Connection* player : players) {
      const Answer answer = answerOf(*player);
      EXPECT_EQ(answer.reply.statusLine, c.statusLine);
      EXPECT_EQ(answer.reply.body, first.reply.body);
    }
    EXPECT_EQ(core.session.progress.failedAttempts(), c.failedAttempts);
    // The playlist holds the windows in archive order.
    const auto& items = core.session.playlist.items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].uri(), "/http://cdn.test/seg" + std::to_string((start - 1000) / 10 + i) + ".ts");
    }
    start += 10000;
  }
}

// How an archive names its segments, and how the player fetches the one
// at a position.
struct SegmentForm {
  const char* name;
  std::string (*window)(int start, const std::string& base);
  std::string (*heldUri)(int position, const std::string& base);
  RequestMessage::Headers (*range)(int position);
  std::string (*fetchedPath)(int position);
};

std::string byteRangeWindow(int start, const std::string& base) {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:10\n";
  for (int i = 0; i < 30; ++i) {
    const int position = (start - 1000) / 10 + i;
    text += "#EXTINF:10,\n#EXT-X-BYTERANGE:1000@" + std::to_string(position * 1000) + "\n" +
            base + "all.ts\n";
  }
  return text;
}

const SegmentForm kSegmentForms[] = {
    {"absolute URIs",
     [](int start, const std::string& base) { return TimeshiftHarness::windowText(start, 30, "10", base); },
     [](int position, const std::string& base) { return "/" + base + "seg" + std::to_string(position) + ".ts"; },
     [](int) { return RequestMessage::Headers{}; },
     [](int position) { return "/archive/seg" + std::to_string(position) + ".ts"; }},
    {"relative URIs",
     [](int start, const std::string&) { return TimeshiftHarness::windowText(start, 30, "10", ""); },
     [](int position, const std::string&) { return "seg" + std::to_string(position) + ".ts"; },
     [](int) { return RequestMessage::Headers{}; },
     [](int position) { return "/archive/seg" + std::to_string(position) + ".ts"; }},
    {"byte ranges of one file", byteRangeWindow,
     [](int, const std::string& base) { return "/" + base + "all.ts"; },
     [](int position) {
       return RequestMessage::Headers{{"Range", "bytes=" + std::to_string(position * 1000) + "-" +
                                                    std::to_string(position * 1000 + 999)}};
     },
     [](int) { return std::string("/archive/all.ts"); }},
};

// The player lags behind the end of the playlist: trimming never removes
// the held segment it fetched last through the proxy, nor any after it,
// whatever form the archive names its segments in.
TEST_F(SessionLogic, TrimmingKeepsTheSegmentThePlayerFetchedLast) {
  const std::string segmentBase = upstream.url("/archive/");
  int round = 0;
  for (const SegmentForm& form : kSegmentForms) {
    SCOPED_TRACE(form.name);
    upstream.otherwise([window = form.window, segmentBase](const testsupport::ReceivedRequest& request) {
      int start = 0, step = 0;
      if (std::sscanf(request.path.c_str(), "/archive/%d-%d.m3u8", &start, &step) == 2) {
        return testsupport::UpstreamReply::text(200, window(start, segmentBase));
      }
      return testsupport::UpstreamReply::text(200, "ts", "video/mp2t");
    });
    const auto fetch = [&](int position) {
      return fetchHeld("/" + upstream.url(form.fetchedPath(position)), form.range(position));
    };
    const std::string lagging = "start_time=1000&keep_time=300&round=" + std::to_string(round++);
    ask(lagging);
    const Playlist& playlist = core.session.playlist;
    EXPECT_EQ(fetch(0).reply.statusLine, "HTTP/1.1 200 Status");

    Answer answer = askUntilUpdate(lagging);
    EXPECT_EQ(Lines(answer.log.end() - 4, answer.log.end() - 1),
              (Lines{"Playlist total duration = 600, truncating to 300",
                     "Playlist duration: 272 -> 272",
                     "Done processing playlist, total segments = 60, total duration = 600"}));
    EXPECT_EQ(playlist.mediaSequence, 0u);

    fetch(25);
    answer = askUntilUpdate(lagging);
    EXPECT_EQ(Lines(answer.log.end() - 4, answer.log.end() - 1),
              (Lines{"Playlist total duration = 900, truncating to 300",
                     "Playlist duration: 572 -> 322",
                     "Done processing playlist, total segments = 65, total duration = 650"}));
    EXPECT_EQ(playlist.mediaSequence, 25u);
    EXPECT_EQ(playlist.items.front().uri(), form.heldUri(25, segmentBase));
  }
}

// A segment's discontinuity number is the count of discontinuity lines
// before it in the reply; players such as hls.js stop for good when a reload
// changes it.
TEST_F(SessionLogic, EverySegmentKeepsItsDiscontinuityNumberAcrossTrims) {
  serveWindows();
  // Keeping 600 seconds makes each window after the second cause a trim, so a run of 1500 seconds
  // sees several.
  const std::string trimming = "start_time=1000&keep_time=600";
  std::map<std::string, int> numbers;  // segment uri -> its number in the first reply listing it
  std::size_t trims = 0;
  for (int elapsed = 0; elapsed <= 1500; elapsed += 30) {
    passThrough();
    const Answer answer = ask(trimming);
    ASSERT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status") << elapsed;
    // Counts the trims, so that the check after the loop can prove the replies really spanned
    // some.
    for (const std::string& line : answer.log) trims += line.find("truncating") != std::string::npos;
    int discontinuities = 0;
    for (std::string line : lines(answer.reply.body)) {
      // The reply ends its lines with a carriage return and a line feed, and splitting removes
      // only the latter. Left in place, the former would make the comparison with the tag fail.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "#EXT-X-DISCONTINUITY") {
        ++discontinuities;
      } else if (!line.empty() && line[0] != '#') {
        // emplace leaves an existing entry alone and returns it, so the first reply listing a
        // segment sets its number and each later one is compared with that.
        EXPECT_EQ(numbers.emplace(line, discontinuities).first->second, discontinuities)
            << line << " at " << elapsed << " s";
      }
    }
    now += 30;
  }
  EXPECT_GE(trims, 3u);
  EXPECT_GT(core.session.playlist.mediaSequence, 0u);
}

}  // namespace

// Each held segment is matched as the player, which asked for its playlist
// at the session's path, resolves and fetches it.
TEST(SessionFetchedSegment, FindsTheHeldSegmentThePlayerFetched) {
  TimeshiftSession session;
  session.playlistPath = "/http://h.test/ch/timeshift.m3u8";
  const std::vector<std::pair<std::string, std::optional<ByteRange>>> held = {
      {"seg0.ts", {}},                   {"seg1.ts?v=1", {}},
      {"/http://cdn.test/abs2.ts", {}},  {"../other/seg3.ts", {}},
      {"all.ts", ByteRange{1000, 0}},    {"all.ts", ByteRange{1000, 1000}},
      {"all.ts", ByteRange{1000, 2000}}, {"sub/./seg7.ts#t=1", {}},
      {"seg8.ts?n=1", {}},               {"seg8.ts?n=2", {}},
      {"http://around.test/seg10.ts", {}}, {"./seg0.ts", {}},
  };
  for (const auto& [uri, range] : held) {
    PlaylistItem item;
    item.duration = 2.0f;
    item.setUri(uri);
    item.setByteRange(range);
    session.playlist.addItem(item);
  }
  EXPECT_EQ(session.lastFetchedIndex(), held.size());

  struct Fetch {
    const char* path;
    const char* query;
    std::optional<std::uint64_t> rangeStart;
    std::size_t index;  // of the segment fetched last afterwards; 2 when none matched
  };
  const Fetch fetches[] = {
      {"/http://h.test/ch/seg0.ts", "", {}, 0},
      {"/http://h.test/ch/seg1.ts", "v=1", {}, 1},
      {"/http://h.test/ch/seg1.ts", "", {}, 1},
      {"/http://h.test/other/seg3.ts", "", {}, 3},
      {"/http://h.test/ch/all.ts", "", {}, 4},
      {"/http://h.test/ch/all.ts", "", 0, 4},
      {"/http://h.test/ch/all.ts", "", 1000, 5},
      // A range that starts inside a part (a fetch resumed) is not matched:
      // the one that started the part was.
      {"/http://h.test/ch/all.ts", "", 2500, 2},
      {"/http://h.test/ch/seg0.ts", "", 0, 0},  // a Range on a whole file
      {"/http://h.test/ch/seg0.ts", "", 700, 0},
      {"/http://h.test/ch/sub/seg7.ts", "", {}, 7},
      {"/http://h.test/ch/seg8.ts", "n=2", {}, 9},
      {"/http://h.test/ch/seg8.ts", "", {}, 8},
      {"/http://h.test/ch/all.ts", "", 3000, 2},       // beyond the held parts
      {"/http://h.test/elsewhere/seg0.ts", "", {}, 2},  // not held
      {"/http://h.test/seg3.ts", "", {}, 2},
      {"/http://around.test/seg10.ts", "", {}, 2},      // fetched around the proxy
  };
  for (const Fetch& fetch : fetches) {
    session.segmentFetched("/http://cdn.test/abs2.ts", "", std::nullopt);
    session.segmentFetched(fetch.path, fetch.query, fetch.rangeStart);
    EXPECT_EQ(session.lastFetchedIndex(), fetch.index) << fetch.path << "?" << fetch.query;
  }
  // Trimmed, the first of two URIs for one file hands it to the second.
  session.playlist.trimToCount(held.size() - 1);
  EXPECT_TRUE(session.segmentFetched("/http://h.test/ch/seg0.ts", "", std::nullopt));
  EXPECT_EQ(session.lastFetchedIndex(), held.size() - 2);
}

// Archives that name every segment alike in a folder of its own: each is
// found, and forgotten once trimmed, at a cost that does not grow with them.
TEST(SessionFetchedSegment, SegmentsOfOneNameAreToldApartByTheirFolders) {
  TimeshiftSession session;
  session.playlistPath = "/http://h.test/ch/timeshift.m3u8";
  const auto folder = [](int i) { return "/http://h.test/ch/" + std::to_string(1000 + i) + "/seg.ts"; };
  const auto add = [&session](int from, int to) {
    for (int i = from; i < to; ++i) {
      PlaylistItem item;
      item.duration = 2.0f;
      item.setUri(std::to_string(1000 + i) + "/seg.ts");
      session.playlist.addItem(item);
    }
  };
  add(0, 1000);
  EXPECT_TRUE(session.segmentFetched(folder(500), "", std::nullopt));
  EXPECT_EQ(session.lastFetchedIndex(), 500u);
  session.playlist.trimToCount(400);
  EXPECT_EQ(session.lastFetchedIndex(), 400u);  // trimmed away: none known
  EXPECT_FALSE(session.holdsFetched(folder(500), "", std::nullopt));
  EXPECT_TRUE(session.segmentFetched(folder(700), "", std::nullopt));
  EXPECT_EQ(session.lastFetchedIndex(), 100u);
  EXPECT_TRUE(session.holdsFetched(folder(999), "", std::nullopt));
  EXPECT_FALSE(session.holdsFetched(folder(1000), "", std::nullopt));
  // Emptied and filled again behind the index's back, the playlist is
  // followed all the same.
  session.playlist.clear();
  add(1000, 1010);
  EXPECT_FALSE(session.holdsFetched(folder(999), "", std::nullopt));
  EXPECT_TRUE(session.segmentFetched(folder(1005), "", std::nullopt));
  EXPECT_EQ(session.lastFetchedIndex(), 5u);
}

namespace {

// A window download that takes long does not hold the players: one whose
// played position the held segments reach is answered from them after
// half a second, one past them at the latest after seven seconds (504 when
// nothing is held), and the download goes on, merged for the next request.
TEST_F(SessionLogic, PlayersAreAnsweredWithoutASlowWindow) {
  serveWindows();
  ask(query);
  testsupport::UpstreamReply slow = testsupport::UpstreamReply::text(200, windowText(1300));
  slow.delay = std::chrono::milliseconds(1500);
  upstream.on("/archive/1300-300.m3u8", slow);
  approachUpdate(query);
  net::Connection& player = startAsk(query, "/archive/timeshift.m3u8");
  const auto answered = [&player] { return !player.pendingOutput().empty(); };
  const auto started = std::chrono::steady_clock::now();
  while (!answered() && std::chrono::steady_clock::now() - started < testsupport::kPatience) {
    core.processTransfers();
    core.transfers.curlMulti.wait(nullptr, 0, 10);
  }
  Answer answer = answerOf(player);
  EXPECT_TRUE(core.session.window.running());  // answered before the window came
  EXPECT_EQ(Lines(answer.log.end() - 2, answer.log.end()),
            (Lines{"Window download in progress, answering from the held segments",
                   "Sending playlist to client, segment count = 28"}));
  EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status");

  ASSERT_TRUE(runTransfers(core));
  EXPECT_EQ(core.session.playlist.items.size(), 60u);
  now += 10;
  EXPECT_EQ(ask(query).log.at(2), "Using cached playlist items");
}

TEST_F(SessionLogic, PlayerPastTheHeldSegmentsWaitsSevenSecondsAtMost) {
  testsupport::UpstreamReply stalled = testsupport::UpstreamReply::text(200, windowText(1000));
  stalled.stallAfter = 10;
  upstream.on("/archive/1000-300.m3u8", stalled);
  net::Connection& player = startAsk(query, "/archive/timeshift.m3u8");
  runTransfers(core, std::chrono::milliseconds(700));
  EXPECT_EQ(player.pendingOutput(), "");  // past the short wait, nothing held

  const auto due = std::chrono::steady_clock::now() + kWindowWait;
  answerOverdueWaits(core.session, due - std::chrono::milliseconds(800));
  EXPECT_EQ(player.pendingOutput(), "");
  answerOverdueWaits(core.session, due);
  const Answer answer = answerOf(player);
  EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 504 Gateway Timeout");
  EXPECT_EQ(answer.log.back(), "Window download in progress, no segment held to answer with");
  EXPECT_TRUE(core.session.window.running());
}

// A window that trickles in is ended by the window download's time limit
// and counted as a failed attempt; the player meanwhile had the held
// playlist.
TEST_F(SessionLogic, TricklingWindowIsEndedByItsTimeLimit) {
  core.transfers.upstreamLimits.window = std::chrono::milliseconds(1500);
  serveWindows();
  ask(query);
  testsupport::UpstreamReply trickle = testsupport::UpstreamReply::text(200, windowText(1300));
  trickle.stallAfter = 20;
  upstream.on("/archive/1300-300.m3u8", trickle);
  approachUpdate(query);
  const Answer answer = ask(query);
  EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status");
  EXPECT_EQ(answer.segments, 28u);
  ASSERT_TRUE(runTransfers(core));
  EXPECT_NE(log.text().find("Upstream request failed after its status: error #28"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(core.session.progress.failedAttempts(), 1);
  EXPECT_EQ(core.session.playlist.items.size(), 30u);
}

}  // namespace
