// Starting a transfer: the forwarded headers, the tables, and failures.
#include <gtest/gtest.h>

#include <chrono>

#include <memory>
#include <string>
#include <vector>

#include "CoreDriver.h"
#include "LogCapture.h"
#include "front/EventHandler.h"
#include "net/Connection.h"
#include "timeshift/WindowDownload.h"
#include "upstream/Transfers.h"
#include "upstream/TransparentProxyCurl.h"

namespace {

// A null list, which is how libcurl represents an empty one, gives an empty vector. The strings
// are copied, so expectations compare text and not pointers.
std::vector<std::string> lines(const curl_slist* list) {
  std::vector<std::string> result;
  for (; list; list = list->next) result.emplace_back(list->data);
  return result;
}

// Odd capitalisation checks that names are matched without regard to case, the repeated Accept
// that duplicates survive in order, and X-Empty how a header without a value is passed on.
const RequestMessage::Headers kClientHeaders{
    {"Host", "127.0.0.1:8085"},    {"User-Agent", "player/1"},  {"transfer-ENCODING", "chunked"},
    {"Content-Length", "5"},       {"EXPECT", "100-continue"},  {"Range", "bytes=0-"},
    {"If-Range", "\"e\""},         {"if-none-match", "\"e\""},  {"If-Modified-Since", "then"},
    {"Connection", "keep-alive"},  {"X-Empty", ""},             {"Accept", "a"},
    {"Accept", "b"},
};

struct Started {
  ProxyCore core;
  net::Connection client;
  CurlEasy* transfer = nullptr;

