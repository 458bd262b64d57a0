// How the front answers HTTP's own rules through the built binary: HEAD,
// the Host lines, more header lines than are kept, Expect: 100-continue.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "TransparentSupport.h"

namespace {

using testsupport::parseReply;
using testsupport::UpstreamReply;

const char* const kWindow =
    "#EXTM3U\n#EXT-X-TARGETDURATION:10\n"
    "#EXTINF:10,\nhttp://cdn.test/s0.ts\n#EXTINF:10,\nhttp://cdn.test/s1.ts\n"
    "#EXTINF:10,\nhttp://cdn.test/s2.ts\n#EXTINF:10,\nhttp://cdn.test/s3.ts\n";

class FrontConformance : public ::testing::Test, public transparent::ProxyFixture {
 protected:
  void TearDown() override { stopCleanly(); }

  std::string send(const std::string& request) const {
    return testsupport::rawRequest(proxy.port, request);
  }
};

// HEAD gets the head a GET gets, the upstream's length included, and no
// body: from the upstream (asked with HEAD) and from a timeshift session.
TEST_F(FrontConformance, HeadIsAnsweredWithTheHeadAlone) {
  upstream.on("/seg.ts", UpstreamReply::text(200, std::string(1000, 's'), "video/MP2T"));
  upstream.on("/tv/100-300.m3u8",
              UpstreamReply::text(200, kWindow, "application/vnd.apple.mpegurl"));
  const std::string segment = send("HEAD " + target("/seg.ts") +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  testsupport::Reply reply = parseReply(segment);
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 Status");
  EXPECT_EQ(reply.headers.find("content-length")->second, "1000");
  EXPECT_EQ(reply.body, "");
  ASSERT_EQ(upstream.requestCount(), 1u);
  EXPECT_EQ(upstream.requests()[0].method, "HEAD");

  const std::string playlistTarget =
      target("/tv/timeshift.m3u8") + "?start_time=100&minimum_time=12";
  const testsupport::Reply get = parseReply(
      send("GET " + playlistTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  ASSERT_EQ(get.statusLine, "HTTP/1.1 200 Status");
  ASSERT_FALSE(get.body.empty());
  const testsupport::Reply head = parseReply(
      send("HEAD " + playlistTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(head.statusLine, "HTTP/1.1 200 Status");
  EXPECT_EQ(head.headers.find("content-length")->second,
            get.headers.find("content-length")->second);
  EXPECT_EQ(head.body, "");
}

// RFC 9112 3.2: an HTTP/1.1 request names its host once. A Host line is
// checked wherever it stands, and a request with more lines than are kept is
// refused rather than passed on with some missing.
TEST_F(FrontConformance, HostLinesAndHeaderCount) {
  upstream.on("/seg.ts", UpstreamReply::text(200, "ts", "video/MP2T"));
  std::string filler;
  for (int i = 0; i < 36; ++i) filler += "X-Fill-" + std::to_string(i) + ": f\r\n";
  filler += "Connection: close\r\n";
  struct Case {
    const char* what;
    std::string request;
    std::string statusLine;
    std::string logLine;
  };
  const std::string line = "GET " + target("/seg.ts");
  const std::vector<Case> cases{
      {"HTTP/1.1 without Host", line + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Bad client request: 400 (no Host header)\n"},
      {"two Host lines", line + " HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "Bad client request: 400 (more than one Host header)\n"},
      {"HTTP/1.0 without Host", line + " HTTP/1.0\r\n\r\n", "HTTP/1.1 200 Status",
       "Upstream request finished with HTTP code 200 (OK)\n"},
      {"Host as the 39th line",
       line + " HTTP/1.1\r\n" + filler + "X-Last: l\r\nHost: a.test\r\n\r\n",
       "HTTP/1.1 403 Forbidden", "Host not allowed: a.test\n"},
      {"Host as the 40th line",
       line + " HTTP/1.1\r\n" + filler + "X-Last: l\r\nX-More: m\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 431 ", "Bad client request: 431 (too many header lines)\n"},
  };
  for (const Case& c : cases) {
    const std::size_t before = count(c.logLine);
    EXPECT_EQ(parseReply(send(c.request)).statusLine, c.statusLine) << c.what;
    EXPECT_EQ(count(c.logLine), before + 1) << c.what << "\n" << proxy.process.log();
  }
  EXPECT_EQ(upstream.requestCount(), 1u);  // only the HTTP/1.0 request
}

// A client that asks to be told before it sends its body is told at once.
TEST_F(FrontConformance, ExpectContinueIsAnswered) {
  upstream.on("/up", UpstreamReply::text(200, "ok"));
  transparent::ClientConnection client(
      proxy.port, "POST " + target("/up") +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                      "Content-Length: 5\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(client.connected);
  const std::string told = "HTTP/1.1 100 Continue\r\n\r\n";
  EXPECT_EQ(client.read(told.size()), told);
  ASSERT_TRUE(client.send("hello"));
  const testsupport::Reply reply = parseReply(client.read(std::string::npos));
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 Status");
  EXPECT_EQ(reply.body, "ok");
}

}  // namespace
