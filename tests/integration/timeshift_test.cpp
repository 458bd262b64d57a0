// The timeshift mode through the built binary and real HTTP on loopback.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "ReplyChecker.h"
#include "TempDir.h"
#include "TransparentSupport.h"
#include "net/QueryVar.h"
#include "timeshift/UriReference.h"

namespace {

using testsupport::maskDate;
using testsupport::parseReply;
using testsupport::UpstreamReply;

const char* const kWindow =
    "#EXTM3U\n#EXT-X-TARGETDURATION:10\n"
    "#EXTINF:10,\nhttp://cdn.test/s0.ts\n#EXTINF:10,\nhttp://cdn.test/s1.ts\n"
    "#EXTINF:10,\nhttp://cdn.test/s2.ts\n#EXTINF:10,\nhttp://cdn.test/s3.ts\n"
    "#EXTINF:10,\nhttp://cdn.test/s4.ts\n#EXTINF:10,\nhttp://cdn.test/s5.ts\n";

class Timeshift : public ::testing::Test, public transparent::ProxyFixture {
 protected:
  explicit Timeshift(const std::vector<std::string>& prefix = {}) : ProxyFixture(prefix) {
    upstream.observe([this](const testsupport::ReceivedRequest&, const UpstreamReply& reply) {
      replies.window(reply.body);
    });
  }
  void TearDown() override {
    stopCleanly();
    upstream.observe(nullptr);
  }

  // Each reply is checked against the rules of every reply; a session is
  // named by its query.
  testsupport::Reply ask(const std::string& query, const std::string& headers = "") {
    testsupport::Reply reply = parseReply(get("/tv/timeshift.m3u8?" + query, headers));
    replies.reply(reply.body, query);
    return reply;
  }

