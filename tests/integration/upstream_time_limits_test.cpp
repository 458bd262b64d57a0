// Time limits with the binary's test setting that lowers each to 2 seconds:
// an upstream that does not connect or sends nothing fails, a transfer held
// back for a slow client is never cut, and a client that reads nothing is
// closed.
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FaultSupport.h"

namespace {

using testsupport::ClientSocket;
using testsupport::parseReply;
using testsupport::UpstreamReply;
using transparent::ClientConnection;
using transparent::getRequest;
using namespace std::chrono_literals;

class TimeLimits : public fault::FaultFixture {
 protected:
  TimeLimits() : FaultFixture({"env", "HLSGATE_TEST_TIME_LIMIT=2"}) {}
};

// A listening socket whose accept queue is full, so that a connection
// attempt is never answered: its SYNs are dropped.
class Unanswered {
 public:
  Unanswered() : listenFd(testsupport::listenOnLoopback(0, port)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Fill the queue; one of these may stay half open, which is as good.
    for (int i = 0; i < 3; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers.push_back(fd);
    }
    std::this_thread::sleep_for(100ms);
  }
  ~Unanswered() {
    for (int fd : fillers) ::close(fd);
    ::close(listenFd);
  }
  int port = 0;  // before listenFd, which sets it
  int listenFd;
  std::vector<int> fillers;
};

TEST_F(TimeLimits, AnUpstreamThatDoesNotConnectOrSendsNothingFails) {
  Unanswered unanswered;
  UpstreamReply silent = UpstreamReply::text(200, "late");
  silent.delay = 60s;
  upstream.on("/silent.ts", silent);
  UpstreamReply stalled = UpstreamReply::text(200, std::string(100000, 's'), "video/mp2t");
  stalled.stallAfter = 1000;
  upstream.on("/stalled.ts", stalled);

  const auto start = std::chrono::steady_clock::now();
  const std::string unansweredUrl = "/http://127.0.0.1:" + std::to_string(unanswered.port) + "/x.ts";
  ClientConnection connecting(proxy.port, getRequest(unansweredUrl));
  ClientConnection waiting(proxy.port, getRequest(target("/silent.ts")));
  ClientConnection cut(proxy.port, getRequest(target("/stalled.ts")));
  for (ClientConnection* client : {&connecting, &waiting}) {
    testsupport::Reply reply = parseReply(client->read(SIZE_MAX, 30s));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 502 Bad Gateway");
    EXPECT_TRUE(client->closedByServer);
  }
  // What had arrived is relayed; then the connection closes.
  testsupport::Reply partial = parseReply(cut.read(SIZE_MAX, 30s));
  EXPECT_TRUE(cut.closedByServer);
  EXPECT_EQ(partial.statusLine, "HTTP/1.1 200 Status");
  EXPECT_EQ(partial.body, std::string(1000, 's'));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

  EXPECT_EQ(count("Upstream request finished with error #28 (Timeout was reached)\n"), 2u);
  EXPECT_EQ(count("Upstream request failed after its status: error #28 (Timeout was reached)\n"),
            1u);
  expectStillAnswers();
}

// The client reads 16 KiB every 100 ms through a small receive buffer: the
// transfer stays paused by back-pressure for seconds at a stretch, longer
// than the upstream limit, while the client's queue moves within its own.
TEST_F(TimeLimits, ATransferHeldBackForASlowClientIsNeverCut) {
  const std::string body = transparent::patternBody(3 * 1024 * 1024);
  upstream.on("/movie.ts", UpstreamReply::text(200, body, "video/mp2t"));
  ClientSocket client(proxy.port);
  int receiveBuffer = 64 * 1024;
  ::setsockopt(client.fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  ASSERT_TRUE(client.send(getRequest(target("/movie.ts"))));

  std::string received;
  bool closed = false;
  char buffer[16 * 1024];
  for (int i = 0; i < 1200 && !closed; ++i) {
    std::this_thread::sleep_for(100ms);
    ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    closed = n == 0;
  }
  ASSERT_TRUE(closed);
  testsupport::Reply reply = parseReply(received);
  EXPECT_EQ(reply.body.size(), body.size());
  EXPECT_TRUE(reply.body == body);
  EXPECT_EQ(count("error #28"), 0u) << proxy.process.log();
  EXPECT_EQ(count("Client accepts no data"), 0u);
}

// A client that reads nothing is closed once its reply has not moved for
// the limit, and its transfer aborted; others go on.
TEST_F(TimeLimits, AClientThatReadsNothingIsClosed) {
  expectStillAnswers();  // libcurl's connection to the upstream is now cached
  const std::size_t descriptors = fault::openDescriptors(pid());
  UpstreamReply endless = UpstreamReply::text(200, std::string(64 * 1024 * 1024, 'e'), "video/mp2t");
  upstream.on("/endless.ts", endless);
  ClientConnection idle(proxy.port, getRequest(target("/endless.ts")));
  ASSERT_TRUE(waitForCount("Client accepts no data, closing connection\n", 1, 30s));
  EXPECT_TRUE(waitForCount("Aborting active upstream connection\n", 1));
  expectStillAnswers();
  EXPECT_TRUE(waitForDescriptors(descriptors));
}

}  // namespace
