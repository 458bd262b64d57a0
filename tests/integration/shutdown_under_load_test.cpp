// SIGTERM while 64 transfers run: status 0, every transfer aborted exactly
// once, every client closed, nothing leaked (the sanitized build checks leaks
// at exit; a plain build is also run under Valgrind when it is installed).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FaultSupport.h"
#include "Occurrences.h"

namespace {

using testsupport::occurrences;
using testsupport::UpstreamReply;
using transparent::ClientConnection;
using transparent::getRequest;
using namespace std::chrono_literals;

constexpr int kTransfers = 64;

// Starts kTransfers transfers through a proxy run with prefix, then stops it.
// Three in four are relaying a body that has stalled; the rest have the
// upstream's head but no body byte yet, so nothing has reached their client.
void shutDownUnderLoad(const std::vector<std::string>& prefix, std::chrono::seconds patience) {
  testsupport::FakeUpstream upstream;
  UpstreamReply relaying = UpstreamReply::text(200, std::string(1024 * 1024, 'r'), "video/mp2t");
  relaying.stallAfter = 64 * 1024;
  upstream.on("/relaying.ts", relaying);
  UpstreamReply waiting = relaying;
  waiting.stallAfter = 0;
  upstream.on("/waiting.ts", waiting);

  testsupport::RunningProxy proxy({}, prefix);
  ASSERT_TRUE(proxy.process.waitForLog("Connection to client closed\n", patience));  // the probe
  if (!prefix.empty() && prefix.front() == "valgrind") {
    // The proxy really runs inside Valgrind's memory checker.
    char exe[256] = {};
    ::readlink(("/proc/" + std::to_string(proxy.process.pid()) + "/exe").c_str(), exe,
               sizeof exe - 1);
    ASSERT_NE(std::string(exe).find("memcheck"), std::string::npos) << exe;
  }
  const std::size_t probes = occurrences(proxy.process.log(), "Connection to client closed\n");

  std::vector<std::unique_ptr<ClientConnection>> clients;
  for (int i = 0; i < kTransfers; ++i) {
    const char* path = i % 4 == 3 ? "/waiting.ts" : "/relaying.ts";
    clients.push_back(
        std::make_unique<ClientConnection>(proxy.port, getRequest("/" + upstream.url(path))));
    ASSERT_TRUE(clients.back()->connected);
  }
  for (int i = 0; i < kTransfers; ++i) {
    if (i % 4 == 3) continue;
    ASSERT_GE(clients[i]->read(64 * 1024, patience).size(), 64u * 1024) << i;
  }
  ASSERT_TRUE(upstream.waitForRequests(kTransfers, patience));

  proxy.process.stopCleanly(patience);
  const std::string log = proxy.process.log();
  EXPECT_EQ(occurrences(log, "Aborting active upstream connection\n"), std::size_t{kTransfers});
  EXPECT_EQ(occurrences(log, "Upstream request finished"), 0u);
  // Every client connection and the listener, each closed once.
  EXPECT_EQ(occurrences(log, "Connection to client closed\n"), probes + kTransfers + 1);
  EXPECT_NE(log.find("Got signal 15, exiting...\nTerminating\n"), std::string::npos);
  EXPECT_TRUE(upstream.waitForAbandoned(kTransfers, patience));
  for (auto& client : clients) {
    client->read(SIZE_MAX);
    EXPECT_TRUE(client->closedByServer);
  }
}

TEST(ShutdownUnderLoad, SixtyFourTransfersAreAbortedOnceAndTheExitIsClean) {
  shutDownUnderLoad({}, testsupport::kPatience);
}

TEST(ShutdownUnderLoad, UnderValgrindNothingLeaksOrGoesWrong) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "Valgrind cannot run a sanitized binary";
#else
  if (testsupport::underEmulation()) GTEST_SKIP() << "Valgrind cannot run the emulated binary";
  if (std::system("valgrind --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no valgrind";
  // Any error, or memory lost for good, turns the exit status into 99.
  shutDownUnderLoad({"valgrind", "--quiet", "--error-exitcode=99", "--leak-check=full",
                     "--show-leak-kinds=definite,indirect",
                     "--errors-for-leak-kinds=definite,indirect"},
                    60s);
#endif
}

}  // namespace
