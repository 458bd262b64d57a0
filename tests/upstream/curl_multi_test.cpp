// The multi handle's cache of upstream connections: kept for the next
// transfers while others run, at most kMaxIdleConnections left idle, none
// kept once no transfer has run for the idle time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FakeUpstream.h"
#include "Patience.h"
#include "ServerProcess.h"
#include "upstream/CurlEasy.h"
#include "upstream/CurlMulti.h"

namespace {

using testsupport::FakeUpstream;
using testsupport::UpstreamReply;

// Stops receiving at the status line until resumed, so that the test decides
// when, and in which order, transfers finish.
class HeldTransfer : public CurlEasy {
 public:
  explicit HeldTransfer(const std::string& url) : CurlEasy(url) {}
  void writeHeader(const char*, std::size_t) override {
    if (!held && !resumed) {
      held = true;
      curl_easy_pause(handle, CURLPAUSE_RECV);
    }
  }
  void resume() {
    resumed = true;
    curl_easy_pause(handle, CURLPAUSE_CONT);
  }
  bool held = false;
  bool resumed = false;
  bool finished = false;
};

// Established connections this process holds to the port, as the kernel
// lists them.
// Established TCP connections of this process to the port, read from its
// own sockets: /proc/net/tcp lists the whole machine's, and a read of it
// while tests beside this one open and close connections may show an entry
// twice or not at all.
std::size_t openConnectionsTo(int port) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) {
      continue;
    }
    tcp_info info{};
    socklen_t infoLength = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) == 0 &&
        info.tcpi_state == TCP_ESTABLISHED) {
      ++count;
    }
  }
  return count;
}

class ConnectionCache : public ::testing::Test {
 protected:
  explicit ConnectionCache(CurlMulti::Clock::duration maxIdleTime = CurlMulti::kMaxIdleTime)
      : multi(maxIdleTime) {
    upstream.on("/small", UpstreamReply::text(200, "small"));
  }

  HeldTransfer* start() {
    transfers.push_back(std::make_unique<HeldTransfer>(upstream.url("/small")));
    multi.add(transfers.back().get());
    return transfers.back().get();
  }

  // Runs libcurl until done() holds, removing finished transfers as the
  // proxy does; false when it does not come to pass.
  template <typename Done>
  bool runUntil(Done done) {
    auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      multi.wait(nullptr, 0, 10);
      multi.act([this](CURL* easy, CURLcode result) {
        auto* transfer = static_cast<HeldTransfer*>(multi.handles.at(easy));
        EXPECT_EQ(result, CURLE_OK) << transfer->errorBuffer;
        transfer->finished = true;
        multi.remove(easy);
      });
    }
    return true;
  }
  template <typename Transfers>
  static bool allHeld(const Transfers& transfers) {
    for (auto* transfer : transfers) {
      if (!transfer->held) return false;
    }
    return true;
  }

  FakeUpstream upstream;
  std::vector<std::unique_ptr<HeldTransfer>> transfers;
  CurlMulti multi;
};

TEST_F(ConnectionCache, KeepsConnectionsForNewTransfersWhileOthersRunAndLeavesAtMostTheBoundIdle) {
  // More transfers at once than connections may stay idle.
  constexpr std::size_t kConcurrent = CurlMulti::kMaxIdleConnections + 4;
  std::vector<HeldTransfer*> first;
  for (std::size_t i = 0; i < kConcurrent; ++i) first.push_back(start());
  ASSERT_TRUE(runUntil([&] { return allHeld(first); }));
  ASSERT_EQ(upstream.connectionCount(), kConcurrent);

  // Each that finishes is followed by a new one, the others still running:
  // the new one takes the connection just handed back.
  std::vector<HeldTransfer*> second;
  for (auto* transfer : first) {
    transfer->resume();
    ASSERT_TRUE(runUntil([&] { return transfer->finished; }));
    HeldTransfer* next = start();
    second.push_back(next);
    ASSERT_TRUE(runUntil([&] { return next->held; }));
  }
  EXPECT_EQ(upstream.connectionCount(), kConcurrent);
  EXPECT_EQ(openConnectionsTo(upstream.port()), kConcurrent);

  // As the rest finish one by one, the cache closes what exceeds the idle
  // bound.
  for (auto* transfer : second) {
    transfer->resume();
    ASSERT_TRUE(runUntil([&] { return transfer->finished; }));
  }
  EXPECT_TRUE(multi.handles.empty());
  EXPECT_EQ(openConnectionsTo(upstream.port()),
            static_cast<std::size_t>(CurlMulti::kMaxIdleConnections));
  EXPECT_EQ(upstream.connectionCount(), kConcurrent);
  EXPECT_EQ(upstream.requestCount(), 2 * kConcurrent);
}

