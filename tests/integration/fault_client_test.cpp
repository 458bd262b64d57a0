// Clients that misbehave: they leave before, during or after the upstream's
// answer, send half a request and wait, or hold many idle connections. The
// proxy stays up, keeps answering, logs what happened, and its memory and
// descriptors come back.
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientSocket.h"
#include "FaultSupport.h"

namespace {

using testsupport::ClientSocket;
using testsupport::UpstreamReply;
using transparent::ClientConnection;
using transparent::getRequest;
using namespace std::chrono_literals;

class FaultClient : public fault::FaultFixture {
 protected:
  explicit FaultClient(const std::vector<std::string>& prefix = {}) : FaultFixture(prefix) {
    fault::raiseOwnDescriptorLimit();
    // Let the start-up probe's close be logged before the test counts lines.
    proxy.process.waitForLog("Connection to client closed\n");
  }

  // Opens count idle connections, checks that the proxy answers meanwhile,
  // then closes them all.
  void idleRound(int count) {
    std::vector<std::unique_ptr<ClientSocket>> idle;
    for (int i = 0; i < count; ++i) {
      idle.push_back(std::make_unique<ClientSocket>(proxy.port));
      ASSERT_TRUE(idle.back()->connected) << "connection " << i;
    }
    expectStillAnswers();
  }
};

struct Departure {
  const char* name;
  const char* path;
  // What the client does with its connection once the request is sent.
  std::function<void(FaultClient&, ClientConnection&)> leave;
  bool aborts;  // whether a transfer is still running when it leaves
};

TEST_F(FaultClient, LeavingBeforeDuringOrAfterTheAnswer) {
  UpstreamReply slow = UpstreamReply::text(200, "late");
  slow.delay = 3s;
  upstream.on("/slow.txt", slow);
  UpstreamReply stalled = UpstreamReply::text(200, std::string(1024 * 1024, 'd'), "video/mp2t");
  stalled.stallAfter = 64 * 1024;
  upstream.on("/stalled.ts", stalled);
  // Larger than the socket buffers: the proxy is still writing when the
  // client goes without reading.
  upstream.on("/big.ts", UpstreamReply::text(200, std::string(32 * 1024 * 1024, 'b'), "video/mp2t"));

  const Departure departures[] = {
      {"before the upstream answers", "/slow.txt",
       [](FaultClient&, ClientConnection& c) { c.close(); },
       true},
      {"during the body", "/stalled.ts",
       [](FaultClient&, ClientConnection& c) {
         ASSERT_GE(c.read(64 * 1024).size(), 64u * 1024);
         c.close();
       },
       true},
      {"after the answer, unread", "/probe.txt",
       [](FaultClient& t, ClientConnection& c) {
         ASSERT_TRUE(t.waitForCount("Upstream request finished with HTTP code 200",
                                    t.count("Upstream request finished with HTTP code 200") + 1));
         c.close();
       },
       false},
      {"in the middle of a large answer, unread", "/big.ts",
       [](FaultClient&, ClientConnection& c) {
         std::this_thread::sleep_for(200ms);
         c.close();
       },
       true},
  };

  expectStillAnswers();
  const std::size_t descriptors = fault::openDescriptors(pid());
  std::size_t resident = 0;
  std::size_t aborts = 0;
  for (int round = 0; round < 3; ++round) {
    for (const Departure& d : departures) {
      SCOPED_TRACE(d.name);
      const std::size_t closes = count("Connection to client closed");
      ClientConnection client(proxy.port, getRequest(target(d.path)));
      ASSERT_TRUE(waitForCount("Client request: GET " + target(d.path), round + 1));
      d.leave(*this, client);
      EXPECT_TRUE(waitForCount("Connection to client closed", closes + 1));
      aborts += d.aborts;
      EXPECT_TRUE(waitForCount("Aborting active upstream connection", aborts));
      expectStillAnswers();
    }
    EXPECT_TRUE(waitForDescriptors(descriptors)) << "round " << round;
    if (round == 0) resident = fault::residentKiB(pid());  // after the warm-up round
  }
  EXPECT_EQ(count("Aborting active upstream connection"), aborts);
  fault::expectResidentAtMost(fault::residentKiB(pid()), resident + fault::kMemoryToleranceKiB);
}

TEST_F(FaultClient, HalfARequestWaitsWithoutBlockingOthers) {
  const std::string request = getRequest(target("/probe.txt"));
  const std::string firstHalf = request.substr(0, request.size() / 2);

  ClientSocket patient(proxy.port);
  ClientSocket leaver(proxy.port);
  ASSERT_TRUE(patient.send(firstHalf));
  ASSERT_TRUE(leaver.send(firstHalf));
  std::this_thread::sleep_for(200ms);
  expectStillAnswers();

  // The one that leaves is closed without a request; the one that finishes
  // its request later gets the answer.
  leaver.close();
  ASSERT_TRUE(patient.send(request.substr(firstHalf.size())));
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(patient.fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, n);
  EXPECT_EQ(testsupport::parseReply(got).body, "still here");
  EXPECT_EQ(count("Client request: "), 2u);
  EXPECT_EQ(count("Aborting active upstream connection"), 0u);
}

TEST_F(FaultClient, AThousandIdleConnections) {
  expectStillAnswers();
  const std::size_t descriptors = fault::openDescriptors(pid());
  const std::size_t closes = count("Connection to client closed");
  idleRound(1000);
  ASSERT_TRUE(waitForCount("Connection to client closed", closes + 1001));
  ASSERT_TRUE(waitForDescriptors(descriptors));
  const std::size_t resident = fault::residentKiB(pid());
  idleRound(1000);
  idleRound(1000);
  EXPECT_TRUE(waitForCount("Connection to client closed", closes + 3003));
  EXPECT_TRUE(waitForDescriptors(descriptors));
  EXPECT_EQ(count("Client request: "), 4u);
  fault::expectResidentAtMost(fault::residentKiB(pid()), resident + fault::kMemoryToleranceKiB);
}

// The proxy's clocks run a hundred times faster, so that its one-minute time
// limit for a request passes in 0.6 s. The library is preloaded through env,
// which execs the proxy in its own place (the faketime command would stay in
// between and take the signals).
std::vector<std::string> fastClock() {
  return {"env", "LD_PRELOAD=" + testsupport::fakeTimeLibrary(), "FAKETIME=+0 x100",
          // The upstream's own one-minute limit for a transfer that receives
          // nothing would race the request limit: it is moved out of the way.
          "HLSGATE_TEST_TIME_LIMIT=600",
          // With a sanitizer, the preloaded library comes before its runtime.
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

class FaultClientFastClock : public FaultClient {
 protected:
  FaultClientFastClock() : FaultClient(fastClock()) {}
  void SetUp() override {
    if (testsupport::fakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed";
    // Seen with Debian 12's qemu-user 7.2: the emulated proxy loads the
    // target's libfaketime and its waits shrink a hundredfold, yet its
    // request limit never fires.
    if (testsupport::underEmulation())
      GTEST_SKIP() << "libfaketime's clock does not reach the proxy's time limits under qemu-user";
  }
};

TEST_F(FaultClientFastClock, ClientsWithoutAWholeRequestAreAnsweredInTime) {
  // A transfer that outlives the limit is not cut: the limit is for the request.
  UpstreamReply slow = UpstreamReply::text(200, std::string(100000, 's'), "video/mp2t");
  slow.stallAfter = 1000;
  upstream.on("/slow.ts", slow);
  ClientConnection served(proxy.port, getRequest(target("/slow.ts")));
  std::string relayed = served.read(1000);
  ASSERT_GE(relayed.size(), 1000u);

  const std::string request = getRequest(target("/probe.txt"));
  ClientConnection idle(proxy.port, "");
  ClientConnection half(proxy.port, request.substr(0, request.size() / 2));
  for (ClientConnection* waiting : {&idle, &half}) {
    testsupport::Reply reply = testsupport::parseReply(waiting->read(SIZE_MAX));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 408 Request Timeout");
    EXPECT_TRUE(waiting->closedByServer);
  }
  EXPECT_EQ(count("Bad client request: 408 (request not complete in time)\n"), 2u);

  upstream.release();
  relayed += served.read(SIZE_MAX);
  EXPECT_TRUE(served.closedByServer);
  EXPECT_EQ(testsupport::parseReply(relayed).body, slow.body);
  expectStillAnswers();
}

// The proxy started with room for 64 descriptors only.
class FaultClientFewDescriptors : public FaultClient {
 protected:
  FaultClientFewDescriptors() : FaultClient({"prlimit", "--nofile=64:64", "--"}) {}
};

TEST_F(FaultClientFewDescriptors, OutOfDescriptorsRefusesWithoutSpinning) {
  expectStillAnswers();
  const std::size_t descriptors = fault::openDescriptors(pid());
  std::vector<std::unique_ptr<ClientSocket>> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<ClientSocket>(proxy.port));

  // While at the limit the proxy does not spin on the listening socket.
  std::this_thread::sleep_for(200ms);
  const long ticks = fault::cpuTicks(pid());
  std::this_thread::sleep_for(1s);
  EXPECT_LT(fault::cpuTicks(pid()) - ticks, sysconf(_SC_CLK_TCK) / 5) << "CPU used in one second";

  // The connections beyond the limit are closed at once, not left waiting,
  // and each refusal is logged.
  ASSERT_TRUE(waitForCount("Cannot accept client connection: Too many open files\n", 40));
  std::vector<pollfd> sockets;
  for (auto& socket : idle) sockets.push_back(pollfd{socket->fd, POLLIN, 0});
  ::poll(sockets.data(), sockets.size(), 100);
  std::size_t refused = 0;
  for (const pollfd& p : sockets) {
    char byte;
    if (p.revents != 0 && ::recv(p.fd, &byte, 1, 0) == 0) ++refused;
  }
  EXPECT_EQ(refused, count("Cannot accept client connection: "));

  idle.clear();
  EXPECT_TRUE(waitForDescriptors(descriptors));
  expectStillAnswers();
}

}  // namespace
