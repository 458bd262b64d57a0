// What the pass-through and download transfers do with the response.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HttpClient.h"
#include "net/Connection.h"
#include "net/SendBudget.h"
#include "upstream/DownloadCurl.h"
#include "upstream/TransparentProxyCurl.h"

namespace {

using testsupport::maskDate;

const HeaderList kHead{{"HTTP/1.1 200 OK", ""}, {"Content-Type", "video/MP2T"}, {"X-Empty", ""}};
// What a client receives for kHead: a header with an empty value goes out as its bare name without
// a colon, and three lines of the proxy's own follow. The date is masked because it changes from
// run to run.
const std::string kRelayedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: video/MP2T\r\nX-Empty\r\n"
    "Date:<date>\r\nConnection:close\r\nContent-Security-Policy:sandbox\r\n\r\n";

// A relay driven by hand: the tests call the write and finish methods themselves, and what would
// be sent piles up in the client's queue. The client is declared before the transfer that points
// to it, so it is destroyed after it.
struct Relay {
  net::Connection client;
  TransparentProxyCurl curl{"http://127.0.0.1/", &client};
  Relay() { curl.responseHeaders = kHead; }
  std::string output() const { return maskDate(std::string(client.pendingOutput())); }
};

TEST(TransparentProxyRelay, SendsTheHeadOnceBeforeTheFirstBytes) {
  Relay relay;
  relay.curl.writeData("abc", 3);
  relay.curl.writeData("", 0);
  relay.curl.writeData("de", 2);
  EXPECT_EQ(relay.output(), kRelayedHead + "abcde");
  // The collected head is used up by the first write, so later writes add body bytes alone.
  EXPECT_TRUE(relay.curl.responseHeaders.empty());
  relay.curl.finish(CURLE_PARTIAL_FILE, 200);  // something was relayed: nothing more
  EXPECT_EQ(relay.output(), kRelayedHead + "abcde");
}

TEST(TransparentProxyRelay, AnswersAtCompletionWhenNothingWasRelayed) {
  struct Case {
    CURLcode result;
    long httpCode;
    std::string reply;
  };
  // Begins with the line break that ends the status line, so each case supplies only that line.
  const std::string statusOnlyTail =
      "\r\nDate:<date>\r\nConnection:close\r\nContent-Type:text/plain\r\nContent-Length:0\r\n\r\n";
  // With no body bytes, a success still sends the collected head. An upstream error status is
  // passed on with its own code, 429 without a reason phrase, while any other failure here becomes
  // 502, even when the upstream had said 200.
  const std::vector<Case> cases{
      {CURLE_OK, 200, kRelayedHead},  // a Content-Length of 0
      {CURLE_OK, 204, kRelayedHead},
      {CURLE_HTTP_RETURNED_ERROR, 404, "HTTP/1.1 404 Not Found" + statusOnlyTail},
      {CURLE_HTTP_RETURNED_ERROR, 429, "HTTP/1.1 429 " + statusOnlyTail},
      {CURLE_TOO_MANY_REDIRECTS, 302, "HTTP/1.1 502 Bad Gateway" + statusOnlyTail},
      {CURLE_PARTIAL_FILE, 200, "HTTP/1.1 502 Bad Gateway" + statusOnlyTail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.httpCode);
    // A new relay for each case, since the answer depends on nothing having been relayed before.
    Relay relay;
    relay.curl.finish(c.result, c.httpCode);
    EXPECT_EQ(relay.output(), c.reply);
  }
}

TEST(TransparentProxyRelay, YieldsAfterItsShareOfOneTurn) {
  Relay relay;
  std::string block(16 * 1024, 'y');
  std::size_t relayed = 0;
  // Stops while one more block would reach the share, so the single write after the loop is the
  // one that makes it yield.
  while (relayed + block.size() < TransparentProxyCurl::kYieldAfter) {
    relay.curl.writeData(block.data(), block.size());
    relayed += block.size();
  }
  EXPECT_EQ(relay.curl.pause, TransparentProxyCurl::Pause::None);
  relay.curl.writeData(block.data(), block.size());
  EXPECT_EQ(relay.curl.pause, TransparentProxyCurl::Pause::Yield);
  // The next turn resumes it whatever is still queued.
  relay.curl.startTurn();
  EXPECT_EQ(relay.curl.pause, TransparentProxyCurl::Pause::None);
  // Shows that the new turn counts from zero: with the old count carried over, this block would
  // yield at once.
  relay.curl.writeData(block.data(), block.size());
  EXPECT_EQ(relay.curl.pause, TransparentProxyCurl::Pause::None);
}

TEST(TransparentProxyRelay, HoldsBackWhileTheClientLagsByMoreThanOneMiB) {
  Relay relay;
  std::string block(64 * 1024, 'x');
  // Measures the queue instead of counting blocks, because the relayed head takes room in it too.
  // On leaving the loop the next block is certain to pass the limit.
  while (relay.client.pendingBytes() + block.size() <= TransparentProxyCurl::kPauseAbove) {
    relay.curl.startTurn();  // a turn per block: no yield
    relay.curl.writeData(block.data(), block.size());
  }
  EXPECT_EQ(relay.curl.pause, TransparentProxyCurl::Pause::None);
  relay.curl.startTurn();
  relay.curl.writeData(block.data(), block.size());
  EXPECT_EQ(relay.curl.pause, TransparentProxyCurl::Pause::BackPressure);
  relay.curl.startTurn();  // nothing has drained: stays held back
  EXPECT_EQ(relay.curl.pause, TransparentProxyCurl::Pause::BackPressure);
}

TEST(DownloadBody, KeepsUpTo16MiBAndRefusesMore) {
  DownloadCurl download("http://127.0.0.1/", nullptr, [](DownloadCurl&, CURLcode, long) {});
  std::string mib(1024 * 1024, 'p');
  for (int i = 0; i < 16; ++i) {
    // libcurl takes a returned count that differs from the one offered as a write error, so
    // returning the full size means the block was accepted. The sixteenth block fills the body
    // exactly to its limit, which is still allowed.
    EXPECT_EQ(CurlEasy::writeCallback(mib.data(), 1, mib.size(), &download), mib.size());
  }
  EXPECT_FALSE(download.tooLarge);
  EXPECT_EQ(download.body.size(), DownloadCurl::kMaxBody);
  // A single byte beyond the limit is refused with 0, which makes libcurl end a running transfer;
  // the body collected so far stays unchanged.
  EXPECT_EQ(CurlEasy::writeCallback(mib.data(), 1, 1, &download), 0u);
  EXPECT_TRUE(download.tooLarge);
  EXPECT_EQ(download.body.size(), DownloadCurl::kMaxBody);
}

}  // namespace

