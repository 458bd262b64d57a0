// Completion of finished transfers: the log line, the answer, the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "CoreDriver.h"
#include "FakeUpstream.h"
#include "HttpClient.h"
#include "LogCapture.h"
#include "ServerProcess.h"
#include "net/Connection.h"
#include "timeshift/WindowDownload.h"
#include "upstream/DownloadCurl.h"
#include "upstream/TransparentProxyCurl.h"

namespace {

using testsupport::FakeUpstream;
using testsupport::parseReply;
using testsupport::UpstreamReply;

// Runs real transfers from a local fake upstream through the core, then checks three results of
// their completion: the captured log, the reply left in the client's pending output, and the
// tables of running transfers. Most tests register a reply, start a transfer and drive it to its
// end with runTransfers before they look at anything. The client has no socket, so its output
// stays in memory to be parsed.
class Completion : public ::testing::Test {
 protected:
  // Every window lies wholly in the past by this wall clock: its failures
  // count.
  static constexpr WindowClocks kPastWindows{0, 10000000};
  // Computed anew at each call, so every download gets the whole kWindowWait from its own start.
  static WindowInProgress::Deadline answerBy() {
    return std::chrono::steady_clock::now() + kWindowWait;
  }

  // Starts a transfer of the given kind for client and runs it to its end: a
  // relay, or a window download as the timeshift logic starts it.
  template <typename Transfer>
  void run(const std::string& url, bool isTimeshift) {
    ProxyRequest request;
    request.client = &client;
    request.isTimeshift = isTimeshift;
    // Only the branch for the given Transfer is compiled. A window download also needs the
    // session, the clocks and a deadline, while a relay is built from the URL and its client
    // alone.
    if constexpr (std::is_same_v<Transfer, DownloadCurl>) {
      downloadWindow(core.session, core.transfers, url, request, message.message, kPastWindows,
                     answerBy());
    } else {
      core.startTransfer(request, std::make_unique<Transfer>(url, request.client), message.message);
    }
    // A fatal assertion leaves only this helper; the calling test still goes on to its own
    // expectations.
    ASSERT_TRUE(runTransfers(core));
  }
  std::string statusLine() const {
    return parseReply(std::string(client.pendingOutput())).statusLine;
  }
  void expectTablesEmpty() const {
    EXPECT_TRUE(core.transfers.requests.empty());
    EXPECT_TRUE(core.transfers.connections.empty());
    EXPECT_TRUE(core.transfers.curlMulti.handles.empty());
  }

