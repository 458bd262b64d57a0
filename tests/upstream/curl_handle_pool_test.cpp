// The pool of easy handles: what libcurl keeps on a handle between
// transfers, which handles come back, and what a reused handle carries over.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CoreDriver.h"
#include "FakeUpstream.h"
#include "HttpClient.h"
#include "LogCapture.h"
#include "net/Connection.h"
#include "timeshift/TimeshiftHandler.h"
#include "timeshift/WindowDownload.h"
#include "upstream/CurlHandlePool.h"
#include "upstream/TransparentProxyCurl.h"

namespace {

using testsupport::FakeUpstream;
using testsupport::parseReply;
using testsupport::UpstreamReply;

constexpr long kBufferSize = 256 * 1024;

// The facts of libcurl (7.88.1) the pool is built on, on bare handles.
TEST(LibcurlHandleReuse, ATransferEndedBeforeConnectingKeepsItsBufferAndResetNeitherFreesItNorKeepsOptions) {
  FakeUpstream upstream;
  upstream.on("/ok", UpstreamReply::text(200, "ok"));
  upstream.on("/loop", UpstreamReply::redirect("/loop"));
  upstream.on("/ftp", UpstreamReply::redirect("ftp://127.0.0.1/x"));
  upstream.on("/missing", UpstreamReply::text(404, "no"));
  const auto perform = [&](CURL* handle, const std::string& path) {
    curl_easy_setopt(handle, CURLOPT_URL, upstream.url(path).c_str());
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION,
                     +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
    return curl_easy_perform(handle);
  };

  CURL* handle = curl_easy_init();
  ASSERT_EQ(curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kBufferSize), CURLE_OK);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  // A complete transfer frees the buffer: the size may be set again.
  ASSERT_EQ(perform(handle, "/ok"), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kBufferSize), CURLE_OK);
  // Options stay set from one transfer to the next; an error status and a
  // redirect loop free the buffer too.
  EXPECT_EQ(perform(handle, "/missing"), CURLE_HTTP_RETURNED_ERROR);
  EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kBufferSize), CURLE_OK);
  EXPECT_EQ(perform(handle, "/loop"), CURLE_TOO_MANY_REDIRECTS);
  EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kBufferSize), CURLE_OK);

  // A redirect to a refused protocol ends the next request before it
  // connects, with the buffer still held; a malformed URL, an unknown
  // scheme or a name not found do the same.
  ASSERT_EQ(perform(handle, "/ftp"), CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kBufferSize),
            CURLE_BAD_FUNCTION_ARGUMENT);
  // curl_easy_reset frees it neither, and drops every option.
  curl_easy_reset(handle);
  EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kBufferSize),
            CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(perform(handle, "/missing"), CURLE_OK);  // fail-on-error is gone
  curl_easy_cleanup(handle);
}

TEST(CurlHandlePool, KeepsAtMostItsBoundAndIsInUseWhileItLives) {
  {
    CurlHandlePool pool;
    EXPECT_EQ(CurlHandlePool::inUse(), &pool);
    EXPECT_EQ(pool.take(), nullptr);
    std::vector<CURL*> made;
    for (std::size_t i = 0; i < CurlHandlePool::kMaxIdle + 2; ++i) made.push_back(curl_easy_init());
    for (CURL* handle : made) pool.giveBack(handle);  // the last two are cleaned up
    EXPECT_EQ(pool.idle(), CurlHandlePool::kMaxIdle);
    CURL* taken = pool.take();
    EXPECT_EQ(taken, made[CurlHandlePool::kMaxIdle - 1]);  // the last kept comes first
    EXPECT_EQ(pool.idle(), CurlHandlePool::kMaxIdle - 1);
    curl_easy_cleanup(taken);
  }  // the rest go with the pool
  EXPECT_EQ(CurlHandlePool::inUse(), nullptr);
}

class PooledTransfers : public ::testing::Test {
 protected:
  // Runs a relay of url for a fresh client to its end; returns its handle.
  CURL* relay(const std::string& url, RequestMessage::Headers headers = {}, bool headOnly = false) {
    RequestMessage message("/x", "", std::move(headers));
    ProxyRequest request;
    request.client = &clients.emplace_back();
    request.mayReachLoopback = true;  // the upstream is on loopback
    auto transfer = std::make_unique<TransparentProxyCurl>(url, request.client);
    if (headOnly) transfer->askHeadOnly();
    CURL* handle = transfer->handle;
    core.startTransfer(request, std::move(transfer), message.message);
    EXPECT_TRUE(runTransfers(core));
    return handle;
  }
  std::string body(std::size_t client) const {
    return parseReply(std::string(std::next(clients.begin(), client)->pendingOutput())).body;
  }

