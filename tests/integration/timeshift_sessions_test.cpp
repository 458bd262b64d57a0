// Sessions per player through the built binary: clients on addresses of the
// loopback range, and sessions that end by themselves on a clock that
// libfaketime runs twenty times as fast (the proxy's monotonic clock too).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ClientSocket.h"
#include "Patience.h"
#include "ServerProcess.h"
#include "TransparentSupport.h"

namespace {

using testsupport::parseReply;
using testsupport::UpstreamReply;

const char* const kWindow =
    "#EXTM3U\n#EXT-X-TARGETDURATION:10\n"
    "#EXTINF:10,\nhttp://cdn.test/s0.ts\n#EXTINF:10,\nhttp://cdn.test/s1.ts\n"
    "#EXTINF:10,\nhttp://cdn.test/s2.ts\n#EXTINF:10,\nhttp://cdn.test/s3.ts\n"
    "#EXTINF:10,\nhttp://cdn.test/s4.ts\n#EXTINF:10,\nhttp://cdn.test/s5.ts\n";

std::vector<std::string> spedClock() {
  return {"env", "LD_PRELOAD=" + testsupport::fakeTimeLibrary(), "FAKETIME=+0 x20",
          "FAKETIME_NO_CACHE=1",
          // With a sanitizer, the preloaded library comes before its runtime.
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

class TimeshiftSessions : public ::testing::Test, public transparent::ProxyFixture {
 protected:
  TimeshiftSessions() : ProxyFixture(spedClock()) {}
  void SetUp() override {
    if (testsupport::fakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is not installed";
    // The sped clock never reaches the proxy's session expiry under qemu-user
    // (as with its other time limits there).
    if (testsupport::underEmulation())
      GTEST_SKIP() << "libfaketime's clock does not reach the proxy's time limits under qemu-user";
  }
  void TearDown() override { stopCleanly(); }

  // The timeshift playlist asked for from the address source.
  testsupport::Reply askFrom(const std::string& source) const {
    testsupport::ClientSocket client(proxy.port, source);
    EXPECT_TRUE(client.connected) << source;
    client.send("GET " + target("/tv/timeshift.m3u8?" + query) +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return parseReply(client.read(SIZE_MAX));
  }

  bool waitForCount(const std::string& text, std::size_t n) const {
    return testsupport::eventually([&] { return count(text) >= n; });
  }

  const std::string query = "start_time=100&minimum_time=12&token=secret";
};

// Two devices play the same channel with the same URL: a session each,
// told apart by the address the proxy accepted them from, each going on
// with its own requests. When both stop asking, both sessions end 60
// seconds (of the proxy's clock) later without any request arriving.
TEST_F(TimeshiftSessions, SameUrlFromTwoAddressesHasASessionEachUntilItsPlayerStops) {
  upstream.on("/tv/100-300.m3u8", UpstreamReply::text(200, kWindow));
  const std::string channel = upstream.url("/tv/timeshift.m3u8") +
                              "?start_time=100&minimum_time=12&token=***";
  for (int round = 0; round < 2; ++round) {
    for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
      EXPECT_EQ(askFrom(source).statusLine, "HTTP/1.1 200 Status") << source;
    }
  }
  EXPECT_EQ(count("Starting new timeshift session\n"), 2u);
  EXPECT_EQ(count("Timeshift session started for 127.0.0.3: " + channel + "\n"), 1u);
  EXPECT_EQ(count("Using cached playlist items\n"), 2u);
  EXPECT_EQ(upstream.requestCount(), 2u);
  EXPECT_EQ(count("secret"), 0u);

  ASSERT_TRUE(waitForCount("Session timed out\n", 2)) << proxy.process.log();
  for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
    EXPECT_EQ(count("Timeshift session ended (timed out) for " + std::string(source) + ": " +
                    channel + "\n"),
              1u)
        << proxy.process.log();
  }
}

}  // namespace