  // Members are destroyed in reverse order, so the log capture and the upstream both outlive the
  // core.
  LogCapture log;
  FakeUpstream upstream;
  ProxyCore core;
  net::Connection client;
  RequestMessage message{"/x"};
};

// Nothing listens on the free port, so the transfer ends without any HTTP status: the log names
// the libcurl error and the answer falls back to 502.
TEST_F(Completion, RefusedConnectionGives502AndTheLibcurlError) {
  run<TransparentProxyCurl>("http://127.0.0.1:" + std::to_string(testsupport::freePort()) + "/",
                            false);
  EXPECT_EQ(log.text(), "Upstream request finished with error #7 (Couldn't connect to server)\n");
  EXPECT_EQ(statusLine(), "HTTP/1.1 502 Bad Gateway");
  EXPECT_TRUE(client.flags & net::Connection::kSendAndClose);
  expectTablesEmpty();
}

// The reason phrase is empty here, hence the bare parentheses in the log and the blank that ends
// the status line. The upstream's body is not passed on.
TEST_F(Completion, PassThroughErrorStatusIsAnsweredWithThatStatus) {
  upstream.on("/limited", UpstreamReply::text(429, "slow down"));
  run<TransparentProxyCurl>(upstream.url("/limited"), false);
  EXPECT_EQ(log.text(), "Upstream request finished with HTTP code 429 ()\n");
  EXPECT_EQ(statusLine(), "HTTP/1.1 429 ");
  EXPECT_EQ(parseReply(std::string(client.pendingOutput())).body, "");
  expectTablesEmpty();
}

// No reply is registered for this path, and the fake upstream answers 404 by itself.
TEST_F(Completion, DownloadWithAnotherStatusThan200IsAnsweredWithIt) {
  run<DownloadCurl>(upstream.url("/missing.m3u8"), true);
  EXPECT_EQ(log.text(), "Upstream request finished with HTTP code 404 (Not Found)\n");
  EXPECT_EQ(statusLine(), "HTTP/1.1 404 Not Found");
  expectTablesEmpty();
}

TEST_F(Completion, OversizedPlaylistIsRefusedWith502) {
  // One byte over the limit. The transfer has a status of 200, so that line is logged before the
  // refusal.
  upstream.on("/huge.m3u8", UpstreamReply::text(200, std::string(DownloadCurl::kMaxBody + 1, '#')));
  run<DownloadCurl>(upstream.url("/huge.m3u8"), true);
  EXPECT_EQ(log.text(),
            "Upstream request finished with HTTP code 200 (OK)\n"
            "Error processing playlist: playlist larger than 16 MiB\n");
  EXPECT_EQ(statusLine(), "HTTP/1.1 502 Bad Gateway");
  expectTablesEmpty();
}

TEST_F(Completion, PlaylistProcessingFailureIsAnsweredWith502) {
  upstream.on("/bad.m3u8", UpstreamReply::text(200, "<html>not a playlist</html>\n"));
  run<DownloadCurl>(upstream.url("/bad.m3u8"), true);
  EXPECT_NE(log.text().find("Error processing playlist: "), std::string::npos) << log.text();
  EXPECT_EQ(statusLine(), "HTTP/1.1 502 Bad Gateway");
  expectTablesEmpty();
}

// A window cut off after its status (a close before the announced length,
// a reset) is not merged: its last line may be half a URI.
TEST_F(Completion, CutOffDownloadIsAFailedDownload) {
  const std::string partial = "#EXTM3U\n#EXTINF:10,\nseg1.ts\n#EXTINF:10,\nseg_1";
  UpstreamReply closed = UpstreamReply::text(200, partial);
  // Announces 1000 bytes, but the partial playlist has only 45 before the connection closes, which
  // libcurl reports as error 18.
  closed.head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n";
  closed.close = true;
  // The padding makes the body far longer than the 45 bytes after which the reset comes, so it
  // strikes in the middle of the body.
  UpstreamReply reset = UpstreamReply::text(200, partial + std::string(100000, '#'));
  reset.resetAfter = partial.size();
  // A reset may reach libcurl while it still sends the request on the
  // connection, or after: either error is the cut-off.
  const std::pair<UpstreamReply, std::vector<std::string>> cases[] = {
      {closed, {"error #18 (Transferred a partial file)"}},
      {reset,
       {"error #56 (Failure when receiving data from the peer)",
        "error #55 (Failed sending data to the peer)"}},
  };
  for (const auto& [reply, errors] : cases) {
    SCOPED_TRACE(errors.front());
    // Capture and client are new for each case, so the exact comparison below sees the lines and
    // the reply of one download only.
    LogCapture caseLog;
    net::Connection caseClient;
    ProxyRequest request;
    request.client = &caseClient;
    request.isTimeshift = true;
    upstream.on("/cut.m3u8", reply);
    downloadWindow(core.session, core.transfers, upstream.url("/cut.m3u8"), request,
                   message.message, kPastWindows, answerBy());
    ASSERT_TRUE(runTransfers(core));
    const std::string log = caseLog.text();
    const std::string head = "Upstream request finished with HTTP code 200 (OK)\n"
                             "Upstream request failed after its status: ";
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                            [&](const std::string& error) { return log == head + error + "\n"; }))
        << log;
    EXPECT_EQ(parseReply(std::string(caseClient.pendingOutput())).statusLine,
              "HTTP/1.1 502 Bad Gateway");
    // The first segment of the partial list is whole, yet it must not be merged either. Both cases
    // share this session, so a merge in either would show.
    EXPECT_TRUE(core.session.playlist.items.empty());
    expectTablesEmpty();
  }
}

