// The pass-through mode end to end: what the player receives and what the
// upstream sees.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "TransparentSupport.h"

namespace {

using testsupport::maskDate;
using testsupport::parseReply;
using testsupport::UpstreamReply;
using transparent::patternBody;

// Runs the proxy between a test client and a fake upstream, and checks what each side sees. A test
// registers canned replies by path, then sends requests whose target is a slash followed by the
// full upstream URL. It compares the reply the client gets, the requests the upstream recorded and
// the lines in the proxy's log. Replies have to be registered before the request goes out, because
// an unknown path is answered with 404. GoogleTest builds a new fixture for each test, so request,
// connection and log counts start from zero.
class TransparentRelay : public ::testing::Test, public transparent::ProxyFixture {
 protected:
  // Runs after the test body even when an ASSERT has ended it early, so the proxy's exit status
  // and sanitizer output are checked for failed tests too.
  void TearDown() override { stopCleanly(); }
};

// Header names are matched without regard to case: DATE, KEEP-ALIVE and connection are dropped
// like Server, Server-Timing and Host. What remains keeps its order and the spelling of its names,
// and the proxy's own headers follow, written without a blank after the colon.
TEST_F(TransparentRelay, RelaysTheHeadByteForByteLessTheSkippedHeaders) {
  UpstreamReply reply;
  // The head ends with its last header line and leaves out the blank line that closes it, which is
  // why other tests can add a header by appending to head.
  reply.head =
      "HTTP/1.1 200 OK\r\n"
      "Server: fake/1.0\r\n"
      "content-type: video/MP2T\r\n"
      "X-Empty:\r\n"
      "DATE: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
      "Server-Timing: cache;desc=miss\r\n"
      "KEEP-ALIVE: timeout=5\r\n"
      "connection: keep-alive\r\n"
      "X-Custom:   spaced value  \r\n"
      "Content-Length: 5\r\n"
      "Host: upstream.example\r\n"
      "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n";
  reply.body = "hello";
  upstream.on("/seg.ts", reply);

  auto got = parseReply(get("/seg.ts"));
  EXPECT_EQ(maskDate(got.head),
            "HTTP/1.1 200 OK\r\n"
            "content-type: video/MP2T\r\n"
            "X-Empty\r\n"
            "X-Custom: spaced value\r\n"
            "Content-Length: 5\r\n"
            "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
            "Date:<date>\r\n"
            "Connection:close\r\n"
            "Content-Security-Policy:sandbox\r\n");
  // maskDate hid the value above, so its shape is checked on the unmasked head. The upstream's own
  // line cannot satisfy the pattern by accident: it is spelled DATE and has a blank after the
  // colon.
  EXPECT_TRUE(std::regex_search(
      got.head, std::regex("\r\nDate:[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                           "[0-9]{2}:[0-9]{2}:[0-9]{2} [A-Z]+\r\n")))
      << got.head;
  EXPECT_EQ(got.body, "hello");
  ASSERT_TRUE(proxy.process.waitForLog("Upstream request finished with HTTP code 200 (OK)\n"));
}

// The tails of 7 and 11 bytes keep both bodies from ending on a round buffer boundary, so a lost
// last partial block would show.
TEST_F(TransparentRelay, RelaysLargeAndChunkedBodiesByteExact) {
  const std::string large = patternBody(24 * 1024 * 1024 + 7);
  upstream.on("/large.ts", UpstreamReply::text(200, large, "video/mp2t"));
  const std::string chunked = patternBody(3 * 1024 * 1024 + 11);
  upstream.on("/chunked.ts", UpstreamReply::chunked(chunked, 1000));

  auto got = parseReply(get("/large.ts"));
  EXPECT_EQ(got.statusLine, "HTTP/1.1 200 Status");
  // Compared with == inside EXPECT_TRUE so that a failure prints two sizes and not 24 MiB of
  // binary data.
  EXPECT_TRUE(got.body == large) << "relayed " << got.body.size() << " of " << large.size();

  got = parseReply(get("/chunked.ts"));
  // The chunked framing is removed and no length takes its place, so the client knows the end of
  // the body only by the close that Connection:close announces.
  EXPECT_EQ(maskDate(got.head),
            "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nDate:<date>\r\nConnection:close\r\n"
            "Content-Security-Policy:sandbox\r\n");
  EXPECT_TRUE(got.body == chunked) << "relayed " << got.body.size() << " of " << chunked.size();
}

// The chain covers both forms of Location: /old points to a bare path, /moved to an absolute URL.
// Comparing the complete head shows that no line of the two redirect replies slips into it.
TEST_F(TransparentRelay, RelaysOnlyTheHeadOfTheFinalResponseAfterRedirects) {
  upstream.on("/old", UpstreamReply::redirect("/moved", 301));
  upstream.on("/moved", UpstreamReply::redirect(upstream.url("/new")));
  UpstreamReply final = UpstreamReply::text(200, "final");
  final.head += "X-Final: yes\r\n";
  upstream.on("/new", final);

  auto got = parseReply(get("/old"));
  EXPECT_EQ(maskDate(got.head),
            "HTTP/1.1 200 Status\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
            "X-Final: yes\r\nDate:<date>\r\nConnection:close\r\n"
            "Content-Security-Policy:sandbox\r\n");
  EXPECT_EQ(got.body, "final");
  EXPECT_EQ(upstream.requestCount(), 3u);
}

// The proxy makes its own GET whatever the client's method and body. End-to-end headers pass,
// repeated ones as separate lines, while X-Hop is dropped because the client's Connection header
// names it.
TEST_F(TransparentRelay, UpstreamSeesOnlyTheTokenAndTheClientHeaders) {
  upstream.on("/x", UpstreamReply::text(200, "ok"));
  std::string request =
      "POST " + target("/x") + "?start_time=5&token=abc&other=1 HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\n"
      "User-Agent: player/1\r\n"
      "X-Empty:\r\n"
      "Accept: a\r\n"
      "Accept: b\r\n"
      "Range: bytes=0-\r\n"
      "Connection: close, X-Hop\r\n"
      "X-Hop: 1\r\n"
      "Expect: 100-continue\r\n"
      "Transfer-Encoding: chunked\r\n"
      "\r\n"
      "4\r\ndata\r\n0\r\n\r\n";
  EXPECT_EQ(parseReply(testsupport::rawRequest(proxy.port, request)).body, "ok");
  // A GET that carries a body: its three bytes are not forwarded, so a relayed length would leave
  // the upstream waiting for data that never comes.
  std::string plain = "GET " + target("/x") +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                      "content-length: 3\r\n\r\nabc";
  EXPECT_EQ(parseReply(testsupport::rawRequest(proxy.port, plain)).body, "ok");

  auto seen = upstream.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/x?token=abc");
  EXPECT_EQ(seen[0].header("Host"), "127.0.0.1:" + std::to_string(upstream.port()));
  EXPECT_EQ(seen[0].header("User-Agent"), "player/1");
  EXPECT_EQ(seen[0].header("X-Empty"), "");
  EXPECT_EQ(seen[0].headerCount("Accept"), 2u);
  EXPECT_EQ(seen[0].header("Range"), "bytes=0-");
  EXPECT_EQ(seen[0].headerCount("Expect"), 0u);
  EXPECT_EQ(seen[0].headerCount("Connection"), 0u);
  EXPECT_EQ(seen[0].headerCount("X-Hop"), 0u);
  EXPECT_EQ(seen[0].headerCount("Transfer-Encoding"), 0u);
  EXPECT_EQ(seen[0].headerCount("Content-Length"), 0u);
  EXPECT_EQ(seen[1].target, "/x");
  EXPECT_EQ(seen[1].headerCount("Content-Length"), 0u);
}

// A header name with a blank before its colon would pass every rule on
// names and reach the upstream as it stands: the request is refused whole.
TEST_F(TransparentRelay, BlankBeforeAColonIsABadRequestThatReachesNoUpstream) {
  upstream.on("/x", UpstreamReply::text(200, "ok"));
  for (const char* line : {"Transfer-Encoding : chunked\r\n\r\n0\r\n", "Host : evil.example\r\n",
                           "Content-Length : 5\r\n\r\nabcde", "Connection : close\r\n"}) {
    // The first and third lines bring their own blank line and body, so the final CRLF completes
    // the zero chunk in one and trails the five bytes in the other. For the remaining two it
    // closes the head.
    const std::string request =
        "GET " + target("/x") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + line + "\r\n";
    testsupport::Reply reply = parseReply(testsupport::rawRequest(proxy.port, request));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 400 Bad Request") << line;
    EXPECT_EQ(reply.body, "") << line;
  }
  EXPECT_EQ(count("Bad client request: 400 (malformed request)\n"), 4u);
  EXPECT_EQ(upstream.requestCount(), 0u);
}

// Transfer-Encoding frames the body; a Content-Length beside it is not
// relayed with the decoded body, which would then be read short.
TEST_F(TransparentRelay, TransferEncodingWinsOverContentLength) {
  const std::string body = patternBody(100);
  UpstreamReply reply = UpstreamReply::chunked(body, 30);
  // Were this length honoured, the client would take 5 of the 100 bytes as the whole body.
  reply.head += "Content-Length: 5\r\n";
  upstream.on("/both.ts", reply);
  const testsupport::Reply got = parseReply(get("/both.ts"));
  EXPECT_EQ(got.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(got.headers.count("content-length"), 0u) << got.head;
  EXPECT_EQ(got.headers.count("transfer-encoding"), 0u) << got.head;
  EXPECT_TRUE(got.body == body) << got.body.size() << " bytes";
}

// The value is decoded and encoded again, not copied: a plus sign means a blank and leaves as %20,
// while %2B stays a plus. The parameter name matches in any case and is sent in lower case.
TEST_F(TransparentRelay, TokenReachesTheUpstreamWithItsOriginalValue) {
  upstream.on("/t", UpstreamReply::text(200, "ok"));
  struct Case {
    std::string clientQuery;
    std::string upstreamTarget;
  };
  // An empty token is left out together with its question mark. The limit is 4096 characters, and
  // one more drops the token entirely instead of cutting it short.
  const std::vector<Case> cases{
      {"token=A-Z.a_z~09", "/t?token=A-Z.a_z~09"},
      {"token=a%2Bb", "/t?token=a%2Bb"},            // "+"
      {"token=a+b", "/t?token=a%20b"},              // a blank
      {"token=x%26y%23z%25", "/t?token=x%26y%23z%25"},  // "&", "#", "%"
      {"a=1&TOKEN=%C3%A9", "/t?token=%C3%A9"},
      {"token=", "/t"},
      {"token=" + std::string(4096, 'k'), "/t?token=" + std::string(4096, 'k')},
      {"token=" + std::string(4097, 'k'), "/t"},
      {"", "/t"},
  };
  for (const auto& c : cases) {
    std::string query = c.clientQuery.empty() ? "" : "?" + c.clientQuery;
    EXPECT_EQ(parseReply(testsupport::get(proxy.port, target("/t") + query)).body, "ok");
  }
  auto seen = upstream.requests();
  // Must stop the test on a mismatch, since the loop below indexes both lists. The requests were
  // sent one after another, so entry i belongs to case i.
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(seen[i].target, cases[i].upstreamTarget) << cases[i].clientQuery;
  }
}

TEST_F(TransparentRelay, RefusedUpstreamConnectionGives502) {
  // Nothing listens on this port, so the connection is refused at once and does not run into a
  // timeout.
  std::string url = "http://127.0.0.1:" + std::to_string(testsupport::freePort()) + "/x";
  auto got = parseReply(testsupport::get(proxy.port, "/" + url));
  EXPECT_EQ(maskDate(got.head),
            "HTTP/1.1 502 Bad Gateway\r\nDate:<date>\r\nConnection:close\r\n"
            "Content-Type:text/plain\r\nContent-Length:0\r\n");
  ASSERT_TRUE(proxy.process.waitForLog(
      "Upstream request finished with error #7 (Couldn't connect to server)\n"));
  std::string log = proxy.process.log();
  auto request = log.find("Client request: GET /" + url + "\nUsing transparent proxy\n");
  // This also proves that the request line is present: a failed find gives npos, the largest
  // value, which cannot be less than the position of the error line already waited for.
  EXPECT_LT(request, log.find("Upstream request finished with error #7")) << log;
}

TEST_F(TransparentRelay, UnusableUpstreamUrlsGive502) {
  // No host at all, and a TLS server whose certificate cannot be verified.
  testsupport::TempDir dir;
  const int tlsPort = testsupport::freePort();
  const std::string cert = dir.path("cert.pem"), key = dir.path("key.pem");
  // The certificate is self-signed, so no authority vouches for it although its name matches the
  // address.
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                         "-keyout " + key + " -out " + cert + " 2>/dev/null")
                            .c_str()),
            0);
  pid_t tls = ::fork();
  // The child becomes the TLS server. It reaches _exit only if exec fails, and leaves that way so
  // that the copied test process runs no exit handlers.
  if (tls == 0) {
    ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept",
             std::to_string(tlsPort).c_str(), "-cert", cert.c_str(), "-key", key.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Without this wait the proxy could arrive before the server listens and log error #7 in place
  // of #60.
  testsupport::eventually([&] { return testsupport::canConnect(tlsPort); });
  struct Case {
    std::string target;
    std::string logLine;
  };
  const std::vector<Case> cases{
      {"/http://", "error #3 (URL using bad/illegal format or missing URL)"},
      {"/https://127.0.0.1:" + std::to_string(tlsPort) + "/",
       "error #60 (SSL peer certificate or SSH remote key was not OK)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseReply(testsupport::get(proxy.port, c.target)).statusLine,
              "HTTP/1.1 502 Bad Gateway")
        << c.target;
    EXPECT_TRUE(proxy.process.waitForLog("Upstream request finished with " + c.logLine + "\n"))
        << proxy.process.log();
  }
  ::kill(tls, SIGTERM);
  ::waitpid(tls, nullptr, 0);
}

// No body byte arrives in these three replies, so a proxy that sent the head only along with the
// first body data would leave the client without an answer.
TEST_F(TransparentRelay, ResponseWithoutBodyGetsItsHeadAtCompletion) {
  UpstreamReply noContent;
  noContent.head = "HTTP/1.1 204 No Content\r\nX-Reason: none\r\n";
  upstream.on("/204", noContent);
  UpstreamReply notModified;
  notModified.head = "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n";
  upstream.on("/304", notModified);
  upstream.on("/empty", UpstreamReply::text(200, ""));

  // The whole reply is compared, so the closing blank line must be there and nothing may follow
  // it.
  EXPECT_EQ(maskDate(get("/204")),
            "HTTP/1.1 204 No Content\r\nX-Reason: none\r\nDate:<date>\r\nConnection:close\r\n"
            "Content-Security-Policy:sandbox\r\n\r\n");
  EXPECT_EQ(maskDate(get("/304", "If-None-Match: \"v1\"\r\n")),
            "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nDate:<date>\r\nConnection:close\r\n"
            "Content-Security-Policy:sandbox\r\n\r\n");
  EXPECT_EQ(maskDate(get("/empty")),
            "HTTP/1.1 200 Status\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
            "Date:<date>\r\nConnection:close\r\nContent-Security-Policy:sandbox\r\n\r\n");
}

// Only the status passes through. The upstream's error text is discarded, so the 13 bytes of "gone
// for good" become an empty body with length 0.
TEST_F(TransparentRelay, UpstreamErrorStatusReachesThePlayer) {
  upstream.on("/gone", UpstreamReply::text(410, "gone for good"));
  upstream.on("/busy", UpstreamReply::text(503, "try later"));
  // Unknown paths get 404 from the fake upstream.
  struct Case {
    std::string path;
    std::string statusLine;
    std::string logLine;
  };
  for (const Case& c : {Case{"/gone", "HTTP/1.1 410 Gone", "HTTP code 410 (Gone)"},
                        Case{"/busy", "HTTP/1.1 503 Service Unavailable",
                             "HTTP code 503 (Service Unavailable)"},
                        Case{"/nothing", "HTTP/1.1 404 Not Found", "HTTP code 404 (Not Found)"}}) {
    auto got = parseReply(get(c.path));
    EXPECT_EQ(got.statusLine, c.statusLine);
    EXPECT_EQ(got.headers.find("content-length")->second, "0");
    EXPECT_EQ(got.body, "");
    EXPECT_TRUE(proxy.process.waitForLog("Upstream request finished with " + c.logLine + "\n"));
  }
}

TEST_F(TransparentRelay, RedirectLoopsAndForeignSchemesEndTheTransferWith502) {
  upstream.on("/loop", UpstreamReply::redirect("/loop"));
  upstream.on("/to-file", UpstreamReply::redirect("file:///etc/passwd"));
  upstream.on("/to-ftp", UpstreamReply::redirect("ftp://127.0.0.1/x"));
  for (std::string path : {"/loop", "/to-file", "/to-ftp"}) {
    auto got = parseReply(get(path));
    EXPECT_EQ(got.statusLine, "HTTP/1.1 502 Bad Gateway") << path;
    EXPECT_EQ(got.body, "") << path;
  }
  // The first request and 30 redirects, then the transfer ends.
  auto seen = upstream.requests();
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                          [](const auto& r) { return r.path == "/loop"; }),
            31);
  // One line for each transfer, not for each hop: the 31 replies of the loop yield a single line.
  // The log names the upstream's last status, 302, while the player is given 502.
  EXPECT_EQ(count("Upstream request finished with HTTP code 302 (Found)\n"), 3u);
}

