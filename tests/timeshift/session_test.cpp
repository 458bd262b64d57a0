// The timeshift session through routing, real transfers and completion, with
// a clock the test moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TimeshiftHarness.h"

namespace {

using Lines = std::vector<std::string>;

class SessionLogic : public TimeshiftHarness {
 protected:
  const std::string query = "start_time=1000";

  // The log of a request answered from the held segments.
  static Lines cachedLog(int before, int after, unsigned segments) {
    return {"Using rewrite proxy",
            "Playlist duration: " + std::to_string(before) + " -> " + std::to_string(after),
            "Using cached playlist items",
            "Sending playlist to client, segment count = " + std::to_string(segments)};
  }

  // Requests every 60 seconds until one needs the next window (at most 10).
  Answer askUntilUpdate() {
    Answer answer;
    for (int request = 0; request < 10; ++request) {
      now += 60;
      answer = ask(query);
      if (answer.log.at(2) == "Updating playlist") break;
    }
    return answer;
  }
};

// Every 10 seconds a playlist request, with a segment request in between;
// each window holds 30 segments of 10 seconds.
TEST_F(SessionLogic, WalksThroughTheArchiveWindowByWindow) {
  serveWindows();
  const std::time_t start = now;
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
  EXPECT_EQ(ask(query).log, cachedLog(40, 41, 5));
}

TEST_F(SessionLogic, EndsAfterMoreThanSixtySecondsWithoutARequest) {
  serveWindows();
  ask(query);
  now += 60;
  EXPECT_EQ(ask(query).log, cachedLog(32, 92, 10));
  now += 61;
  Answer answer = ask(query);
  EXPECT_EQ(Lines(answer.log.begin(), answer.log.begin() + 5),
            (Lines{"Using rewrite proxy", "Session timed out", "Starting new timeshift session",
                   "Playlist duration: 32", "Requesting new playlist from " + windowUrl(1000)}));
  EXPECT_EQ(answer.segments, 4u);
}

TEST_F(SessionLogic, AlternatingPlayersRestartTheSessionEachTime) {
  serveWindows();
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
  EXPECT_EQ(upstream.requestCount(), 4u);
}

TEST_F(SessionLogic, EmptyWindowIsAskedForAgain) {
  upstream.on("/archive/1000-300.m3u8",
              testsupport::UpstreamReply::text(200, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n"));
  Answer answer = ask(query);
  EXPECT_EQ(answer.segments, 0u);
  EXPECT_EQ(answer.log.back(), "Sending playlist to client, segment count = 0");
  now += 10;
  answer = ask(query);
  EXPECT_EQ(Lines(answer.log.begin(), answer.log.begin() + 4),
            (Lines{"Using rewrite proxy", "Playlist duration: 32 -> 42", "Updating playlist",
                   "Requesting new playlist from " + windowUrl(1000)}));
}

// A failed download is not processed: the next download moves on one more
// step, since the last processed refresh had segments.
TEST_F(SessionLogic, UpstreamErrorIsPassedOnAndTheNextWindowFollows) {
  serveWindows();
  ask(query);
  upstream.on("/archive/1300-300.m3u8", testsupport::UpstreamReply::text(404, ""));
  Answer answer = askUntilUpdate();
  EXPECT_EQ(answer.log.at(3), "Requesting new playlist from " + windowUrl(1300));
  EXPECT_EQ(answer.log.back(), "Upstream request finished with HTTP code 404 (Not Found)");
  EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(answer.reply.body, "");

  now += 10;
  answer = ask(query);
  EXPECT_EQ(answer.log.at(3), "Requesting new playlist from " + windowUrl(1600));
  EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status");
}

TEST_F(SessionLogic, BrokenWindowEndsOnlyThatRequest) {
  serveWindows();
  ask(query);
  upstream.on("/archive/1300-300.m3u8", testsupport::UpstreamReply::text(200, "garbage\n"));
  Answer answer = askUntilUpdate();
  EXPECT_EQ(Lines(answer.log.end() - 3, answer.log.end()),
            (Lines{"Upstream request finished with HTTP code 200 (OK)",
                   "Processing downloaded playlist",
                   "Error processing playlist: Unsupported playlist format: first line is garbage "
                   "(#EXTM3U is missing)"}));
  EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 502 Bad Gateway");

  // The session goes on: the next request asks for the following window.
  now += 10;
  answer = ask(query);
  EXPECT_EQ(answer.log.at(3), "Requesting new playlist from " + windowUrl(1600));
  EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status");
  EXPECT_EQ(core.session.playlist.items.size(), 60u);
}

TEST_F(SessionLogic, RequestWithoutStartTimeIsRefusedAndLeavesTheSession) {
  serveWindows();
  ask(query);
  const std::size_t downloads = upstream.requestCount();

  now += 10;
  Answer refused = ask("minimum_time=40");
  EXPECT_EQ(refused.log, (Lines{"Using rewrite proxy", "Missing start_time"}));
  EXPECT_EQ(refused.reply.statusLine, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(refused.reply.body, "");
  EXPECT_EQ(upstream.requestCount(), downloads);

  EXPECT_EQ(ask(query).log, cachedLog(32, 42, 5));
}

}  // namespace
