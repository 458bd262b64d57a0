// Several players at once: a session each, by session key and client
// address, through routing, real transfers and completion, with a clock the
// test moves.
#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "TimeshiftHarness.h"
#include "timeshift/SessionTable.h"

namespace {

using Lines = std::vector<std::string>;

// One viewer: its device's address and the timeshift URL and query it asks for.
struct Viewer {
  std::string address;
  std::string channel;  // "/<channel>/timeshift.m3u8" on the archive
  std::string query;
  int played = -1;       // the last segment position its replies listed
  std::size_t replies = 0;
};

class SessionTableTest : public TimeshiftHarness {
 protected:
  // Every channel "/<name>/<start>-<step>.m3u8" of the archive holds 30
  // segments of 10 seconds, "/<name>/seg<position>.ts".
  SessionTableTest() {
    upstream.otherwise([this](const testsupport::ReceivedRequest& request) {
      char name[32] = "";
      int start = 0, step = 0;
      if (std::sscanf(request.path.c_str(), "/%31[^/]/%d-%d.m3u8", name, &start, &step) == 3) {
        return testsupport::UpstreamReply::text(
            200, windowText(start, 30, "10", upstream.url("/" + std::string(name) + "/")));
      }
      return testsupport::UpstreamReply::text(200, "ts", "video/mp2t");
    });
  }

  std::string segmentPrefix(const Viewer& viewer) const {
    return "/" + upstream.url(viewer.channel + "/seg");
  }

  Answer askAs(const Viewer& viewer) {
    clientAddress = viewer.address;
    return ask(viewer.query, viewer.channel + "/timeshift.m3u8");
  }

  // The viewer fetches the segment at position of its channel through the proxy.
  void fetchAs(const Viewer& viewer, int position) {
    clientAddress = viewer.address;
    fetchHeld(segmentPrefix(viewer) + std::to_string(position) + ".ts");
  }

  // The viewer asks for its playlist: the reply lists the segments of its
  // own channel, each once and in order from the first held, and reaches at
  // least as far as its previous reply did. Then it fetches the last one.
  void playsOn(Viewer& viewer) {
    const Answer answer = askAs(viewer);
    ASSERT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status") << viewer.address;
    const std::string prefix = segmentPrefix(viewer);
    int expected = -1;
    for (std::string line : lines(answer.reply.body)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      ASSERT_EQ(line.rfind(prefix, 0), 0u) << viewer.address << ": " << line;
      const int position = std::stoi(line.substr(prefix.size()));
      if (expected >= 0) {
        ASSERT_EQ(position, expected) << viewer.address << ": hole or repeat";
      }
      expected = position + 1;
    }
    ASSERT_GE(expected - 1, viewer.played) << viewer.address << ": went back";
    viewer.played = expected - 1;
    ++viewer.replies;
    fetchAs(viewer, viewer.played);
  }

  // Every viewer asks every 10 seconds, for rounds rounds.
  void playTogether(std::vector<Viewer>& viewers, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      for (Viewer& viewer : viewers) {
        playsOn(viewer);
        if (HasFatalFailure()) return;
      }
      now += 10;
    }
  }

  // The session of the viewer, or null.
  const TimeshiftSession* findSession(const Viewer& viewer) const {
    RequestMessage message("/" + upstream.url(viewer.channel + "/timeshift.m3u8"), viewer.query);
    ProxyRequest request;
    request.fill(message.message);
    return core.sessions.find(request.key, viewer.address);
  }

  const TimeshiftSession& sessionOf(const Viewer& viewer) {
    const TimeshiftSession* session = findSession(viewer);
    EXPECT_NE(session, nullptr) << viewer.address << " " << viewer.channel;
    return session ? *session : core.session;
  }
};