TEST_F(Completion, ATurnInWhichARelayYieldedIsReportedAsDueAtOnce) {
  // More than the client may lag behind: the relay yields turn after turn,
  // then is held back, as the socketless client never reads.
  upstream.on("/big", UpstreamReply::text(200, std::string(4 * 1024 * 1024, 'b')));
  ProxyRequest request;
  request.client = &client;
  auto owned = std::make_unique<TransparentProxyCurl>(upstream.url("/big"), &client);
  // The raw pointer is good only while the core still holds the transfer. The client's entry in
  // connections stands for that, so running() is asked before each look at relay.
  TransparentProxyCurl* relay = owned.get();
  core.startTransfer(request, std::move(owned), message.message);
  const auto running = [this] { return core.transfers.connections.count(&client) != 0; };
  bool sawYield = false;
  auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
  while (running() && relay->pause != TransparentProxyCurl::Pause::BackPressure &&
         std::chrono::steady_clock::now() < deadline) {
    bool due = core.processTransfers();
    ASSERT_TRUE(running()) << log.text();
    EXPECT_EQ(due, relay->pause == TransparentProxyCurl::Pause::Yield);
    sawYield = sawYield || due;
    // After a yield the next turn follows at once; otherwise the loop waits up to 10 ms for
    // network activity instead of spinning.
    if (!due) core.transfers.curlMulti.wait(nullptr, 0, 10);
  }
  EXPECT_TRUE(sawYield);
  // Tells a relay that was held back from a loop that merely ran into its deadline.
  ASSERT_EQ(relay->pause, TransparentProxyCurl::Pause::BackPressure);
  // Held back for its client: only the client's progress can make a turn due.
  EXPECT_FALSE(core.processTransfers());
}

TEST_F(Completion, TransferMissingFromRequestsIsReportedAndLeftAlone) {
  upstream.on("/a", UpstreamReply::text(200, "a"));
  auto orphan = std::make_unique<TransparentProxyCurl>(upstream.url("/a"), &client);
  // Added to the multi handle directly, past startTransfer, so requests has no entry for it. The
  // local pointer keeps the transfer alive during the run.
  core.transfers.curlMulti.add(orphan.get());
  ASSERT_TRUE(runTransfers(core));
  // Searching backwards from position 0 matches only at the start of the log; the source line
  // number after the colon is left open.
  EXPECT_EQ(log.text().rfind("Bug: request not found, Transfers.cpp:", 0), 0u) << log.text();
  EXPECT_EQ(log.text().find("Upstream request finished"), std::string::npos);
  EXPECT_FALSE(client.flags & net::Connection::kSendAndClose);
}

TEST_F(Completion, ClientMissingFromConnectionsIsReportedAndTheTransferStillEnds) {
  upstream.on("/a", UpstreamReply::text(200, "a"));
  ProxyRequest request;
  request.client = &client;
  core.startTransfer(request, std::make_unique<TransparentProxyCurl>(upstream.url("/a"), &client),
                     message.message);
  // Cleared after the start, so the request is still found and its status logged; only the later
  // lookup of the client fails.
  core.transfers.connections.clear();
  ASSERT_TRUE(runTransfers(core));
  EXPECT_NE(log.text().find("Upstream request finished with HTTP code 200 (OK)\n"
                            "Bug: curl not found, Transfers.cpp:"),
            std::string::npos)
      << log.text();
  expectTablesEmpty();
}

TEST_F(Completion, MessageOfAnUnknownHandleIsSkippedSilently) {
  upstream.on("/a", UpstreamReply::text(200, "a"));
  CurlEasy stranger(upstream.url("/a"));
  // Goes around the wrapper's add, so its handles table does not know this handle when the message
  // arrives.
  curl_multi_add_handle(core.transfers.curlMulti.multi, stranger.handle);
  int running = 1;
  // At most 500 waits of 10 ms, about 5 seconds, before the assertion below gives up on the
  // transfer.
  for (int i = 0; i < 500 && running != 0; ++i) {
    curl_multi_perform(core.transfers.curlMulti.multi, &running);
    core.transfers.curlMulti.wait(nullptr, 0, 10);
  }
  // The finished transfer's message is now queued; completion reads and skips it.
  ASSERT_EQ(running, 0);
  core.processTransfers();
  int queued = 0;
  // A null result shows that processTransfers took the message off the queue, although it belonged
  // to no known transfer.
  EXPECT_EQ(curl_multi_info_read(core.transfers.curlMulti.multi, &queued), nullptr);
  EXPECT_EQ(log.text(), "");
  // libcurl wants an easy handle taken out of its multi handle before it is cleaned up, and
  // stranger goes at the end of this scope.
  curl_multi_remove_handle(core.transfers.curlMulti.multi, stranger.handle);
}

}  // namespace
