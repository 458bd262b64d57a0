// Players keep their connections through the built binary: one connection
// serves every kind of reply, a reply without a length goes out chunked, a
// player waiting for a window keeps its connection, an idle one closes.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "TransparentSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::parseReply;
using testsupport::UpstreamReply;

const char* const kWindow =
    "#EXTM3U\n#EXT-X-TARGETDURATION:10\n"
    "#EXTINF:10,\nhttp://cdn.test/s0.ts\n#EXTINF:10,\nhttp://cdn.test/s1.ts\n"
    "#EXTINF:10,\nhttp://cdn.test/s2.ts\n#EXTINF:10,\nhttp://cdn.test/s3.ts\n";

// A client that reads each reply by its framing, as a player does, and
// keeps its connection for the next request.
class KeptClient : public testsupport::ClientSocket {
 public:
  using ClientSocket::ClientSocket;

  // The reply's head and its body, the chunks joined; an empty status line
  // when the server closed or the time ran out first.
  // headOnly: the reply to a HEAD request, which has no body whatever its
  // head says.
  testsupport::Reply ask(const std::string& request, bool headOnly = false) {
    if (!send(request)) return {};
    return nextReply(headOnly);
  }
  testsupport::Reply nextReply(bool headOnly = false) {
    if (!fill([&] { return buffer.find("\r\n\r\n") != std::string::npos; })) return {};
    const std::size_t headEnd = buffer.find("\r\n\r\n") + 4;
    testsupport::Reply reply = parseReply(buffer.substr(0, headEnd));
    buffer.erase(0, headEnd);
    auto length = reply.headers.find("content-length");
    if (headOnly) return reply;
    if (reply.headers.count("transfer-encoding")) {
      rawBody.clear();
      if (!readChunks(reply.body)) return {};
    } else if (length != reply.headers.end() && !reply.statusLine.empty()) {
      const std::size_t size = std::stoul(length->second);
      if (!fill([&] { return buffer.size() >= size; })) return {};
      reply.body = buffer.substr(0, size);
      buffer.erase(0, size);
    }
    return reply;
  }
  // Whether the server closes the connection within limit, with nothing more.
  bool closedWithin(std::chrono::milliseconds limit) {
    return !fill([] { return false; }, limit) && buffer.empty() && closedByServer;
  }

  std::string rawBody;  // the chunked framing as it came

 private:
  template <typename Done>
  bool fill(Done done, std::chrono::milliseconds limit = testsupport::kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char bytes[65536];
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
      if (n <= 0) {
        closedByServer = true;
        return false;
      }
      buffer.append(bytes, static_cast<std::size_t>(n));
    }
    return true;
  }
  bool readChunks(std::string& body) {
    for (;;) {
      if (!fill([&] { return buffer.find("\r\n") != std::string::npos; })) return false;
      const std::size_t lineEnd = buffer.find("\r\n");
      const std::size_t size = std::stoul(buffer.substr(0, lineEnd), nullptr, 16);
      if (!fill([&] { return buffer.size() >= lineEnd + 2 + size + 2; })) return false;
      rawBody += buffer.substr(0, lineEnd + 2 + size + 2);
      body += buffer.substr(lineEnd + 2, size);
      buffer.erase(0, lineEnd + 2 + size + 2);
      if (size == 0) return true;  // no trailers are sent
    }
  }

  std::string buffer;
};

class KeptConnections : public ::testing::Test, public transparent::ProxyFixture {
 protected:
  KeptConnections() : ProxyFixture({"env", "HLSGATE_TEST_TIME_LIMIT=2"}) {
    upstream.on("/seg.ts",
                UpstreamReply::text(200, transparent::patternBody(300000), "video/MP2T"));
    upstream.on("/live.ts", UpstreamReply::chunked(transparent::patternBody(100000), 7000));
    upstream.on("/empty.ts", UpstreamReply::chunked("", 7000));
    upstream.on("/tv/100-300.m3u8",
                UpstreamReply::text(200, kWindow, "application/vnd.apple.mpegurl"));
    // As a server answers HEAD: the head of the GET, no body.
    UpstreamReply head = UpstreamReply::text(200, transparent::patternBody(300000), "video/MP2T");
    head.body.clear();
    upstream.on("/head.ts", head);
  }
  void TearDown() override { stopCleanly(); }

