// Upstreams as CDNs run them: nginx with TLS offering HTTP/2, and plain
// HTTP/1.1. The player speaks HTTP/1.1 to the proxy and must get an HTTP/1.1
// reply, and clients that stop reading must not pile up the body in memory.
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FaultSupport.h"
#include "NginxUpstream.h"
#include "Occurrences.h"
#include "Patience.h"
#include "StatusSupport.h"

namespace {

using testsupport::NginxUpstream;
using testsupport::parseReply;
using testsupport::RunningProxy;
using transparent::ClientConnection;
using transparent::getRequest;
using namespace std::chrono_literals;

constexpr std::size_t kBigBody = 64 * 1024 * 1024;
constexpr std::size_t kReadBeforeStopping = 4 * 1024 * 1024;

class TlsUpstream : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the private mount namespace needs root";
    nginx = std::make_unique<NginxUpstream>(
        std::vector<std::pair<std::string, std::size_t>>{{"big.bin", kBigBody}});
  }

  // The proxy, trusting the test certificate, with extra words before it.
  std::unique_ptr<RunningProxy> startProxy(const std::vector<std::string>& more = {}) {
    std::vector<std::string> prefix = nginx->trustingPrefix();
    prefix.insert(prefix.end(), more.begin(), more.end());
    return std::make_unique<RunningProxy>(std::vector<std::string>{}, prefix);
  }

  std::unique_ptr<NginxUpstream> nginx;
};

TEST_F(TlsUpstream, ThePlayerGetsAnHttp11Reply) {
  auto proxy = startProxy();
  for (const std::string& url : {nginx->httpsUrl("/small.txt"), nginx->httpUrl("/small.txt")}) {
    testsupport::Reply reply = parseReply(testsupport::get(proxy->port, "/" + url));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK") << url;
    EXPECT_NE(reply.head.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << reply.head;
    EXPECT_EQ(reply.body, "small\n") << url;
  }
  proxy->process.stopCleanly();
}

// Eight clients ask for 64 MiB and stop reading. The proxy holds at most
// about the back-pressure bound per client (3 MiB each is allowed); once the clients have accepted
// nothing for the client time limit (lowered to 10 s here) they are closed,
// their transfers aborted, and the descriptors come back.
TEST_F(TlsUpstream, ClientsThatStopReadingStayBoundedAndAreClosed) {
  constexpr int kClients = 8;
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "HTTP/1.1");
    auto proxy = startProxy({"env", "HLSGATE_TEST_TIME_LIMIT=10"});
    const pid_t pid = proxy->process.pid();
    const std::string target = "/" + (tls ? nginx->httpsUrl("/big.bin") : nginx->httpUrl("/big.bin"));
    EXPECT_EQ(parseReply(testsupport::get(proxy->port, "/" + nginx->httpUrl("/small.txt"))).body,
              "small\n");
    const std::size_t idleDescriptors = fault::openDescriptors(pid);
    const std::size_t idleKiB = fault::residentKiB(pid);

    // Each reads a few MiB, as a player does before it pauses, so that its
    // transfer has been held back and let go again, then stops.
    std::vector<std::unique_ptr<ClientConnection>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<ClientConnection>(proxy->port, getRequest(target)));
    }
    for (auto& client : clients) client->read(kReadBeforeStopping);
    // The highest figures over the next seconds, while every client stalls.
    std::size_t peakKiB = 0, peakDescriptors = 0;
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(100ms);
      peakKiB = std::max(peakKiB, fault::residentKiB(pid));
      peakDescriptors = std::max(peakDescriptors, fault::openDescriptors(pid));
    }
    std::cout << "[ measured ] " << (tls ? "TLS" : "HTTP/1.1") << ": idle " << idleKiB
              << " KiB, " << idleDescriptors << " descriptors; " << kClients
              << " stalled clients: peak " << peakKiB << " KiB, " << peakDescriptors
              << " descriptors\n";
    // About the back-pressure bound and the buffers of one connection each;
    // HTTP/2's stream windows held hundreds of MiB here.
    fault::expectResidentAtMost(peakKiB, idleKiB + kClients * 3 * 1024);

    // The stalled clients are closed and their transfers aborted, each once.
    auto count = [&](const std::string& text) {
      return testsupport::occurrences(proxy->process.log(), text);
    };
    // Ten times the client time limit.
    const bool closed = testsupport::eventually(
        [&] { return count("Aborting active upstream connection\n") == kClients; }, 100s);
    EXPECT_TRUE(closed) << proxy->process.log();
    EXPECT_EQ(count("Client accepts no data, closing connection\n"), std::size_t{kClients});
    for (auto& client : clients) {
      client->read(SIZE_MAX);
      EXPECT_TRUE(client->closedByServer);
    }
    const bool returned =
        testsupport::eventually([&] { return fault::openDescriptors(pid) <= idleDescriptors; });
    std::cout << "[ measured ] " << (tls ? "TLS" : "HTTP/1.1") << ": after the limit "
              << fault::residentKiB(pid) << " KiB, " << fault::openDescriptors(pid)
              << " descriptors\n";
    EXPECT_TRUE(returned);
    proxy->process.stopCleanly();
  }
}

// What the upstream connections did, as the status counts it: the first
// request makes a connection with a full handshake, the next ones reuse it,
// and a request while a download holds it makes a second connection that
// resumes the first one's TLS session from the server's session cache
// (libcurl offers no session tickets over TLS 1.2).
TEST_F(TlsUpstream, StatusCountsHandshakesReusesAndResumedSessions) {
  nginx = std::make_unique<NginxUpstream>(
      std::vector<std::pair<std::string, std::size_t>>{{"big.bin", kBigBody}},
      "  ssl_session_cache shared:TLS:1m;\n");
  auto proxy = startProxy();
  const std::string small = "/" + nginx->httpsUrl("/small.txt");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(parseReply(testsupport::get(proxy->port, small)).body, "small\n");
  }
  ClientConnection holder(proxy->port, getRequest("/" + nginx->httpsUrl("/big.bin")));
  ASSERT_GE(holder.read(kReadBeforeStopping).size(), kReadBeforeStopping);
  EXPECT_EQ(parseReply(testsupport::get(proxy->port, small)).body, "small\n");

  const status::Figures figures =
      status::readWithPython("json", status::page(proxy->port, "/status.json"));
  EXPECT_EQ(status::number(figures, "upstream.connections.opened"), 2);
  EXPECT_EQ(status::number(figures, "upstream.connections.reused"), 2);
  EXPECT_EQ(status::number(figures, "upstream.tls.handshakes"), 2);
  EXPECT_EQ(status::number(figures, "upstream.tls.resumed"), 1);
  EXPECT_EQ(status::number(figures, "upstream.connections.in_use"), 1);
  EXPECT_EQ(status::number(figures, "upstream.connections.idle"), 1);
  holder.close();
  proxy->process.stopCleanly();
}

}  // namespace
