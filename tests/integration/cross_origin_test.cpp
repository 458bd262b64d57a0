// Cross-origin access for web players through the built binary: the lines
// every reply carries with --allow-origin, preflights answered without an
// upstream request, and replies left as they were without the option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeUpstream.h"
#include "HttpClient.h"
#include "ServerProcess.h"

namespace {

using testsupport::maskDate;
using testsupport::parseReply;
using testsupport::UpstreamReply;

// Serves both as the option's value and as the Origin the tests send, so the two match exactly,
// scheme and port included.
const std::string kUi = "http://ui.local:8080";

// A segment whose upstream speaks for cross-origin access itself.
UpstreamReply segmentWithItsOwnCors() {
  // The head is written by hand so that it holds two cross-origin lines, one of them in lower
  // case: header names ignore case, so the proxy has to drop both spellings when it adds its own
  // lines.
  UpstreamReply reply;
  reply.head =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: video/MP2T\r\n"
      "Access-Control-Allow-Origin: *\r\n"
      "access-control-expose-headers: X-Id\r\n"
      "Content-Length: 2\r\n";
  reply.body = "ts";
  return reply;
}

const char* const kWindow =
    "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttp://cdn.test/s0.ts\n"
    "#EXTINF:10,\nhttp://cdn.test/s1.ts\n";

class CrossOriginProxy : public ::testing::Test {
 protected:
  explicit CrossOriginProxy(const std::vector<std::string>& args = {"--allow-origin", kUi})
      : proxy(args) {
    upstream.on("/seg.ts", segmentWithItsOwnCors());
    UpstreamReply window = UpstreamReply::text(200, kWindow, "application/vnd.apple.mpegurl");
    // The upstream's grant names cdn.test, so a line that slips through shows up as that text in
    // the head of the timeshift reply.
    window.head += "Access-Control-Allow-Origin: http://cdn.test\r\n";
    upstream.on("/tv/0-300.m3u8", window);
  }
  // Runs before the members are destroyed, so the proxy is stopped while the upstream it talks to
  // still exists.
  ~CrossOriginProxy() override { proxy.process.stopCleanly(); }

  // The upstream's full URL follows the slash in the request target. Each line in headers must
  // bring its own CRLF, since the last CRLF added here is the empty line that ends the request
  // head; an empty string sends no extra lines.
  std::string send(const std::string& method, const std::string& path,
                   const std::string& headers) const {
    return testsupport::rawRequest(
        proxy.port, method + " /" + upstream.url(path) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
                        "\r\n");
  }