// Each viewer plays its own stream from its own start for 8 minutes, across
// window downloads and trims, while the others play theirs: two and eight
// viewers on as many channels, and two viewers of one channel (the same URL
// and query) on two devices, the second starting two minutes later.
TEST_F(SessionTableTest, EveryViewerPlaysItsOwnStreamInOrder) {
  struct Case {
    const char* name;
    int viewers;
    bool sameChannel;
  } cases[] = {{"two channels", 2, false}, {"eight channels", 8, false}, {"one channel", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Viewer> viewers;
    for (int i = 0; i < c.viewers; ++i) {
      viewers.push_back({"127.0.0." + std::to_string(i + 1),
                         c.sameChannel ? "/ch" : "/ch" + std::to_string(i),
                         "keep_time=300&start_time=" +
                             std::to_string(c.sameChannel ? 1000 : 1000 + 600 * i)});
    }
    std::vector<Viewer> late;
    if (c.sameChannel) late.push_back(viewers.back()), viewers.pop_back();
    playTogether(viewers, 12);
    viewers.insert(viewers.end(), late.begin(), late.end());
    playTogether(viewers, 36);
    ASSERT_EQ(core.sessions.size(), viewers.size());
    for (const Viewer& viewer : viewers) {
      // Each reply showed 10 seconds more of its own stream than the last.
      const int start = c.sameChannel ? 0 : 60 * static_cast<int>(&viewer - &viewers[0]);
      EXPECT_EQ(viewer.played, start + 3 + static_cast<int>(viewer.replies) - 1) << viewer.address;
      EXPECT_EQ(sessionOf(viewer).progress.failedAttempts(), 0);
    }
    now += SessionTable::kSessionTimeout + 1;
    core.expireSessions();
    EXPECT_EQ(core.sessions.size(), 0u);
  }
}

// The table is full: a new session replaces the one whose last request is
// the oldest, not the one that started first.
TEST_F(SessionTableTest, ANewSessionBeyondTheLimitReplacesTheLeastRecentlyAsked) {
  std::vector<Viewer> viewers;
  for (std::size_t i = 0; i < SessionTable::kMaxSessions; ++i) {
    viewers.push_back({"127.0.0." + std::to_string(i + 1), "/ch" + std::to_string(i),
                       "start_time=1000"});
    askAs(viewers.back());
    ++now;
  }
  askAs(viewers[0]);  // the first is asked again: the second is now the oldest
  ++now;
  const Viewer ninth{"127.0.0.9", "/ch9", "start_time=1000"};
  const Answer answer = askAs(ninth);
  EXPECT_NE(std::find(answer.log.begin(), answer.log.end(),
                      "Timeshift session ended (replaced) for 127.0.0.2: " +
                          upstream.url("/ch1/timeshift.m3u8") + "?start_time=1000"),
            answer.log.end());
  EXPECT_EQ(core.sessions.size(), SessionTable::kMaxSessions);
  EXPECT_EQ(findSession(viewers[1]), nullptr);
  EXPECT_NE(findSession(viewers[0]), nullptr);
  EXPECT_NE(findSession(ninth), nullptr);
  const std::size_t asked = upstream.requestCount();
  // The replaced viewer asks again: a new session, from its start_time.
  ++now;
  const Answer again = askAs(viewers[1]);
  EXPECT_EQ(again.log.at(1), "Starting new timeshift session");
  EXPECT_EQ(upstream.requestCount(), asked + 1);
}

// A session ends 61 seconds after its last request without any request
// arriving, and what it held is freed; the others go on. With one player
// the lines are those of a session that timed out at its next request.
TEST_F(SessionTableTest, ASessionEndsSixtySecondsAfterItsLastRequest) {
  const Viewer first{"127.0.0.1", "/ch0", "start_time=1000&step_time=200000&keep_time=300000"};
  const Viewer second{"127.0.0.2", "/ch1", "start_time=1000"};
  upstream.on("/ch0/1000-200000.m3u8",
              testsupport::UpstreamReply::text(200, windowText(1000, 20000, "10")));
  // The harness's reply checker keeps the windows the archive served: a
  // first session of the same window has it hold them before the measure.
  ASSERT_EQ(askAs(first).segments, 4u);
  now += SessionTable::kSessionTimeout + 1;
  core.expireSessions();
  ASSERT_EQ(core.sessions.size(), 0u);
#if defined(__GLIBC__)
  const std::size_t allocatedBefore = mallinfo2().uordblks;
#endif
  ASSERT_EQ(askAs(first).segments, 4u);
  ASSERT_EQ(core.sessions.heldSegments(), 20000u);
#if defined(__GLIBC__)
  const std::size_t allocatedHeld = mallinfo2().uordblks;
#endif
  now += 30;
  askAs(second);

  now += 31;  // 61 seconds after the first's last request
  const std::size_t logStart = log.text().size();
  core.expireSessions();
  EXPECT_EQ(log.text().substr(logStart),
            "Session timed out\nTimeshift session ended (timed out) for 127.0.0.1: " +
                upstream.url("/ch0/timeshift.m3u8") + "?" + first.query + "\n");
  EXPECT_EQ(core.sessions.size(), 1u);
  EXPECT_EQ(core.sessions.heldSegments(), 30u);
#if defined(__GLIBC__)
  // Not under a sanitizer, whose allocator glibc does not see.
  if (allocatedHeld > allocatedBefore + (1u << 20)) {
    EXPECT_LT(mallinfo2().uordblks, allocatedBefore + (allocatedHeld - allocatedBefore) / 10);
  }
#endif

  // 60 seconds after its last request the second goes on; at 61 it ends.
  now += 29;
  core.expireSessions();
  EXPECT_EQ(core.sessions.size(), 1u);
  now += 1;
  core.expireSessions();
  EXPECT_EQ(core.sessions.size(), 0u);

  // A session alone from its start to its end has the lines of today.
  Answer answer = askAs(second);
  EXPECT_EQ(Lines(answer.log.begin(), answer.log.begin() + 4),
            (Lines{"Using rewrite proxy", "Starting new timeshift session", "Playlist duration: 32",
                   "Requesting new playlist from " + upstream.url("/ch1/1000-300.m3u8")}));
  now += 61;
  const std::size_t lastStart = log.text().size();
  core.expireSessions();
  EXPECT_EQ(log.text().substr(lastStart), "Session timed out\n");
}

// One viewer pauses (its player keeps reloading the playlist but fetches no
// segment) while another plays on, on the same channel from another device,
// and a third on the same device as the first fetches something that is no
// held segment: only the paused one's clock stops, and trimming behind each
// player follows only what that player fetched.
TEST_F(SessionTableTest, PauseAndTrimmingArePerSession) {
  Viewer paused{"127.0.0.1", "/ch", "start_time=1000&keep_time=300"};
  Viewer playing{"127.0.0.2", "/ch", "start_time=1000&keep_time=300"};
  askAs(paused);
  askAs(playing);
  fetchAs(paused, 2);  // both sessions hold it: the paused viewer's own takes it
  for (int request = 1; request <= 12; ++request) {
    now += 10;
    fetchAs(playing, request);
    EXPECT_EQ(askAs(playing).log.at(1), "Playlist duration: " + std::to_string(22 + 10 * request) +
                                            " -> " + std::to_string(32 + 10 * request));
    const Answer pausedAnswer = askAs(paused);
    EXPECT_EQ(pausedAnswer.log.at(1) == "*** Playback seems is paused", request >= 10) << request;
  }
  EXPECT_FLOAT_EQ(sessionOf(paused).playedDuration, 32 + 90);
  EXPECT_FLOAT_EQ(sessionOf(playing).playedDuration, 32 + 120);
  EXPECT_EQ(sessionOf(paused).lastFetchedIndex(), 2u);
  EXPECT_EQ(sessionOf(playing).lastFetchedIndex(), 12u);

  // Another file fetched from the paused viewer's device lets its clock run.
  clientAddress = paused.address;
  passThrough();
  now += 10;
  EXPECT_EQ(askAs(paused).log.at(1), "Playlist duration: 122 -> 132");
}

// However long their keep_time, the sessions hold at most 100,000 segments
// together: each its share, and those over their share are cut when
// another session starts.
TEST_F(SessionTableTest, HeldSegmentsAreBoundedAcrossSessions) {
  const std::string query = "start_time=1000&step_time=600000&keep_time=2147483647";
  for (const char* channel : {"a", "b", "c"}) {
    upstream.on("/" + std::string(channel) + "/1000-600000.m3u8",
                testsupport::UpstreamReply::text(200, windowText(1000, 60000, "10")));
  }
  const Viewer viewers[] = {{"127.0.0.1", "/a", query}, {"127.0.0.2", "/b", query},
                            {"127.0.0.3", "/c", query}};
  const std::size_t expected[][3] = {{60000, 0, 0}, {50000, 50000, 0}, {33333, 33333, 33333}};
  for (std::size_t started = 0; started < 3; ++started) {
    SCOPED_TRACE(started);
    const Answer answer = askAs(viewers[started]);
    EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status");
    EXPECT_LE(core.sessions.heldSegments(), SessionTable::kMaxHeldSegments);
    for (std::size_t i = 0; i <= started; ++i) {
      EXPECT_EQ(sessionOf(viewers[i]).playlist.items.size(), expected[started][i]) << i;
    }
    if (started == 1) {
      EXPECT_NE(std::find(answer.log.begin(), answer.log.end(),
                          "Playlist segment count = 60000, truncating to 50000"),
                answer.log.end());
    }
  }
}

}  // namespace