  testsupport::ReplyChecker replies;
};

// A player such as ffmpeg asks with "Range: bytes=0-"; it gets the whole
// playlist with the upstream's head, not a part of the upstream's file.
TEST_F(Timeshift, AnswersWithTheMergedPlaylist) {
  upstream.on("/tv/100-60.m3u8",
              UpstreamReply::text(200, kWindow, "application/vnd.apple.mpegurl"));
  const std::string query = "start_time=100&step_time=60&minimum_time=12&token=a%2Bb";
  for (const char* when : {"after the download", "from the held segments"}) {
    testsupport::Reply reply = ask(query, "Range: bytes=0-\r\n");
    EXPECT_EQ(maskDate(reply.head),
              "HTTP/1.1 200 Status\r\nContent-Type:application/vnd.apple.mpegurl\r\n"
              "Date:<date>\r\nConnection:close\r\nContent-Security-Policy:sandbox\r\n"
              "Content-Length: " +
                  std::to_string(reply.body.size()) + "\r\n")
        << when;
    EXPECT_EQ(reply.body,
              "#EXTM3U\r\n#EXT-X-ALLOW-CACHE:YES\r\n#EXT-X-PLAYLIST-TYPE:EVENT\r\n"
              "#EXT-X-TARGETDURATION:10\r\n#EXT-X-VERSION:3\r\n#EXT-X-MEDIA-SEQUENCE:0\r\n"
              "#EXT-X-DISCONTINUITY\r\n#EXTINF:10,\r\n/http://cdn.test/s0.ts\r\n#EXTINF:10,\r\n/http://cdn.test/s1.ts\r\n")
        << when;
  }
  ASSERT_EQ(upstream.requestCount(), 1u);
  EXPECT_EQ(upstream.requests()[0].target, "/tv/100-60.m3u8?token=a%2Bb");
  EXPECT_EQ(count("Using cached playlist items"), 1u);
}

// An archive behind a signed token of a few hundred bytes gets it with the
// window and with every segment; a token too long to pass on is named in
// the log and the requests go on without it.
TEST_F(Timeshift, SignedTokensReachTheArchive) {
  upstream.on("/tv/100-60.m3u8", UpstreamReply::text(200, kWindow));
  upstream.on("/tv/s0.ts", UpstreamReply::text(200, "ts", "video/mp2t"));
  std::string signedToken;
  while (signedToken.size() < 600) signedToken += "eyJhbGciOiJIUzI1NiJ9.e30+/=_-";
  const std::string tooLong(5000, 'k');
  const struct {
    const std::string& token;
    std::string upstreamQuery;
  } cases[] = {{signedToken, "?token=" + net::percentEncode(signedToken)}, {tooLong, ""}};
  for (const auto& c : cases) {
    const std::string token = "token=" + net::percentEncode(c.token);
    const std::size_t asked = upstream.requestCount();
    ask("start_time=100&step_time=60&minimum_time=12&" + token);
    parseReply(get("/tv/s0.ts?" + token));
    ASSERT_EQ(upstream.requestCount(), asked + 2) << c.token.size();
    EXPECT_EQ(upstream.requests()[asked].target, "/tv/100-60.m3u8" + c.upstreamQuery);
    EXPECT_EQ(upstream.requests()[asked + 1].target, "/tv/s0.ts" + c.upstreamQuery);
  }
  // One line for the playlist request and one for the segment request.
  EXPECT_EQ(count("Token not passed upstream: longer than 4096 bytes\n"), 2u);
  EXPECT_EQ(count("Token not passed upstream"), 2u);
}

// The player resolves each listed URI against the playlist's URL on the
// proxy: every segment must then be fetched through the proxy, whatever form
// the window wrote its URI in.
TEST_F(Timeshift, EverySegmentUriLeadsThroughTheProxy) {
  const std::string host = "127.0.0.1:" + std::to_string(upstream.port());
  upstream.on("/tv/100-60.m3u8",
              UpstreamReply::text(200, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n"
                                       "#EXTINF:10,\n/seg/a.ts\n#EXTINF:10,\n//" + host +
                                           "/seg/b.ts\n#EXTINF:10,\nHTTP://" + host +
                                           "/seg/c.ts\n#EXTINF:10,\nseg/d.ts\n"));
  for (const std::string path : {"/seg/a.ts", "/seg/b.ts", "/seg/c.ts", "/tv/seg/d.ts"}) {
    upstream.on(path, UpstreamReply::text(200, "segment " + path, "video/mp2t"));
  }
  const std::string proxyOrigin = "http://127.0.0.1:" + std::to_string(proxy.port);
  const std::string playlistUrl = proxyOrigin + target("/tv/timeshift.m3u8");
  std::istringstream body(ask("start_time=100&step_time=60&minimum_time=40").body);
  std::vector<std::string> fetched;
  for (std::string line; std::getline(body, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::string url = resolveUriReference(playlistUrl, line);
    ASSERT_EQ(url.rfind(proxyOrigin + "/", 0), 0u) << line << " leads around the proxy";
    testsupport::Reply segment = parseReply(testsupport::get(proxy.port, url.substr(proxyOrigin.size())));
    EXPECT_EQ(segment.statusLine, "HTTP/1.1 200 Status") << line;
    fetched.push_back(segment.body);
  }
  EXPECT_EQ(fetched, (std::vector<std::string>{"segment /seg/a.ts", "segment /seg/b.ts",
                                               "segment /seg/c.ts", "segment /tv/seg/d.ts"}));
}

// A chunked reply with a trailer, framed by hand.
UpstreamReply withTrailer(const std::string& contentType, const std::string& body) {
  UpstreamReply reply;
  reply.head = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
               "\r\nTransfer-Encoding: chunked\r\nTrailer: X-Checksum\r\n";
  std::ostringstream framed;
  if (!body.empty()) framed << std::hex << body.size() << "\r\n" << body << "\r\n";
  framed << "0\r\nX-Checksum: abc\r\n\r\n";
  reply.body = framed.str();
  reply.close = true;
  return reply;
}

// The trailer of a chunked body is not a new head: the timeshift reply and an
// empty pass-through keep the head of their response.
TEST_F(Timeshift, TrailersNeverBecomeTheHead) {
  upstream.on("/tv/100-60.m3u8", withTrailer("application/vnd.apple.mpegurl", kWindow));
  upstream.on("/empty.ts", withTrailer("video/mp2t", ""));
  for (const testsupport::Reply& reply :
       {ask("start_time=100&step_time=60&minimum_time=12"), parseReply(get("/empty.ts"))}) {
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK") << reply.head;
    EXPECT_EQ(reply.head.find("abc"), std::string::npos) << reply.head;
  }
}

struct FailureCase {
  const char* name;
  const char* query;
  const char* window;  // nullptr: the upstream is not asked
  int upstreamStatus;
  const char* upstreamBody;
  const char* statusLine;
  const char* logLine;
};

TEST_F(Timeshift, FailuresAreAnsweredWithAStatusOnly) {
  const FailureCase cases[] = {
      {"upstream 404", "start_time=1000", "/tv/1000-300.m3u8", 404, "", "HTTP/1.1 404 Not Found",
       "Upstream request finished with HTTP code 404 (Not Found)"},
      {"broken playlist", "start_time=2000", "/tv/2000-300.m3u8", 200, "<html>",
       "HTTP/1.1 502 Bad Gateway",
       "Error processing playlist: Unsupported playlist format: first line is <html> "
       "(#EXTM3U is missing)"},
      {"no start_time", "minimum_time=10", nullptr, 0, "", "HTTP/1.1 400 Bad Request",
       "Missing start_time"},
  };
  for (const FailureCase& c : cases) {
    if (c.window) upstream.on(c.window, UpstreamReply::text(c.upstreamStatus, c.upstreamBody));
    const std::size_t asked = upstream.requestCount();
    testsupport::Reply reply = ask(c.query);
    EXPECT_EQ(reply.statusLine, c.statusLine) << c.name;
    EXPECT_EQ(reply.headers.find("content-length")->second, "0") << c.name;
    EXPECT_EQ(reply.body, "") << c.name;
    EXPECT_EQ(count(std::string(c.logLine) + "\n"), 1u) << c.name;
    EXPECT_EQ(upstream.requestCount(), asked + (c.window ? 1 : 0)) << c.name;
  }
}

// Ten playlist requests in a row without a segment request look like a
// paused player; a segment request ends that.
TEST_F(Timeshift, SegmentRequestsKeepTheSessionClockRunning) {
  upstream.on("/tv/100-300.m3u8", UpstreamReply::text(200, kWindow));
  upstream.on("/tv/s0.ts", UpstreamReply::text(200, "ts", "video/mp2t"));
  for (int request = 1; request <= 10; ++request) ask("start_time=100");
  EXPECT_EQ(count("*** Playback seems is paused\n"), 1u);
  EXPECT_EQ(parseReply(get("/tv/s0.ts")).body, "ts");
  ask("start_time=100");
  EXPECT_EQ(count("*** Playback seems is paused\n"), 1u);
  // Requests 2 to 9 and the one after the segment moved the clock.
  EXPECT_EQ(count(" -> "), 9u);
}

// The wall clock of the proxy alone, set through libfaketime as an offset
// from the real time; its monotonic clock runs on untouched.
class WallClockOffset {
 protected:
  WallClockOffset() { set("+0"); }
  void set(const std::string& offset) const { dir.write("offset", offset + "\n"); }
  std::vector<std::string> prefix() const {
    return {"env", "LD_PRELOAD=" + testsupport::fakeTimeLibrary(),
            "FAKETIME_TIMESTAMP_FILE=" + dir.path("offset"), "FAKETIME_NO_CACHE=1",
            "FAKETIME_DONT_FAKE_MONOTONIC=1",
            // With a sanitizer, the preloaded library comes before its runtime.
            "ASAN_OPTIONS=verify_asan_link_order=0"};
  }

 private:
  testsupport::TempDir dir;
};

class TimeshiftWallClock : protected WallClockOffset, public Timeshift {
 protected:
  TimeshiftWallClock() : Timeshift(prefix()) {}
  void SetUp() override {
    if (testsupport::fakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed";
  }
};

// The reply's Date as seconds since the epoch: the wall clock of the proxy.
std::time_t replyDate(const testsupport::Reply& reply) {
  std::tm local{};
  const auto date = reply.headers.find("date");
  if (date == reply.headers.end() ||
      !strptime(date->second.c_str(), "%a, %d %b %Y %T", &local)) {
    return 0;
  }
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// A device sets its clock after boot, and the clock may step back: neither
// moves the played position or ends the session, which go by the real time
// between requests.
TEST_F(TimeshiftWallClock, SettingTheClockMovesNeitherThePlayedPositionNorTheTimeout) {
  upstream.on("/tv/100-300.m3u8", UpstreamReply::text(200, kWindow));
  upstream.on("/tv/s0.ts", UpstreamReply::text(200, "ts", "video/mp2t"));
  const std::string query = "start_time=100&minimum_time=12";
  ask(query);
  // An hour back, then two hours on: a step past the session's time limit.
  for (const long offset : {-3600L, 3600L}) {
    set((offset < 0 ? "" : "+") + std::to_string(offset));
    EXPECT_EQ(parseReply(get("/tv/s0.ts")).body, "ts");
    const testsupport::Reply reply = ask(query);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 Status");
    // The step reached the proxy's wall clock.
    EXPECT_NEAR(static_cast<double>(replyDate(reply)),
                static_cast<double>(std::time(nullptr) + offset), 60.0);
  }
  EXPECT_EQ(count("Starting new timeshift session\n"), 1u);
  EXPECT_EQ(count("Session timed out"), 0u);
  std::istringstream log(proxy.process.log());
  int moves = 0;
  for (std::string line; std::getline(log, line);) {
    float before = 0, after = 0;
    if (std::sscanf(line.c_str(), "Playlist duration: %f -> %f", &before, &after) != 2) continue;
    ++moves;
    EXPECT_GE(after, before) << line;
    EXPECT_LE(after - before, 30.0f) << line;
  }
  EXPECT_EQ(moves, 2);
}

}  // namespace