  Started(bool isTimeshift, const RequestMessage::Headers& headers) {
    RequestMessage message("/http://127.0.0.1/x", "", headers);
    ProxyRequest request;
    request.client = &client;
    request.isTimeshift = isTimeshift;
    if (isTimeshift) {
      downloadWindow(core.session, core.transfers, "http://127.0.0.1:1/x", request,
                     message.message, WindowClocks{},
                     std::chrono::steady_clock::now() + kWindowWait);
      transfer = core.session.window.transfer();
      return;
    }
    auto curl = std::make_unique<TransparentProxyCurl>("http://127.0.0.1:1/x", &client);
    transfer = curl.get();
    core.startTransfer(request, std::move(curl), message.message);
  }
  ~Started() { runTransfers(core); }  // the refused transfers end quickly
};

TEST(StartTransfer, ForwardsClientHeadersLessHostAndBodyFraming) {
  // Declared before started and so destroyed after it: the capture is still there while ~Started
  // runs the transfers.
  LogCapture log;
  Started started(false, kClientHeaders);
  // Of 13 headers 8 remain, in their original order. The form "X-Empty;" is libcurl's way to send
  // a header with no value; "X-Empty:" would instead suppress it.
  EXPECT_EQ(lines(started.transfer->requestHeaders),
            (std::vector<std::string>{"User-Agent: player/1", "Range: bytes=0-", "If-Range: \"e\"",
                                      "if-none-match: \"e\"", "If-Modified-Since: then",
                                      "X-Empty;", "Accept: a", "Accept: b"}));
}

TEST(StartTransfer, WindowDownloadAlsoDropsConditionalAndRangeHeaders) {
  LogCapture log;
  Started started(true, kClientHeaders);
  // The plain relay keeps 8 of these headers; here Range, If-Range, if-none-match and
  // If-Modified-Since go too, leaving 4.
  EXPECT_EQ(lines(started.transfer->requestHeaders),
            (std::vector<std::string>{"User-Agent: player/1", "X-Empty;", "Accept: a", "Accept: b"}));
}

TEST(StartTransfer, DropsHopByHopHeadersAndThoseTheConnectionHeaderNames) {
  LogCapture log;
  // X-Hop stands both before and after the Connection header that names it, so filtering in a
  // single pass would let the first one through. That header's value also has blanks, a tab, an
  // empty element and different case, while X-Hop-Not must survive because only whole names count.
  const RequestMessage::Headers headers{
      {"Connection", "close"},       {"User-Agent", "player/1"}, {"KEEP-ALIVE", "timeout=5"},
      {"Proxy-Connection", "close"}, {"te", "trailers"},         {"Upgrade", "h2c"},
      {"X-Hop", "1"},                {"Cookie", "c=1"},          {"connection", " x-hop ,,\tX-Other"},
      {"x-other", "2"},              {"X-Hop-Not", "3"},         {"Accept", "*/*"},
      {"X-Hop", "4"}};
  for (bool isTimeshift : {false, true}) {
    Started started(isTimeshift, headers);
    EXPECT_EQ(lines(started.transfer->requestHeaders),
              (std::vector<std::string>{"User-Agent: player/1", "Cookie: c=1", "X-Hop-Not: 3",
                                        "Accept: */*"}))
        << "window download: " << isTimeshift;
  }
}

TEST(StartTransfer, ReadsNoFurtherThanTheHeaderSlots) {
  LogCapture log;
  RequestMessage::Headers full;
  // Five more headers than there are slots, none of a kind that is dropped, so the size of the
  // list shows exactly where reading stopped.
  for (std::size_t i = 0; i < net::HttpMessage::kHeaderSlots + 5; ++i) {
    full.emplace_back("X-" + std::to_string(i), "v");
  }
  Started started(false, full);
  EXPECT_EQ(lines(started.transfer->requestHeaders).size(), net::HttpMessage::kHeaderSlots);
}

TEST(StartTransfer, RegistersTheTransferInEveryTable) {
  LogCapture log;
  Started started(false, {{"Host", "h"}});
  EXPECT_EQ(started.transfer->requestHeaders, nullptr);  // every header skipped
  // The tables must agree on one transfer, found by its own pointer, by its client and by its curl
  // handle. The at() calls throw on a missing key, which also fails the test.
  ASSERT_EQ(started.core.transfers.requests.count(started.transfer), 1u);
  EXPECT_EQ(started.core.transfers.requests.at(started.transfer).client, &started.client);
  EXPECT_EQ(started.core.transfers.connections.at(&started.client), started.transfer);
  EXPECT_EQ(started.core.transfers.curlMulti.handles.at(started.transfer->handle), started.transfer);
}

// A transfer whose options can no longer be set, and that tells when it dies.
class BrokenCurl : public TransparentProxyCurl {
 public:
  // The base constructor runs first with a working handle, which is then released. Setting it to
  // null matters: libcurl returns an error for a null handle, whereas a released one must not be
  // touched again.
  BrokenCurl(net::Connection* client, bool& destroyed)
      : TransparentProxyCurl("http://127.0.0.1/", client), destroyed(destroyed) {
    curl_easy_cleanup(handle);
    handle = nullptr;  // every option call now fails
  }
  ~BrokenCurl() override { destroyed = true; }
  // Refers to the test's own variable, which can still be read once this object is gone and so
  // must outlive it.
  bool& destroyed;
};

TEST(StartTransfer, AFailureRegistersNothingDestroysTheTransferAndAnswers502) {
  LogCapture log;
  ProxyCore core;
  net::Connection client;
  RequestMessage message("/http://127.0.0.1/x", "", {{"Accept", "*/*"}});
  ProxyRequest request;
  request.client = &client;
  bool destroyed = false;
  routeGuarded(&client, [&] {
    // Ownership goes in with the temporary, so the flag is the test's only way to learn what
    // became of the transfer.
    core.startTransfer(request, std::make_unique<BrokenCurl>(&client, destroyed),
                       message.message);
  });
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(core.transfers.requests.empty());
  EXPECT_TRUE(core.transfers.connections.empty());
  EXPECT_TRUE(core.transfers.curlMulti.handles.empty());
  EXPECT_EQ(log.text(), "Cannot start upstream request: \n");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // ignores the rest of the answer.
  EXPECT_EQ(std::string(client.pendingOutput()).rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u);
}

}  // namespace

namespace {

// A relay that tells when it dies.
class CountedRelay : public TransparentProxyCurl {
 public:
  CountedRelay(net::Connection* client, int& alive)
      : TransparentProxyCurl("http://127.0.0.1:1/", client), alive(alive) {
    // Counted up once per construction and down once per destruction, so the total is the number
    // of relays now alive.
    ++alive;
  }
  ~CountedRelay() override { --alive; }
  int& alive;
};

// Transfers still registered when the tables go (a stop with clients the
// event layer never closed) are destroyed with them, each once, without an
// answer to anyone; the sanitizer run sees a leak or a second destruction.
TEST(StartTransfer, TransfersStillRegisteredAreDestroyedWithTheTables) {
  LogCapture log;
  int alive = 0;
  net::Connection first, second;
  RequestMessage message("/http://127.0.0.1/x");
  {
    Transfers transfers;
    // The last serves no client, as a window download.
    for (net::Connection* client : {&first, &second, static_cast<net::Connection*>(nullptr)}) {
      ProxyRequest request;
      request.client = client;
      transfers.startTransfer(request, std::make_unique<CountedRelay>(client, alive),
                              message.message);
    }
    ASSERT_EQ(alive, 3);
    EXPECT_EQ(transfers.connections.size(), 2u);
  }
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(first.pendingOutput(), "");
  EXPECT_EQ(second.pendingOutput(), "");
}

}  // namespace
