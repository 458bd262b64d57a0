// What a client sees and what the log says, through the real binary.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "ClientSocket.h"
#include "FakeUpstream.h"
#include "HttpClient.h"
#include "Occurrences.h"
#include "ServerProcess.h"

namespace {

using namespace testsupport;

const std::string kVersionAndHost = " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

std::string statusOnlyReply(const std::string& statusLine) {
  return statusLine +
         "\r\nDate:<date>\r\nConnection:close\r\nContent-Type:text/plain\r\nContent-Length:0\r\n\r\n";
}

class AppClientEvents : public ::testing::Test {
 protected:
  // The probe's close line has to be in the log before a test connects, or it could land among the
  // lines of the test's own request.
  AppClientEvents() { proxy.process.waitForLog("Connection to client closed\n"); }  // the probe
  // The log from the first request on.
  std::string requestLog() const {
    // Cuts off the start-up and probe lines, so that tests can compare the rest exactly; without
    // any request the result is empty.
    std::string log = proxy.process.log();
    auto first = log.find("Client request: ");
    return first == std::string::npos ? "" : log.substr(first);
  }
  RunningProxy proxy;
};

TEST_F(AppClientEvents, UnknownPathGets404ThenClose) {
  Exchange reply = sendAndRead(
      proxy.port, "GET /nothing?x=1 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(maskDate(reply.received), statusOnlyReply("HTTP/1.1 404 Not Found"));
  EXPECT_TRUE(reply.closedByServer);
  // Both waits come before the exact comparison, because the client can have its whole reply
  // before the log lines are visible here.
  ASSERT_TRUE(proxy.process.waitForLog("Connection to client closed\nClient"));
  ASSERT_TRUE(proxy.process.waitForLog("URI not found: /nothing\nConnection to client closed\n"));
  EXPECT_EQ(requestLog(),
            "Client request: GET /nothing?x=1\nURI not found: /nothing\n"
            "Connection to client closed\n");
}

TEST_F(AppClientEvents, OnlyTheExactPrefixNamesAnUpstream) {
  // Near misses of the upstream form: a scheme in other case, a prefix that is not at the start, a
  // missing leading slash, and the bare root. Each has to end as a plain 404.
  for (const char* target : {"/HTTP://127.0.0.1:1/a", "/Https://127.0.0.1:1/a",
                             "/foo/http://127.0.0.1:1/a", "http://127.0.0.1:1/a", "/"}) {
    Exchange reply = sendAndRead(proxy.port, std::string("GET ") + target + kVersionAndHost);
    EXPECT_EQ(maskDate(reply.received), statusOnlyReply("HTTP/1.1 404 Not Found")) << target;
    EXPECT_TRUE(reply.closedByServer) << target;
  }
}

TEST_F(AppClientEvents, UpstreamPathIsRouted) {
  FakeUpstream upstream;
  upstream.on("/a.ts", UpstreamReply::text(200, "segment"));
  Reply reply = parseReply(get(proxy.port, "/" + upstream.url("/a.ts")));
  EXPECT_EQ(upstream.requestCount(), 1u);
  // Position 0 makes rfind a test for the beginning; the reason phrase after the code is left
  // open.
  EXPECT_EQ(reply.statusLine.rfind("HTTP/1.1 200 ", 0), 0u) << reply.statusLine;
  EXPECT_EQ(reply.body, "segment");
  EXPECT_EQ(proxy.process.log().find("URI not found"), std::string::npos);
}

TEST_F(AppClientEvents, BadRequestsAreAnsweredAndClosed) {
  // The second request carries 17408 header bytes and never sends the blank line that ends a head,
  // so the 413 has to come from the size alone, while the head is still incomplete.
  struct Case {
    std::string request;
    std::string statusLine;
    std::string logged;
  } cases[] = {
      {"NOT A REQUEST\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Bad client request: 400 (malformed request)\n"},
      {"GET /x HTTP/1.1\r\nX-Big: " + std::string(17 * 1024, 'b'), 
       "HTTP/1.1 413 Request Entity Too Large",
       "Bad client request: 413 (request head too large)\n"},
  };
  for (const auto& c : cases) {
    Exchange reply = sendAndRead(proxy.port, c.request);
    EXPECT_EQ(maskDate(reply.received), statusOnlyReply(c.statusLine));
    EXPECT_TRUE(reply.closedByServer);
    // Joining the two texts also checks that the close line directly follows the complaint.
    EXPECT_TRUE(proxy.process.waitForLog(c.logged + "Connection to client closed\n"));
  }
}

TEST_F(AppClientEvents, ClientLeavingAbortsItsTransfer) {
  FakeUpstream upstream;
  UpstreamReply stalled = UpstreamReply::text(200, std::string(4096, 's'));
  // The body has to stay unfinished, or the transfer could complete before the client leaves and
  // there would be nothing to abort.
  stalled.stallAfter = 100;
  upstream.on("/live.ts", stalled);

  ClientSocket client(proxy.port);
  ASSERT_TRUE(client.send("GET /" + upstream.url("/live.ts") + kVersionAndHost));
  // Closing earlier could end the connection before the proxy has a transfer running upstream.
  ASSERT_TRUE(upstream.waitForRequests(1));
  client.close();
  EXPECT_TRUE(upstream.waitForAbandoned(1));
  ASSERT_TRUE(proxy.process.waitForLog("Aborting active upstream connection\n"));

  std::string log = requestLog();
  // The order matters: the client's close is logged first and the abort it causes comes directly
  // after.
  EXPECT_NE(log.find("Connection to client closed\nAborting active upstream connection\n"),
            std::string::npos)
      << log;
  // An aborted transfer must not be reported as finished as well.
  EXPECT_EQ(log.find("Upstream request finished"), std::string::npos) << log;
}

TEST_F(AppClientEvents, ShutdownAbortsEveryRunningTransfer) {
  FakeUpstream upstream;
  UpstreamReply stalled = UpstreamReply::text(200, std::string(4096, 's'));
  stalled.stallAfter = 0;
  upstream.on("/live.ts", stalled);

  ClientSocket first(proxy.port), second(proxy.port);
  ASSERT_TRUE(first.send("GET /" + upstream.url("/live.ts") + kVersionAndHost));
  ASSERT_TRUE(second.send("GET /" + upstream.url("/live.ts") + kVersionAndHost));
  // Both transfers must have reached the upstream before the signal, since the abort count below
  // expects two.
  ASSERT_TRUE(upstream.waitForRequests(2));
  proxy.process.signal(SIGTERM);
  EXPECT_EQ(proxy.process.waitExit(), 0);

  std::string log = proxy.process.log();
  // SIGTERM is signal 15, the number the log line shows.
  std::string stop = "Got signal 15, exiting...\nTerminating\n";
  ASSERT_NE(log.find(stop), std::string::npos) << log;
  // Only what follows the stop lines is counted, so closes logged earlier, such as the probe's, do
  // not add to the figures.
  std::string shutdown = log.substr(log.find(stop) + stop.size());
  EXPECT_EQ(occurrences(shutdown, "Aborting active upstream connection\n"), 2u) << shutdown;
  // One abort is expected for each transfer, but one close line more than the two clients opened
  // here.
  EXPECT_EQ(occurrences(shutdown, "Connection to client closed\n"), 3u) << shutdown;
  EXPECT_TRUE(upstream.waitForAbandoned(2));
}

}  // namespace