TEST_F(TransparentRelay, SequentialRequestsReuseOneUpstreamConnection) {
  upstream.on("/a", UpstreamReply::text(200, "a"));
  // As players ask: the client's own close does not end the upstream side.
  const std::string request =
      "GET " + target("/a") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // Each reply is read to its end before the next request starts, so the upstream connection is
  // idle again and can be taken. Overlapping requests would need more than one.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(parseReply(testsupport::rawRequest(proxy.port, request)).body, "a");
  }
  EXPECT_EQ(upstream.requestCount(), 3u);
  EXPECT_EQ(upstream.connectionCount(), 1u);
}

TEST_F(TransparentRelay, AReusedConnectionTheUpstreamClosesCostsNoFailedRequest) {
  upstream.on("/a", UpstreamReply::text(200, "a"));
  EXPECT_EQ(parseReply(get("/a")).body, "a");
  // The kept connection still looks alive, but the request sent on it meets
  // a close: libcurl asks again on a new connection.
  upstream.closeReusedConnections();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(parseReply(get("/a")).body, "a");
  EXPECT_EQ(upstream.requestCount(), 3u);
  // The first request opens connection one. The second meets a close there and moves to connection
  // two, and the third meets a close on two and moves to three. The attempts that were cut off are
  // not counted as requests.
  EXPECT_EQ(upstream.connectionCount(), 3u);
  // The repeat happens inside one transfer, so it adds no line to the log.
  EXPECT_EQ(count("Upstream request finished with HTTP code 200 (OK)\n"), 3u);
}

TEST_F(TransparentRelay, AConnectionCarriesOneTransferOnly) {
  upstream.on("/one", UpstreamReply::text(200, "one"));
  upstream.on("/two", UpstreamReply::text(200, "two"));
  // Two requests in one write: the second is never started.
  transparent::ClientConnection client(
      proxy.port,
      transparent::getRequest(target("/one")) + transparent::getRequest(target("/two")));
  // SIZE_MAX is never reached, so the read ends on the server's close or after five seconds. The
  // closedByServer check tells the two apart.
  std::string received = client.read(SIZE_MAX);
  EXPECT_TRUE(client.closedByServer);
  EXPECT_EQ(parseReply(received).body, "one");
  EXPECT_EQ(received.find("two"), std::string::npos);
  // Waiting for the close to be logged means the proxy is done with this client before the counts
  // below are taken.
  ASSERT_TRUE(proxy.process.waitForLog("Connection to client closed\n"));
  auto seen = upstream.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/one");
  EXPECT_EQ(count("Client request: "), 1u);
}

}  // namespace