  std::string request(const std::string& method, const std::string& path,
                      const std::string& headers = "") const {
    return method + " " + target(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
  }
  std::size_t closes() const { return count("Connection to client closed\n"); }
};

// Pass-through with and without a length, timeshift, status-only replies,
// HEAD, on one connection; the idle time then closes it, with its log line.
TEST_F(KeptConnections, OneConnectionServesEveryKindOfReply) {
  const std::size_t closedBefore = closes();
  KeptClient player(proxy.port);
  ASSERT_TRUE(player.connected);
  const std::string playlist = "/tv/timeshift.m3u8?start_time=100&minimum_time=12";
  for (int round = 0; round < 2; ++round) {
    testsupport::Reply segment = player.ask(request("GET", "/seg.ts"));
    EXPECT_EQ(segment.statusLine, "HTTP/1.1 200 Status") << round;
    EXPECT_NE(segment.head.find("\r\nConnection:keep-alive\r\n"), std::string::npos) << round;
    EXPECT_TRUE(segment.body == transparent::patternBody(300000)) << round;

    testsupport::Reply live = player.ask(request("GET", "/live.ts"));
    EXPECT_NE(live.head.find("\r\nTransfer-Encoding:chunked\r\n"), std::string::npos) << round;
    EXPECT_TRUE(live.body == transparent::patternBody(100000)) << round;

    testsupport::Reply empty = player.ask(request("GET", "/empty.ts"));
    EXPECT_NE(empty.head.find("\r\nTransfer-Encoding:chunked\r\n"), std::string::npos) << round;
    EXPECT_EQ(empty.body, "") << round;
    EXPECT_EQ(player.rawBody, "0\r\n\r\n") << round;

    testsupport::Reply timeshift = player.ask(request("GET", playlist));
    EXPECT_EQ(timeshift.statusLine, "HTTP/1.1 200 Status") << round;
    EXPECT_NE(timeshift.body.find("#EXTM3U"), std::string::npos) << round;

    EXPECT_EQ(player.ask(request("GET", "/missing.ts")).statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(player.ask("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").statusLine,
              "HTTP/1.1 404 Not Found");
    testsupport::Reply head = player.ask(request("HEAD", "/head.ts"), true);
    EXPECT_EQ(head.statusLine, "HTTP/1.1 200 Status") << round;
    EXPECT_NE(head.head.find("\r\nContent-Length: 300000\r\n"), std::string::npos) << round;
    EXPECT_EQ(head.body, "") << round;
  }
  EXPECT_EQ(closes(), closedBefore);
  EXPECT_EQ(count("Client request: "), 14u);
  EXPECT_TRUE(player.closedWithin(10s));
  EXPECT_TRUE(proxy.process.waitForLog("Connection to client closed\n"));
  EXPECT_EQ(count("Aborting active upstream connection"), 0u);
}

// A web player's preflight and the requests after it share the connection.
TEST_F(KeptConnections, CrossOriginAnswersOnAKeptConnection) {
  testsupport::RunningProxy corsProxy({"--allow-origin", "http://ui.local"});
  KeptClient page(corsProxy.port);
  const std::string origin = "Origin: http://ui.local\r\n";
  for (int round = 0; round < 2; ++round) {
    testsupport::Reply preflight = page.ask(
        request("OPTIONS", "/seg.ts", origin + "Access-Control-Request-Method: GET\r\n"));
    EXPECT_EQ(preflight.statusLine, "HTTP/1.1 204 No Content") << round;
    EXPECT_NE(preflight.head.find("Connection:keep-alive\r\n"), std::string::npos) << round;
    testsupport::Reply refused =
        page.ask(request("OPTIONS", "/seg.ts",
                         "Origin: http://other.test\r\nAccess-Control-Request-Method: GET\r\n"));
    EXPECT_EQ(refused.statusLine, "HTTP/1.1 403 Forbidden") << round;
    testsupport::Reply segment = page.ask(request("GET", "/live.ts", origin));
    EXPECT_NE(segment.head.find("Access-Control-Allow-Origin:http://ui.local\r\n"),
              std::string::npos)
        << round;
    EXPECT_TRUE(segment.body == transparent::patternBody(100000)) << round;
  }
  EXPECT_EQ(upstream.requestCount(), 2u);
  EXPECT_EQ(testsupport::occurrences(corsProxy.process.log(), "Connection to client closed\n"),
            1u);  // the probe of the start
  corsProxy.process.stopCleanly();
}

TEST_F(KeptConnections, PlayersWaitingForAWindowKeepTheirConnections) {
  UpstreamReply slow = UpstreamReply::text(200, kWindow, "application/vnd.apple.mpegurl");
  slow.delay = 300ms;
  upstream.on("/tv/100-300.m3u8", slow);
  const std::string playlist = request("GET", "/tv/timeshift.m3u8?start_time=100&minimum_time=12");
  KeptClient first(proxy.port);
  KeptClient second(proxy.port);
  ASSERT_TRUE(first.send(playlist));
  ASSERT_TRUE(proxy.process.waitForLog("Requesting new playlist from "));
  ASSERT_TRUE(second.send(playlist));
  ASSERT_TRUE(proxy.process.waitForLog("Waiting for the window download in progress\n"));
  for (KeptClient* player : {&first, &second}) {
    testsupport::Reply reply = player->nextReply();
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 Status");
    EXPECT_NE(reply.body.find("#EXTM3U"), std::string::npos);
    EXPECT_EQ(player->ask(request("GET", "/seg.ts")).body.size(), 300000u);
  }
  EXPECT_EQ(upstream.requestCount(), 3u);
}

// Python's http.client reads the chunked reply as a player's library would,
// on one connection, each body compared with what the upstream sent.
TEST_F(KeptConnections, AReplyWithoutALengthReachesARealClientByteForByte) {
  testsupport::TempDir expected;
  expected.write("live", transparent::patternBody(100000));
  expected.write("seg", transparent::patternBody(300000));
  const std::string script =
      "import http.client, sys\n"
      "c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]))\n"
      "for path, file in [a.split(' ') for a in sys.argv[2:]] * 2:\n"
      "    c.request('GET', path)\n"
      "    r = c.getresponse()\n"
      "    body = r.read()\n"
      "    assert body == open(file, 'rb').read(), path\n"
      "    assert not r.will_close, 'the connection was not kept'\n"
      "    sock = c.sock if 'sock' not in dir() else sock\n"
      "    assert c.sock is sock, 'a new connection was made'\n"
      "    print(r.status, r.getheader('Transfer-Encoding'))\n";
  ChildProcess python({"python3", "-c", script, std::to_string(proxy.port),
                       target("/live.ts") + " " + expected.path("live"),
                       target("/seg.ts") + " " + expected.path("seg")});
  ASSERT_EQ(python.waitExit(testsupport::kPatience), 0) << python.errors();
  EXPECT_EQ(python.output(), "200 chunked\n200 None\n200 chunked\n200 None\n");
}

// A body the upstream cuts short ends with the connection, chunked or not,
// so that the player sees it end early instead of waiting for the rest.
TEST_F(KeptConnections, ABodyCutShortClosesTheConnection) {
  UpstreamReply chunked = UpstreamReply::chunked(transparent::patternBody(100000), 7000);
  chunked.resetAfter = 30000;
  upstream.on("/cut-chunked.ts", chunked);
  UpstreamReply sized = UpstreamReply::text(200, transparent::patternBody(100000), "video/MP2T");
  sized.resetAfter = 30000;
  upstream.on("/cut-sized.ts", sized);
  for (const char* path : {"/cut-chunked.ts", "/cut-sized.ts"}) {
    KeptClient player(proxy.port);
    EXPECT_EQ(player.ask(request("GET", "/seg.ts")).body.size(), 300000u) << path;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(player.ask(request("GET", path)).statusLine, "") << path;  // never whole
    EXPECT_TRUE(player.closedByServer) << path;
    // At once, not by the idle time (2 s here) of a connection left open.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms) << path;
  }
  EXPECT_EQ(count("Upstream request failed after its status"), 2u) << proxy.process.log();
}

// An HTTP/1.0 player reads a reply without a length to the close.
TEST_F(KeptConnections, AReplyWithoutALengthToHttp10EndsWithTheConnection) {
  const std::string raw = testsupport::rawRequest(
      proxy.port, "GET " + target("/live.ts") + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  testsupport::Reply reply = parseReply(raw);
  EXPECT_NE(reply.head.find("Connection:close\r\n"), std::string::npos) << reply.head;
  EXPECT_EQ(reply.headers.count("transfer-encoding"), 0u);
  EXPECT_TRUE(reply.body == transparent::patternBody(100000));
}

}  // namespace
