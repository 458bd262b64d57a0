// Relays of clients that read nothing share the budget of all client queues:
// together they hold no more than it and one turn each, and every one of
// them still gets its turn.
#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <string>

#include "CoreDriver.h"
#include "LogCapture.h"
#include "NginxUpstream.h"
#include "net/Connection.h"
#include "net/SendBudget.h"
#include "upstream/TransparentProxyCurl.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// All relays held back, none running: what they hold no longer changes.
bool allHeldBack(const ProxyCore& core) {
  for (const auto& entry : core.transfers.connections) {
    if (static_cast<TransparentProxyCurl*>(entry.second)->pause !=
        TransparentProxyCurl::Pause::BackPressure) {
      return false;
    }
  }
  return true;
}

TEST(RelayBudget, StalledClientsHoldTheBudgetAndATurnEachAtMost) {
  constexpr int kClients = 12;
  // One read of libcurl's (256 KiB) lands after the decision to pause; the
  // queue's buffer may be twice what it holds.
  constexpr std::size_t kTurnHeld = 512 * 1024;
  testsupport::NginxUpstream nginx({{"big.ts", 32 * kMiB}});
  LogCapture log;
  net::SendBudget budget(2 * kMiB);
  ProxyCore core;
  std::list<net::Connection> clients;  // socketless: they read nothing
  for (int i = 0; i < kClients; ++i) {
    net::Connection& client = clients.emplace_back(-1, &budget);
    RequestMessage message("/" + nginx.httpUrl("/big.ts"));
    core.routeRequest(&client, &message.message);
  }
  ASSERT_EQ(core.transfers.connections.size(), static_cast<std::size_t>(kClients));

  const auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
  int quietTurns = 0;
  while (quietTurns < 50 && std::chrono::steady_clock::now() < deadline) {
    core.processTransfers();
    core.transfers.curlMulti.wait(nullptr, 0, 10);
    quietTurns = allHeldBack(core) ? quietTurns + 1 : 0;
  }
  EXPECT_TRUE(allHeldBack(core));
  EXPECT_GE(budget.held(), budget.limit());
  EXPECT_LE(budget.held(), budget.limit() + kClients * kTurnHeld);
  for (const net::Connection& client : clients) {
    EXPECT_GT(client.pendingBytes(), 0u) << "a client never had its turn";
  }
}

}  // namespace
