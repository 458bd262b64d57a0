// The client limit and the budget of all client queues, through the built
// binary: a client beyond the limit is told at once and served once a slot
// frees; a client that reads slowly gets every byte while others that read
// nothing hold the whole budget.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NginxUpstream.h"
#include "Patience.h"
#include "TransparentSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::UpstreamReply;
using transparent::ClientConnection;
using transparent::getRequest;

constexpr std::size_t kMiB = 1024 * 1024;

TEST(ClientLimit, AClientBeyondTheLimitGets503AtOnceUntilASlotFrees) {
  testsupport::FakeUpstream upstream;
  UpstreamReply held = UpstreamReply::text(200, std::string(64 * 1024, 'h'), "video/mp2t");
  held.stallAfter = 1024;
  upstream.on("/held.ts", held);
  upstream.on("/small.txt", UpstreamReply::text(200, "small"));
  testsupport::RunningProxy proxy({"--max-clients", "2"});
  const std::string heldRequest = getRequest("/" + upstream.url("/held.ts"));
  auto first = std::make_unique<ClientConnection>(proxy.port, heldRequest);
  ClientConnection second(proxy.port, heldRequest);
  for (ClientConnection* client : {first.get(), &second}) {
    EXPECT_NE(client->read(1024).find("HTTP/1.1 200"), std::string::npos);
  }

  // The two slots stay taken: the answer comes at once or not at all.
  ClientConnection third(proxy.port, getRequest("/" + upstream.url("/small.txt")));
  const testsupport::Reply refused = testsupport::parseReply(third.read(SIZE_MAX, 2000ms));
  EXPECT_EQ(refused.statusLine, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(refused.body, "");
  EXPECT_TRUE(third.closedByServer);
  const std::string log = proxy.process.log();
  EXPECT_EQ(testsupport::occurrences(log, "Client limit reached, answering 503\n"), 1u) << log;
  EXPECT_EQ(upstream.requestCount(), 2u);

  first.reset();
  ASSERT_TRUE(testsupport::eventually([&] {
    return testsupport::occurrences(proxy.process.log(), "Aborting active upstream connection") == 1;
  }));
  const testsupport::Reply served =
      testsupport::parseReply(testsupport::get(proxy.port, "/" + upstream.url("/small.txt")));
  EXPECT_EQ(served.statusLine, "HTTP/1.1 200 Status");
  EXPECT_EQ(served.body, "small");
  proxy.process.stopCleanly();
}

// Clients that read nothing use the budget up (each may queue 1 MiB, the
// budget is 8 MiB); a client that reads a little at a time still gets its
// body whole and in order.
TEST(ClientBudget, ASlowReaderGetsEveryByteWhileOthersHoldTheBudget) {
  const std::string body = transparent::patternBody(12 * kMiB);
  testsupport::NginxUpstream nginx({{"big.ts", 64 * kMiB}});
  nginx.write("pattern.ts", body);
  testsupport::RunningProxy proxy;
  std::vector<std::unique_ptr<ClientConnection>> stalled;
  for (int i = 0; i < 24; ++i) {
    stalled.push_back(
        std::make_unique<ClientConnection>(proxy.port, getRequest("/" + nginx.httpUrl("/big.ts"))));
  }
  for (auto& client : stalled) {
    EXPECT_NE(client->read(1024).find("HTTP/1.1 200"), std::string::npos);
  }
  std::this_thread::sleep_for(500ms);  // their relays fill what they may

  ClientConnection slow(proxy.port, getRequest("/" + nginx.httpUrl("/pattern.ts")));
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!slow.closedByServer && std::chrono::steady_clock::now() < deadline) {
    got += slow.read(slow.received + 16 * 1024, 1000ms);
    std::this_thread::sleep_for(1ms);
  }
  const testsupport::Reply reply = testsupport::parseReply(got);
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.body.size(), body.size());
  EXPECT_TRUE(reply.body == body) << "the slow reader's body differs";
  const std::string log = proxy.process.log();
  EXPECT_EQ(log.find("Client accepts no data"), std::string::npos) << log;
  proxy.process.stopCleanly();
}

}  // namespace