// Another client holds the whole budget: a relay pauses after its first
// bytes, far below its own share, stays paused while its client has bytes
// waiting, and goes on once the budget has room again.
TEST(TransparentProxyRelay, WaitsWhileTheBudgetIsUsedUp) {
  // Declared before both connections that point to it, so it outlives them.
  net::SendBudget budget(64 * 1024);
  // Held by pointer so that the test can destroy it midway and free its share of the budget.
  auto other = std::make_unique<net::Connection>(-1, &budget);
  other->send(std::string(64 * 1024, 'o'));
  net::Connection client(-1, &budget);
  TransparentProxyCurl curl("http://127.0.0.1/", &client);
  curl.responseHeaders = kHead;
  EXPECT_TRUE(client.mayQueueMore());  // an empty queue always may
  curl.writeData("abc", 3);
  EXPECT_EQ(curl.pause, TransparentProxyCurl::Pause::BackPressure);
  curl.startTurn();
  EXPECT_EQ(curl.pause, TransparentProxyCurl::Pause::BackPressure);
  // Gives back the 64 KiB the other client held. This client's queue has not drained, so the room
  // in the budget alone lets the next turn resume the relay.
  other.reset();
  curl.startTurn();
  EXPECT_EQ(curl.pause, TransparentProxyCurl::Pause::None);
  curl.writeData("de", 2);
  EXPECT_EQ(curl.pause, TransparentProxyCurl::Pause::None);
  // The pause neither lost nor repeated anything: one head, then both pieces in order.
  EXPECT_EQ(maskDate(std::string(client.pendingOutput())), kRelayedHead + "abcde");
}
