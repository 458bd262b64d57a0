// A name server that takes its time: a preloaded getaddrinfo makes every name
// ending in ".slow" take 100 seconds. Abandoning such a transfer, or stopping
// the proxy during the lookup, must not wait for it.
#include <signal.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FaultSupport.h"

namespace {

using transparent::ClientConnection;
using transparent::getRequest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::string> slowResolver() {
  return {"env", std::string("LD_PRELOAD=") + HLSGATE_SLOW_RESOLVER_SHIM,
          // With a sanitizer, the preloaded library comes before its runtime.
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

class SlowResolver : public fault::FaultFixture {
 protected:
  SlowResolver() : FaultFixture(slowResolver()) {}

  // A client asks for a slow name; returns once its lookup is under way.
  std::unique_ptr<ClientConnection> askForASlowName(const std::string& host) {
    const std::size_t started = count("Using transparent proxy\n");
    auto client = std::make_unique<ClientConnection>(proxy.port, getRequest("/http://" + host + "/"));
    EXPECT_TRUE(waitForCount("Using transparent proxy\n", started + 1));
    std::this_thread::sleep_for(300ms);  // a few turns of the loop: the resolver runs
    return client;
  }
};

TEST_F(SlowResolver, AnAbandonedLookupHoldsUpNobody) {
  expectStillAnswers();
  askForASlowName("y.slow").reset();  // the player gives up
  ASSERT_TRUE(waitForCount("Aborting active upstream connection\n", 1));
  const auto start = Clock::now();
  expectStillAnswers();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::cout << "[ measured ] request after an abandoned lookup took " << took.count() << " ms\n";
  EXPECT_LT(took, 10s);
}

TEST_F(SlowResolver, AStopDuringALookupIsPrompt) {
  auto waiting = askForASlowName("z.slow");
  const auto start = Clock::now();
  stopped = true;  // stopped here, not by the fixture
  proxy.process.signal(SIGTERM);
  EXPECT_EQ(proxy.process.waitExit(30s), 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::cout << "[ measured ] stop during a lookup took " << took.count() << " ms\n";
  EXPECT_EQ(proxy.process.log().find("Sanitizer"), std::string::npos) << proxy.process.log();
}

}  // namespace
