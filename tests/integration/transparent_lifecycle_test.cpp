// Pass-through transfers that end early: a departing client, a shutdown, and
// a client too slow to keep up with its upstream.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FaultSupport.h"
#include "TransparentSupport.h"

namespace {

using testsupport::UpstreamReply;
using transparent::ClientConnection;
using transparent::getRequest;
using transparent::patternBody;
using namespace std::chrono_literals;

// The largest buffer the kernel gives a TCP socket that tunes its own size,
// in the given direction ("tcp_rmem" or "tcp_wmem"): the third number.
std::size_t tcpBufferMax(const std::string& direction) {
  std::ifstream limits("/proc/sys/net/ipv4/" + direction);
  std::size_t least = 0, initial = 0, most = 0;
  limits >> least >> initial >> most;
  return most;
}

class TransparentLifecycle : public ::testing::Test, public transparent::ProxyFixture {
 protected:
  void TearDown() override { stopCleanly(); }
  // A long body that stops after its first 64 KiB until the peer goes away.
  void serveStalled(const std::string& path) {
    UpstreamReply reply = UpstreamReply::text(200, std::string(8 * 1024 * 1024, 's'), "video/mp2t");
    reply.stallAfter = 64 * 1024;
    upstream.on(path, reply);
  }
  // Lines of the log after the start-up line.
  std::string logAfterStart() const {
    std::string log = proxy.process.log();
    return log.substr(log.find('\n') + 1);
  }
};

TEST_F(TransparentLifecycle, DepartingClientAbortsItsTransfer) {
  serveStalled("/live.ts");
  // Let the start-up probe's close be logged before the request.
  ASSERT_TRUE(proxy.process.waitForLog("Connection to client closed\n"));
  ClientConnection client(proxy.port, getRequest(target("/live.ts")));
  client.read(64 * 1024);
  ASSERT_GE(client.received, 64u * 1024);
  client.close();

  ASSERT_TRUE(proxy.process.waitForLog("Aborting active upstream connection\n"));
  EXPECT_TRUE(upstream.waitForAbandoned(1));
  std::this_thread::sleep_for(300ms);  // room for anything that should not come
  EXPECT_EQ(logAfterStart(),
            "Connection to client closed\n"
            "Client request: GET " + target("/live.ts") + "\n"
            "Using transparent proxy\n"
            "Connection to client closed\n"
            "Aborting active upstream connection\n");
}

TEST_F(TransparentLifecycle, ShutdownAbortsEachRunningTransferOnce) {
  const int kClients = 3;
  std::vector<std::unique_ptr<ClientConnection>> clients;
  for (int i = 0; i < kClients; ++i) {
    std::string path = "/live" + std::to_string(i) + ".ts";
    serveStalled(path);
    clients.push_back(std::make_unique<ClientConnection>(proxy.port, getRequest(target(path))));
  }
  for (auto& client : clients) ASSERT_GE(client->read(64 * 1024).size(), 64u * 1024);

  stopCleanly();
  EXPECT_EQ(count("Aborting active upstream connection\n"), 3u);
  EXPECT_EQ(count("Upstream request finished"), 0u);
  EXPECT_TRUE(upstream.waitForAbandoned(kClients));
  for (auto& client : clients) {
    client->read(SIZE_MAX);
    EXPECT_TRUE(client->closedByServer);
  }
}

TEST_F(TransparentLifecycle, SlowClientHoldsTheUpstreamBackAndGetsEveryByte) {
  const std::size_t kBody = 128 * 1024 * 1024;
  const std::string body = patternBody(kBody);
  upstream.on("/movie.ts", UpstreamReply::text(200, body, "video/mp2t"));
  ClientConnection client(proxy.port, getRequest(target("/movie.ts")));

  // The client reads nothing for a while: the upstream must be held back by
  // what the proxy and the socket buffers between them can hold. It has
  // settled once a whole second has passed without a byte, so that a pause of
  // a loaded machine is not taken for it.
  std::size_t settled = 0;
  for (int i = 0, still = 0; i < 250 && still < 5; ++i) {
    std::this_thread::sleep_for(200ms);
    std::size_t now = upstream.bytesSent();
    still = now == settled && now > body.size() / 1000 ? still + 1 : 0;
    settled = now;
  }
  // Between upstream and client: a send and a receive buffer on each side,
  // each as large as the kernel lets it grow, and what the proxy holds
  // (the client's queue and libcurl's receive buffer).
  const std::size_t inFlight =
      2 * (tcpBufferMax("tcp_rmem") + tcpBufferMax("tcp_wmem")) + 2 * 1024 * 1024;
  ASSERT_LT(inFlight, kBody) << "socket buffers this large cannot show a held-back upstream";
  EXPECT_LT(settled, inFlight);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(upstream.bytesSent(), settled) << "the upstream still moves while nobody reads";

  std::string received = client.read(SIZE_MAX, 120s);  // ten times what a sanitized build takes
  ASSERT_TRUE(client.closedByServer);
  std::size_t headEnd = received.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  EXPECT_TRUE(received.compare(headEnd + 4, std::string::npos, body) == 0)
      << "relayed " << received.size() - headEnd - 4 << " of " << kBody;
#if !defined(__SANITIZE_ADDRESS__)
  // Without back-pressure the proxy would have held most of the body.
  if (testsupport::underEmulation()) {
    std::cout << "peak resident memory not checked: under emulation it is the emulator's too\n";
  } else {
    EXPECT_LT(fault::peakResidentKiB(proxy.process.pid()), 32u * 1024);
  }
#endif
}

}  // namespace