  LogCapture log;
  FakeUpstream upstream;
  ProxyCore core;
  std::list<net::Connection> clients;
};

TEST_F(PooledTransfers, AReusedHandleCarriesNothingOfItsLastTransfer) {
  upstream.on("/window.m3u8", UpstreamReply::text(200, "#EXTM3U\n"));
  // Twice the yield share: the relay pauses and resumes on the way.
  const std::string big(2 * TransparentProxyCurl::kYieldAfter, 'b');
  upstream.on("/big", UpstreamReply::text(200, big));
  upstream.on("/small", UpstreamReply::text(200, "small"));

  // A window download asks for content codings and forwards its client's lines.
  RequestMessage windowMessage("/x", "", {{"X-First", "1"}});
  ProxyRequest windowRequest;
  windowRequest.client = &clients.emplace_back();
  windowRequest.isTimeshift = true;
  windowRequest.mayReachLoopback = true;  // the upstream is on loopback
  downloadWindow(core.session, core.transfers, upstream.url("/window.m3u8"), windowRequest,
                 windowMessage.message, WindowClocks{0, 10000000},
                 std::chrono::steady_clock::now() + kWindowWait);
  ASSERT_TRUE(runTransfers(core));
  ASSERT_EQ(core.transfers.handlePool.idle(), 1u);

  // A HEAD request asks for the head alone.
  CURL* first = relay(upstream.url("/small"), {}, true);
  EXPECT_EQ(body(1), "");
  CURL* second = relay(upstream.url("/big"), {{"X-Second", "2"}});
  EXPECT_EQ(body(2), big);
  CURL* third = relay(upstream.url("/small"));
  EXPECT_EQ(first, second);  // the same handle served all three
  EXPECT_EQ(second, third);
  EXPECT_EQ(body(3), "small");
  EXPECT_EQ(core.transfers.handlePool.idle(), 1u);

  const auto requests = upstream.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_TRUE(requests[0].header("Accept-Encoding").has_value());
  EXPECT_EQ(requests[0].header("X-First"), "1");
  for (std::size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(requests[i].path);
    EXPECT_FALSE(requests[i].header("Accept-Encoding").has_value());
    EXPECT_FALSE(requests[i].header("X-First").has_value());
    EXPECT_EQ(requests[i].method, i == 1 ? "HEAD" : "GET");
  }
  EXPECT_EQ(requests[2].header("X-Second"), "2");
  EXPECT_FALSE(requests[3].header("X-Second").has_value());
}

TEST_F(PooledTransfers, OnlyTheHandlesOfTransfersThatRanToTheirEndWithoutTheirBufferComeBack) {
  upstream.on("/ok", UpstreamReply::text(200, "ok"));
  upstream.on("/missing", UpstreamReply::text(404, "no"));
  upstream.on("/loop", UpstreamReply::redirect("/loop"));
  upstream.on("/ftp", UpstreamReply::redirect("ftp://127.0.0.1/x"));
  // More than a client that never reads may lag behind.
  upstream.on("/big", UpstreamReply::text(200, std::string(4 * TransparentProxyCurl::kPauseAbove, 'b')));

  struct Case {
    std::string url;
    std::size_t idleAfter;
  };
  // An upstream error status and a redirect loop end the transfer cleanly;
  // a transfer ended before it connected leaves the receive buffer held.
  const Case cases[] = {{upstream.url("/ok"), 1},
                        {upstream.url("/missing"), 1},
                        {upstream.url("/loop"), 1},
                        {upstream.url("/ftp"), 0},
                        {"http://[::1/", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    CurlHandlePool& pool = core.transfers.handlePool;
    while (CURL* kept = pool.take()) curl_easy_cleanup(kept);
    relay(c.url);
    EXPECT_EQ(pool.idle(), c.idleAfter);
  }

  // A transfer aborted while it runs (its client went away) is not reused,
  // even while paused for its client, when libcurl holds no buffer.
  ASSERT_EQ(core.transfers.handlePool.idle(), 0u);
  RequestMessage message("/x");
  ProxyRequest request;
  request.client = &clients.emplace_back();
  request.mayReachLoopback = true;  // the upstream is on loopback
  auto owned = std::make_unique<TransparentProxyCurl>(upstream.url("/big"), request.client);
  TransparentProxyCurl* held = owned.get();
  core.startTransfer(request, std::move(owned), message.message);
  for (int i = 0; i < 500 && held->pause != TransparentProxyCurl::Pause::BackPressure; ++i) {
    if (!core.processTransfers()) core.transfers.curlMulti.wait(nullptr, 0, 10);
  }
  ASSERT_EQ(held->pause, TransparentProxyCurl::Pause::BackPressure);
  core.abortTransfer(request.client);
  EXPECT_EQ(core.transfers.handlePool.idle(), 0u);
}

}  // namespace
