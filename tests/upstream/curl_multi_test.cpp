// The multi handle's cache of upstream connections: kept for the next
// transfers while others run, at most kMaxIdleConnections left idle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FakeUpstream.h"
#include "Patience.h"
#include "upstream/CurlEasy.h"
#include "upstream/CurlMulti.h"

namespace {

using testsupport::FakeUpstream;
using testsupport::UpstreamReply;

// Stops receiving at the status line until resumed, so that the test decides
// when, and in which order, transfers finish: one per curl_multi_perform.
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
std::size_t openConnectionsTo(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // column names
  std::size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    std::size_t colon = remote.find(':');
    if (colon == std::string::npos || state != "01") continue;
    if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port) ++count;
  }
  return count;
}

class ConnectionCache : public ::testing::Test {
 protected:
  ConnectionCache() { upstream.on("/small", UpstreamReply::text(200, "small")); }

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
      int running = 0;
      curl_multi_perform(multi.multi, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto* transfer = static_cast<HeldTransfer*>(multi.handles.at(message->easy_handle));
        EXPECT_EQ(message->data.result, CURLE_OK) << transfer->errorBuffer;
        transfer->finished = true;
        multi.remove(message->easy_handle);
      }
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
  ASSERT_TRUE(runUntil([&] {
    for (auto* transfer : first) {
      if (!transfer->held) return false;
    }
    return true;
  }));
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

}  // namespace
