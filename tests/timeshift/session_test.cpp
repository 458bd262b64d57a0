// The timeshift session through routing, real transfers and completion, with
// a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "TimeshiftHarness.h"

namespace {

using Lines = std::vector<std::string>;

// Follows one timeshift session as its player polls for playlists and fetches segments. The tests
// move the clock by hand, send requests through the harness and compare the log lines, the reply
// and the session's state. Much of the arithmetic rests on the played time: it starts at 32
// seconds, grows with the clock, decides how many segments a reply lists and, when it nears the
// end of what is held, triggers the next window. The cases cover normal progress, pauses,
// time-outs, failed windows, replaced sessions and trimming. A last test checks the lookup of the
// fetched segment without the harness.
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
  // A reply lists segments up to and including the one that contains the played position: 32
  // seconds at 10 each make three whole segments and a fourth.
  EXPECT_EQ(answer.segments, 4u);

  std::vector<int> downloadTimes;
  unsigned previous = answer.segments;
  for (int elapsed = 10; elapsed <= 840; elapsed += 10) {
    now = start + elapsed;
    // Keeps the clock running: over eighty playlist requests follow, far more than the nine that
    // count as playback without a segment.
    passThrough();
    answer = ask(query);
    ASSERT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status") << elapsed;
    const int played = 32 + elapsed;
    // A cached answer writes exactly four lines, so a longer log means that a window was
    // requested.
    const bool downloaded = answer.log.size() > 4;
    if (downloaded) {
      downloadTimes.push_back(elapsed);
    } else {
      // Ten more seconds reveal exactly one more segment.
      EXPECT_EQ(answer.log, cachedLog(played - 10, played, previous + 1)) << elapsed;
      EXPECT_EQ(answer.segments, previous + 1) << elapsed;
    }
    previous = answer.segments;

    // Played time is 262 of 300 held seconds, which is not yet close enough to the end for a
    // download.
    if (elapsed == 230) {
      EXPECT_EQ(answer.segments, 27u);
    }
    if (elapsed == 240) {
      // At 272 of 300 seconds the next window is fetched, ahead of the player running out. It
      // begins at 1000 + 300 and doubles what is held to 60 segments.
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
  // The downloads lie 300 seconds apart, the length of a window, at played times 272, 572 and 872.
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
  // Thirty segments of 10 seconds were cut, so the media sequence is 30 and seg30.ts comes first.
  // The discontinuity line stays ahead of the first segment.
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

// However often, unlike a window whose download fails.
TEST_F(SessionLogic, EmptyWindowIsAskedForAgain) {
  upstream.on("/archive/1000-300.m3u8",
              testsupport::UpstreamReply::text(200, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n"));
  Answer answer = ask(query);
  EXPECT_EQ(answer.segments, 0u);
  EXPECT_EQ(answer.log.back(), "Sending playlist to client, segment count = 0");
  // One round more than the limit for failed windows, so a skip after three attempts would show up
  // as a request for another URL.
  for (int request = 1; request <= TimeshiftSession::kWindowAttempts + 1; ++request) {
    now += 10;
    answer = ask(query);
    // The clock goes on although nothing is held: 32 -> 42 in the first round, 42 -> 52 in the
    // second.
    EXPECT_EQ(Lines(answer.log.begin(), answer.log.begin() + 4),
              (Lines{"Using rewrite proxy",
                     "Playlist duration: " + std::to_string(22 + 10 * request) + " -> " +
                         std::to_string(32 + 10 * request),
                     "Updating playlist", "Requesting new playlist from " + windowUrl(1000)}));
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

// A window whose download fails is asked for again by the next requests
// that need a download; after three failed attempts the session moves past it.
TEST_F(SessionLogic, FailedWindowIsAskedForThreeTimesThenSkipped) {
  serveWindows();
  // An error status from the upstream is passed on to the player. A broken connection or an
  // unreadable body has no such status to pass on and becomes 502.
  const WindowFailure failures[] = {
      {"upstream error status", testsupport::UpstreamReply::text(503, ""),
       "HTTP/1.1 503 Service Unavailable"},
      {"connection reset", connectionReset(), "HTTP/1.1 502 Bad Gateway"},
      {"unreadable playlist", testsupport::UpstreamReply::text(200, "<html>\n"),
       "HTTP/1.1 502 Bad Gateway"},
  };
  // Each case gets its own start_time, 10000 apart. That begins a new session with no failures
  // counted and keeps its window names apart from those of the other cases.
  int start = 1000;
  for (const WindowFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    const std::string sessionQuery = "start_time=" + std::to_string(start);
    ask(sessionQuery);
    // A reply set for one path takes precedence over the general archive handler, so just the
    // second window of this session fails.
    upstream.on("/archive/" + std::to_string(start + 300) + "-300.m3u8", failure.reply);
    Answer answer = askUntilUpdate(sessionQuery);
    for (int attempt = 1; attempt <= TimeshiftSession::kWindowAttempts; ++attempt) {
      // The first attempt was already made by askUntilUpdate; only the later ones need a request
      // of their own.
      if (attempt > 1) {
        now += 10;
        answer = ask(sessionQuery);
      }
      EXPECT_EQ(answer.log.at(3), "Requesting new playlist from " + windowUrl(start + 300))
          << attempt;
      EXPECT_EQ(answer.reply.statusLine, failure.statusLine) << attempt;
      EXPECT_EQ(answer.reply.body, "") << attempt;
    }
    // The literal 3 pins the value of the limit, which the loop above takes from the constant.
    EXPECT_EQ(answer.log.back(), "Skipping window " + windowUrl(start + 300) +
                                     " after 3 failed attempts");

    now += 10;
    answer = ask(sessionQuery);
    // With the window at start + 300 given up, the next one requested begins at start + 600, and
    // the player gets a normal reply again.
    EXPECT_EQ(answer.log.at(3), "Requesting new playlist from " + windowUrl(start + 600));
    EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status");
    start += 10000;
  }
}

// One transient failure loses no part of the archive.
TEST_F(SessionLogic, WindowThatFailsOnceIsMergedOnTheNextAttempt) {
  serveWindows();
  ask(query);
  upstream.on("/archive/1300-300.m3u8", testsupport::UpstreamReply::text(404, ""));
  Answer answer = askUntilUpdate();
  EXPECT_EQ(answer.log.at(3), "Requesting new playlist from " + windowUrl(1300));
  // A first failure is not followed by a line about skipping; the download result is the last
  // thing logged.
  EXPECT_EQ(answer.log.back(), "Upstream request finished with HTTP code 404 (Not Found)");
  EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(answer.reply.body, "");

  // Replaces the 404 for this path, so the second attempt finds the window.
  upstream.on("/archive/1300-300.m3u8", testsupport::UpstreamReply::text(200, windowText(1300)));
  now += 10;
  answer = ask(query);
  EXPECT_EQ(answer.log.at(3), "Requesting new playlist from " + windowUrl(1300));
  EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status");
  // Both windows are held without a gap: segments 0 to 29 from the first and 30 to 59 from the one
  // that failed once.
  ASSERT_EQ(core.session.playlist.items.size(), 60u);
  EXPECT_EQ(core.session.playlist.items.back().uri, "/http://cdn.test/seg59.ts");

  // After the late success the session goes on to the next window in order.
  EXPECT_EQ(askUntilUpdate().log.at(3), "Requesting new playlist from " + windowUrl(1600));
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

struct ReplacedCase {
  const char* name;
  int firstDelayMs;   // the window of the replaced session
  int secondDelayMs;  // the window of the session that replaced it
};

// Player A asks for channel a; before its window arrives, player B (or A
// after a channel switch) asks for channel b and replaces the session.
TEST_F(SessionLogic, DownloadOfAReplacedSessionIsNotProcessed) {
  // The delays make each order of arrival happen in turn, since the outcome for both players must
  // not depend on it.
  const ReplacedCase cases[] = {{"replaced session's window arrives last", 1000, 0},
                                {"replaced session's window arrives first", 0, 1000}};
  int index = 0;
  for (const ReplacedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // New paths for each case keep the replies of one from being served to the other, and make its
    // first request replace the session left by the case before.
    const std::string a = "/a" + std::to_string(index), b = "/b" + std::to_string(index);
    ++index;
    testsupport::UpstreamReply windowA = testsupport::UpstreamReply::text(
        200, windowText(1000, 30, "10", "http://a.test/"));
    windowA.delay = std::chrono::milliseconds(c.firstDelayMs);
    testsupport::UpstreamReply windowB = testsupport::UpstreamReply::text(
        200, windowText(1000, 30, "10", "http://b.test/"));
    windowB.delay = std::chrono::milliseconds(c.secondDelayMs);
    upstream.on(a + "/1000-300.m3u8", windowA);
    upstream.on(b + "/1000-300.m3u8", windowB);

    const std::size_t logStart = log.text().size();
    // Both requests are routed before any transfer runs, so the session is replaced while the
    // first download is still pending. The reference to the first client stays valid because the
    // harness keeps clients in a list.
    net::Connection& playerA = startAsk(query, a + "/timeshift.m3u8");
    net::Connection& playerB = startAsk(query, b + "/timeshift.m3u8");
    ASSERT_TRUE(runTransfers(core));

    const Answer answerA = answerOf(playerA);
    // The player whose session is gone still gets an answer, a 503 with no body, and its
    // connection is marked to close.
    EXPECT_EQ(answerA.reply.statusLine, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(answerA.reply.body, "");
    EXPECT_TRUE(playerA.flags & net::Connection::kSendAndClose);
    const Answer answerB = answerOf(playerB);
    EXPECT_EQ(answerB.reply.statusLine, "HTTP/1.1 200 Status");
    EXPECT_EQ(answerB.segments, 4u);
    EXPECT_EQ(answerB.reply.body.find("a.test"), std::string::npos) << answerB.reply.body;
    // Only the second channel's 30 segments are held. Both windows use the same segment names, so
    // the host in the URI shows which one was merged.
    EXPECT_EQ(core.session.playlist.items.size(), 30u);
    EXPECT_EQ(core.session.playlist.items.front().uri, "/http://b.test/seg0.ts");

    // The completions came in the order the case names.
    const std::string logText = log.text().substr(logStart);
    const std::size_t dropped =
        logText.find("Playlist not processed: its timeshift session was replaced\n");
    const std::size_t processed = logText.find("Processing downloaded playlist\n");
    ASSERT_NE(dropped, std::string::npos) << logText;
    ASSERT_NE(processed, std::string::npos) << logText;
    // The line about the dropped window comes second exactly when the first player's window was
    // the slower one. This proves that the delays produced the intended order.
    EXPECT_EQ(dropped > processed, c.firstDelayMs > c.secondDelayMs) << logText;
  }
}

// The player lags behind the end of the playlist: trimming never removes
// the held segment it fetched last through the proxy, nor any after it.
TEST_F(SessionLogic, TrimmingKeepsTheSegmentThePlayerFetchedLast) {
  // Segment URIs point at the fake upstream, so they can really be fetched through the proxy and
  // matched with held ones.
  const std::string segmentBase = upstream.url("/archive/");
  serveWindows(30, "10", segmentBase);
  const std::string lagging = "start_time=1000&keep_time=300";
  ask(lagging);
  const Playlist& playlist = core.session.playlist;
  // Marks the very first segment as the last one fetched, which leaves nothing in front of it to
  // trim.
  EXPECT_EQ(fetchHeld("/" + segmentBase + "seg0.ts").reply.statusLine, "HTTP/1.1 200 Status");

  Answer answer = askUntilUpdate(lagging);
  // These are the three lines before the final one about sending. The trim to 300 seconds is
  // announced, but all 60 segments stay and the played time does not change.
  EXPECT_EQ(Lines(answer.log.end() - 4, answer.log.end() - 1),
            (Lines{"Playlist total duration = 600, truncating to 300",
                   "Playlist duration: 272 -> 272",
                   "Done processing playlist, total segments = 60, total duration = 600"}));
  EXPECT_EQ(playlist.mediaSequence, 0u);

  fetchHeld("/" + segmentBase + "seg25.ts");
  answer = askUntilUpdate(lagging);
  // Now the 25 segments before seg25.ts may go: 900 - 250 = 650 seconds remain, still over the 300
  // asked for, and played time falls from 572 to 322.
  EXPECT_EQ(Lines(answer.log.end() - 4, answer.log.end() - 1),
            (Lines{"Playlist total duration = 900, truncating to 300",
                   "Playlist duration: 572 -> 322",
                   "Done processing playlist, total segments = 65, total duration = 650"}));
  EXPECT_EQ(playlist.mediaSequence, 25u);
  EXPECT_EQ(playlist.items.front().uri, "/" + segmentBase + "seg25.ts");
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

// Parts of one file (byte ranges) share their URI: a fetch of that URI still
// marks the first of them as the one the player reached.
TEST(SessionFetchedSegment, ByteRangePartsAreFoundByTheirUri) {
  TimeshiftSession session;
  for (std::uint64_t part = 0; part < 3; ++part) {
    PlaylistItem item;
    item.duration = 2.0f;
    item.uri = "/http://cdn.test/" + std::string(part == 0 ? "a.ts" : "all.ts");
    // Part 0 is a whole file of its own; parts 1 and 2 are 1000 bytes each of all.ts, at offsets 0
    // and 1000.
    if (part > 0) item.byteRange = ByteRange{1000, (part - 1) * 1000};
    session.playlist.addItem(item);
  }
  // An index equal to the number of items means that no held segment has been fetched yet.
  EXPECT_EQ(session.lastFetchedIndex(), 3u);
  session.segmentFetched("/http://cdn.test/all.ts");
  // Both parts at 1 and 2 match, and the earlier one is taken, so a trim based on this index
  // cannot remove a part the player may still need.
  EXPECT_EQ(session.lastFetchedIndex(), 1u);
  session.segmentFetched("/http://cdn.test/other.ts");  // not held: no change
  EXPECT_EQ(session.lastFetchedIndex(), 1u);
  session.segmentFetched("/http://cdn.test/a.ts");
  // The index follows the latest fetch, even backwards to an earlier segment.
  EXPECT_EQ(session.lastFetchedIndex(), 0u);
}