  // Declared before the proxy and therefore destroyed after it.
  testsupport::FakeUpstream upstream;
  testsupport::RunningProxy proxy;
};

class WithoutTheOption : public CrossOriginProxy {
 protected:
  // The empty list takes the place of the default arguments, so the same upstream replies are
  // tested without --allow-origin.
  WithoutTheOption() : CrossOriginProxy({}) {}
};

// The requested header, range, comes back in the Access-Control-Allow-Headers line the preflight
// test expects.
const std::string kPreflight =
    "Origin: " + kUi + "\r\nAccess-Control-Request-Method: GET\r\n"
    "Access-Control-Request-Headers: range\r\n";

TEST_F(CrossOriginProxy, PreflightIsAnsweredWithoutTheUpstream) {
  const std::string reply = send("OPTIONS", "/seg.ts", kPreflight);
  EXPECT_EQ(maskDate(reply),
            "HTTP/1.1 204 No Content\r\n"
            "Date:<date>\r\n"
            "Connection:close\r\n"
            "Access-Control-Allow-Origin:http://ui.local:8080\r\n"
            "Vary:Origin\r\n"
            "Access-Control-Allow-Methods:GET, HEAD, OPTIONS\r\n"
            "Access-Control-Allow-Headers:range\r\n"
            "Access-Control-Max-Age:600\r\n"
            "\r\n");
  EXPECT_EQ(upstream.requestCount(), 0u);
}

// The proxy's own lines replace the upstream's, on a relayed head, on a
// timeshift playlist and on status-only replies alike.
TEST_F(CrossOriginProxy, EveryReplyToTheAllowedOriginCarriesTheProxysLinesOnly) {
  const std::string ours = "Access-Control-Allow-Origin:" + kUi + "\r\nVary:Origin\r\n";
  const std::string origin = "Origin: " + kUi + "\r\n";
  // Comparing the whole head proves that both upstream lines are gone. Relayed lines keep the
  // upstream's space after the colon, while those the proxy writes have none.
  EXPECT_EQ(maskDate(parseReply(send("GET", "/seg.ts", origin)).head),
            "HTTP/1.1 200 OK\r\nContent-Type: video/MP2T\r\nContent-Length: 2\r\n"
            "Date:<date>\r\nConnection:close\r\n" + ours + "Content-Security-Policy:sandbox\r\n");

  const std::string playlist =
      parseReply(send("GET", "/tv/timeshift.m3u8?start_time=0", origin)).head;
  EXPECT_NE(playlist.find("Connection:close\r\n" + ours), std::string::npos) << playlist;
  EXPECT_EQ(playlist.find("cdn.test"), std::string::npos) << playlist;

  for (const char* path : {"/missing.ts", "/tv/timeshift.m3u8"}) {  // upstream 404; 400
    const std::string head = parseReply(send("GET", path, origin)).head;
    // The match runs from Connection to Content-Type without a gap, so no other line can stand
    // between the proxy's own.
    EXPECT_NE(head.find("Connection:close\r\n" + ours + "Content-Type:text/plain\r\n"),
              std::string::npos)
        << path << "\n" << head;
  }
  // Sent without the helper, because this target must not lead to an upstream.
  const std::string notFound = testsupport::rawRequest(
      proxy.port, "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + origin +
                      "\r\n");
  EXPECT_EQ(parseReply(notFound).statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_NE(notFound.find(ours), std::string::npos) << notFound;
}

// Another page gets no grant, neither from the proxy nor from the upstream;
// every reply says it varies by Origin; its preflight is refused by the
// proxy and never reaches the upstream.
TEST_F(CrossOriginProxy, OtherOriginsGetNoAccess) {
  const std::string other = "Origin: http://evil.test\r\n";
  // The second pass sends no Origin at all and still expects Vary, since a cache could otherwise
  // hand that reply to a page of the allowed origin.
  for (const std::string& headers : {other, std::string()}) {
    const std::string head = parseReply(send("GET", "/seg.ts", headers)).head;
    EXPECT_EQ(maskDate(head),
              "HTTP/1.1 200 OK\r\nContent-Type: video/MP2T\r\nContent-Length: 2\r\n"
              "Date:<date>\r\nConnection:close\r\nVary:Origin\r\n"
              "Content-Security-Policy:sandbox\r\n");
  }
  const std::string preflight = send(
      "OPTIONS", "/seg.ts", other + "Access-Control-Request-Method: GET\r\n");
  EXPECT_EQ(maskDate(preflight),
            "HTTP/1.1 403 Forbidden\r\nDate:<date>\r\nConnection:close\r\nVary:Origin\r\n"
            "Content-Type:text/plain\r\nContent-Length:0\r\n\r\n");
  // The two GETs of the loop account for both requests; the preflight added none.
  EXPECT_EQ(upstream.requestCount(), 2u);
  EXPECT_NE(proxy.process.log().find("Cross-origin preflight refused: http://evil.test\n"),
            std::string::npos);
}

TEST_F(WithoutTheOption, RepliesAndPreflightsStayAsTheyWere) {
  const std::string head = parseReply(send("GET", "/seg.ts", "Origin: " + kUi + "\r\n")).head;
  EXPECT_EQ(maskDate(head),
            "HTTP/1.1 200 OK\r\nContent-Type: video/MP2T\r\nAccess-Control-Allow-Origin: *\r\n"
            "access-control-expose-headers: X-Id\r\nContent-Length: 2\r\n"
            "Date:<date>\r\nConnection:close\r\nContent-Security-Policy:sandbox\r\n");
  // Without the option, OPTIONS gets no special answer: it is relayed, and the upstream sees it as
  // a GET.
  EXPECT_EQ(parseReply(send("OPTIONS", "/seg.ts", kPreflight)).statusLine, "HTTP/1.1 200 OK");
  // Must stop the test on failure, as the next line indexes the second request.
  ASSERT_EQ(upstream.requestCount(), 2u);
  EXPECT_EQ(upstream.requests()[1].method, "GET");
  EXPECT_EQ(proxy.process.log().find("preflight"), std::string::npos);
}

}  // namespace