TEST_F(ConnectionCache, TransfersFinishingInTheSameTurnStillLeaveAtMostTheBoundIdle) {
  // The bound is kept per socket libcurl acts on. Emulated, libcurl's timers
  // of other transfers expire while it acts on one socket, so several finish
  // in one action and hand back their connections under the bound of the
  // turn before: up to that many idle ones stay until they age out.
  if (testsupport::underEmulation())
    GTEST_SKIP() << "under qemu-user several transfers finish in one libcurl action";
  // Every reply stops after its first body bytes until released; then all
  // of them end before libcurl looks again.
  UpstreamReply stalled = UpstreamReply::text(200, "stalled");
  stalled.stallAfter = 2;
  upstream.on("/stalled", stalled);
  constexpr std::size_t kConcurrent = CurlMulti::kMaxIdleConnections + 4;
  for (std::size_t i = 0; i < kConcurrent; ++i) {
    transfers.push_back(std::make_unique<HeldTransfer>(upstream.url("/stalled")));
    transfers.back()->resumed = true;  // never held
    multi.add(transfers.back().get());
  }
  ASSERT_TRUE(runUntil([&] { return upstream.requestCount() == kConcurrent; }));
  const std::size_t replySize = stalled.head.size() + 2 + stalled.body.size();
  upstream.release();
  ASSERT_TRUE(testsupport::eventually(
      [&] { return upstream.bytesSent() == kConcurrent * replySize; }));

  ASSERT_TRUE(runUntil([&] { return multi.handles.empty(); }));
  EXPECT_EQ(upstream.connectionCount(), kConcurrent);
  EXPECT_EQ(openConnectionsTo(upstream.port()),
            static_cast<std::size_t>(CurlMulti::kMaxIdleConnections));
}

TEST_F(ConnectionCache, ATransferFinishingInTheTurnANewOneArrivesHandsItsConnectionOver) {
  // The reply's end waits in the socket when the new transfer is added, as
  // when a player's next request arrives in the turn its last one ends.
  UpstreamReply stalled = UpstreamReply::text(200, "stalled");
  stalled.stallAfter = 2;
  upstream.on("/stalled", stalled);
  transfers.push_back(std::make_unique<HeldTransfer>(upstream.url("/stalled")));
  HeldTransfer* ending = transfers.back().get();
  ending->resumed = true;
  multi.add(ending);
  ASSERT_TRUE(runUntil([&] { return upstream.requestCount() == 1; }));
  upstream.release();
  const std::size_t replySize = stalled.head.size() + 2 + stalled.body.size();
  ASSERT_TRUE(testsupport::eventually([&] { return upstream.bytesSent() == replySize; }));

  ASSERT_FALSE(ending->finished);
  HeldTransfer* next = start();
  next->resumed = true;
  ASSERT_TRUE(runUntil([&] { return ending->finished && next->finished; }));
  EXPECT_EQ(upstream.connectionCount(), 1u) << "the new transfer opened a connection of its own";
  EXPECT_EQ(upstream.requestCount(), 2u);
}

// The idle time shortened to what a test can wait for.
class IdleConnectionCache : public ConnectionCache {
 protected:
  IdleConnectionCache() : ConnectionCache(std::chrono::milliseconds(1500)) {}
};

TEST_F(IdleConnectionCache, ClosesEveryConnectionOnceNoTransferRanForTheIdleTime) {
  // A burst of transfers, then nothing: no request comes to make libcurl
  // look at its cache.
  constexpr std::size_t kConcurrent = 4;
  std::vector<HeldTransfer*> burst;
  for (std::size_t i = 0; i < kConcurrent; ++i) burst.push_back(start());
  ASSERT_TRUE(runUntil([&] { return allHeld(burst); }));
  for (auto* transfer : burst) transfer->resume();
  ASSERT_TRUE(runUntil([&] { return multi.handles.empty(); }));
  EXPECT_EQ(openConnectionsTo(upstream.port()), kConcurrent);

  // The loop keeps turning while idle; the connections go after the idle time.
  const auto finishedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntil([&] { return openConnectionsTo(upstream.port()) == 0; }));
  EXPECT_GE(std::chrono::steady_clock::now() - finishedAt, std::chrono::milliseconds(1400));

  // The emptied cache serves the next transfer on a new connection.
  HeldTransfer* next = start();
  next->resumed = true;
  ASSERT_TRUE(runUntil([&] { return next->finished; }));
  EXPECT_EQ(upstream.connectionCount(), kConcurrent + 1);
}

TEST_F(IdleConnectionCache, KeepsConnectionsWhileTransfersComeMoreOftenThanTheIdleTime) {
  HeldTransfer* first = start();
  first->resumed = true;
  ASSERT_TRUE(runUntil([&] { return first->finished; }));
  // Transfers every half idle time, for twice the idle time: one connection.
  for (int i = 0; i < 4; ++i) {
    const auto resumeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(750);
    ASSERT_TRUE(runUntil([&] { return std::chrono::steady_clock::now() >= resumeAt; }));
    HeldTransfer* next = start();
    next->resumed = true;
    ASSERT_TRUE(runUntil([&] { return next->finished; }));
  }
  EXPECT_EQ(upstream.connectionCount(), 1u);
  EXPECT_EQ(openConnectionsTo(upstream.port()), 1u);
}

}  // namespace
