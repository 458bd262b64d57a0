// The status pages of the built binary while it relays a segment and holds
// a timeshift session: /metrics read by Debian's Prometheus parser
// (python3-prometheus-client), /status.json by Python's JSON reader, both
// showing the same figures; counters that move; who may see them, from a
// network namespace of the test's own; a token never shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetworkNamespace.h"
#include "Patience.h"
#include "StatusSupport.h"
#include "TransparentSupport.h"

namespace {

using status::Figures;
using status::number;
using status::readWithPython;
using testsupport::UpstreamReply;

// Six segments of 10 s each. The figures test expects 6 held segments and 60 held seconds (6 x 10)
// from it, so a change to the entries changes those numbers too.
const char* const kWindow =
    "#EXTM3U\n#EXT-X-TARGETDURATION:10\n"
    "#EXTINF:10,\nhttp://cdn.test/s0.ts\n#EXTINF:10,\nhttp://cdn.test/s1.ts\n"
    "#EXTINF:10,\nhttp://cdn.test/s2.ts\n#EXTINF:10,\nhttp://cdn.test/s3.ts\n"
    "#EXTINF:10,\nhttp://cdn.test/s4.ts\n#EXTINF:10,\nhttp://cdn.test/s5.ts\n";

// Every metric the README lists.
const char* const kDocumentedMetrics[] = {
    "hlsgate_build_info", "process_start_time_seconds", "hlsgate_uptime_seconds",
    "process_resident_memory_bytes", "hlsgate_listen_info", "hlsgate_clients_connected",
    "hlsgate_clients_limit", "hlsgate_requests", "hlsgate_responses",
    "hlsgate_client_sent_bytes", "hlsgate_client_kept_connection_requests",
    "hlsgate_clients_refused", "hlsgate_client_send_queue_bytes",
    "hlsgate_client_send_budget_bytes", "hlsgate_upstream_pooled_handles",
    "hlsgate_upstream_handle_reuses", "hlsgate_upstream_transfers",
    "hlsgate_upstream_transfers_started", "hlsgate_upstream_failures",
    "hlsgate_upstream_connections", "hlsgate_upstream_connections_opened",
    "hlsgate_upstream_connection_reuses", "hlsgate_upstream_tls_handshakes",
    "hlsgate_upstream_tls_resumed", "hlsgate_timeshift_sessions",
    "hlsgate_timeshift_session_info", "hlsgate_timeshift_session_start_time_seconds",
    "hlsgate_timeshift_session_window_start_seconds", "hlsgate_timeshift_session_window_state",
    "hlsgate_timeshift_session_held_segments", "hlsgate_timeshift_session_held_seconds",
    "hlsgate_timeshift_session_played_seconds", "hlsgate_timeshift_session_failed_attempts",
    "hlsgate_timeshift_session_idle_seconds",
};

// SetUp only registers the upstream's replies. startWatching then puts the proxy in a known state,
// with one session, one finished transfer, one still running and one failed, and the tests compare
// the pages against exactly that. Any request added there shifts the expected counts.
class StatusPages : public ::testing::Test, public transparent::ProxyFixture {
 protected:
  void SetUp() override {
    upstream.on("/tv/100-300.m3u8", UpstreamReply::text(200, kWindow));
    UpstreamReply live = UpstreamReply::text(200, std::string(100000, 'v'), "video/mp2t");
    // Only 1000 of the 100000 bytes go out until release() is called, so this transfer is still
    // running, and still holds its upstream connection, while a test reads the pages.
    live.stallAfter = 1000;
    upstream.on("/live/seg.ts", live);
    upstream.on("/done.ts", UpstreamReply::text(200, "segment"));
  }
  void TearDown() override {
    // The HTML page test never releases the stalled reply itself, so it is let go here. After a
    // test that did, this is a second call.
    upstream.release();
    stopCleanly();
  }

  // A timeshift session, and a pass-through relaying while the test looks.
  void startWatching() {
    // start_time=100 is what makes the proxy ask for the registered /tv/100-300.m3u8. The values
    // "secret" and "hidden" are there to be searched for later, in the pages and in the log.
    const testsupport::Reply playlist = testsupport::parseReply(get(
        "/tv/timeshift.m3u8?start_time=100&minimum_time=12&token=secret&sig=hidden"));
    ASSERT_EQ(playlist.statusLine, "HTTP/1.1 200 Status");
    EXPECT_EQ(testsupport::parseReply(get("/done.ts")).body, "segment");
    // Kept in the fixture because the client must outlive this function: the tests need the
    // transfer open after it returns.
    relay.emplace(proxy.port, transparent::getRequest(target("/live/seg.ts")));
    ASSERT_TRUE(relay->connected);
    // Waiting for the first 1000 bytes proves that the relay is under way before any page is read;
    // being connected alone would not.
    ASSERT_GE(relay->read(1000).size(), 1000u);
    // A failed transfer: nothing listens on port 1.
    testsupport::get(proxy.port, "/http://127.0.0.1:1/x.ts");
  }

  std::string page(const std::string& path) const { return status::page(proxy.port, path); }

  // Empty until startWatching fills it, so only tests that call that first may use it.
  std::optional<transparent::ClientConnection> relay;
};

TEST_F(StatusPages, MetricsAndJsonShowTheSameFiguresAndCountersMove) {
  startWatching();
  // The order matters: /status.json is read before /metrics, and the "+ 1" comparisons below count
  // the one page reply between the two. Both texts are taken before the Python readers run.
  const std::string jsonText = page("/status.json");
  const std::string metricsText = page("/metrics");
  // Both readers give a flat map. JSON fields are joined by dots, list entries by their index,
  // with the size of a list under "length", as in "upstream.failures.0.count". Metrics are keyed
  // by sample name with labels, and "family " plus a name gives the type.
  const Figures json = readWithPython("json", jsonText);
  const Figures metrics = readWithPython("metrics", metricsText);
  // /status is fetched only here, after both texts were taken, so it does not disturb their
  // comparison.
  for (const std::string& text : {jsonText, metricsText, page("/status")}) {
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
  }

  // Family names go without the _total ending of a counter's samples: the family is
  // hlsgate_requests, its samples are hlsgate_requests_total.
  for (const char* name : kDocumentedMetrics) {
    EXPECT_EQ(metrics.count(std::string("family ") + name), 1u) << name;
  }
  EXPECT_EQ(metrics.at("family hlsgate_requests"), "counter");
  EXPECT_EQ(metrics.at("family hlsgate_upstream_connections"), "gauge");
  // The version stands in a label and the value is just 1. Taking the label from the JSON checks
  // that both pages name the same version.
  EXPECT_EQ(number(metrics, "hlsgate_build_info{version=\"" + json.at("version") + "\"}"), 1);

  // Three pass-through requests (one failed), one timeshift request; the
  // JSON request itself was answered by the proxy before /metrics.
  const std::pair<const char*, const char*> same[] = {
      {"hlsgate_requests_total{mode=\"passthrough\"}", "requests.passthrough"},
      {"hlsgate_requests_total{mode=\"timeshift\"}", "requests.timeshift"},
      {"hlsgate_upstream_transfers", "upstream.transfers_running"},
      {"hlsgate_upstream_transfers_started_total", "upstream.transfers_started"},
      {"hlsgate_upstream_failures_total{code=\"7\",error=\"Couldn't connect to server\"}",
       "upstream.failures.0.count"},
      {"hlsgate_upstream_connections{state=\"in_use\"}", "upstream.connections.in_use"},
      {"hlsgate_upstream_connections_opened_total", "upstream.connections.opened"},
      {"hlsgate_timeshift_sessions", "sessions.length"},
      {"hlsgate_timeshift_session_held_segments{session=\"1\"}", "sessions.0.held_segments"},
      {"hlsgate_timeshift_session_held_seconds{session=\"1\"}", "sessions.0.held_seconds"},
      {"hlsgate_timeshift_session_played_seconds{session=\"1\"}", "sessions.0.played_seconds"},
      {"hlsgate_timeshift_session_start_time_seconds{session=\"1\"}", "sessions.0.start_time"},
      {"hlsgate_clients_connected", "clients.connected"},
  };
  // These figures must not move between the two page reads. Those that do, such as requests.proxy
  // and the 2xx replies, are compared further down with their offset.
  for (const auto& [metric, field] : same) {
    EXPECT_EQ(number(metrics, metric), number(json, field)) << metric;
  }
  EXPECT_EQ(number(json, "requests.passthrough"), 3);
  EXPECT_EQ(number(json, "requests.timeshift"), 1);
  // The window download, /done.ts and the failed attempt are over by now, which leaves the stalled
  // one.
  EXPECT_EQ(number(json, "upstream.transfers_running"), 1);  // the relay
  EXPECT_EQ(number(json, "upstream.connections.in_use"), 1);
  EXPECT_EQ(number(json, "upstream.failures.length"), 1);
  EXPECT_EQ(number(json, "upstream.failures.0.code"), 7);
  EXPECT_EQ(json.at("upstream.failures.0.error"), "Couldn't connect to server");
  EXPECT_EQ(number(json, "sessions.0.held_segments"), 6);
  EXPECT_EQ(number(json, "sessions.0.held_seconds"), 60);
  EXPECT_EQ(number(json, "sessions.0.start_time"), 100);
  EXPECT_EQ(number(json, "sessions.0.window_start"), 100);
  // Every query value is masked, the harmless start_time included, while the parameter names stay
  // readable.
  EXPECT_EQ(json.at("sessions.0.channel"),
            upstream.url("/tv/timeshift.m3u8") +
                "?start_time=***&minimum_time=***&token=***&sig=***");
  EXPECT_EQ(json.at("sessions.0.client"), "127.0.0.1");
  // The test does not fix which state the window is in; it requires the state that the JSON names
  // to be the one set to 1 in the metrics.
  EXPECT_EQ(number(metrics, "hlsgate_timeshift_session_window_state{session=\"1\",state=\"" +
                                json.at("sessions.0.window_state") + "\"}"),
            1);
  EXPECT_GE(number(metrics, "hlsgate_clients_connected"), 2);  // the relay and this one
  // A coarse check of the unit: a process of 12 MB reported in KiB would show about 12000 and
  // fail.
  EXPECT_GT(number(metrics, "process_resident_memory_bytes"), 1e6);
  // Both pages treat their own request alike, so whether or not it is included, the later page is
  // ahead by exactly one.
  EXPECT_EQ(number(metrics, "hlsgate_requests_total{mode=\"proxy\"}"),
            number(json, "requests.proxy") + 1);
  EXPECT_EQ(number(metrics, "hlsgate_responses_total{status_class=\"2xx\"}"),
            number(json, "responses.2xx") + 1);
  EXPECT_EQ(number(metrics, "hlsgate_responses_total{status_class=\"5xx\"}"), 1);  // the 502
  // The JSON reply was sent after its own figure was taken, so the later figure has grown by at
  // least its text. The "- 1" turns "greater than" into "at least": for a text of 2000 bytes,
  // growth of 2000 passes and 1999 fails.
  EXPECT_GT(number(metrics, "hlsgate_client_sent_bytes_total"),
            number(json, "clients.sent_bytes") + static_cast<double>(jsonText.size()) - 1);

  // The relay ends: nothing runs, its connection waits for the next transfer.
  upstream.release();
  relay->read(SIZE_MAX);
  // The client can see the end of the body before the proxy has booked the transfer as finished,
  // so the page is polled.
  ASSERT_TRUE(testsupport::eventually([&] {
    return number(readWithPython("json", page("/status.json")), "upstream.transfers_running") == 0;
  }));
  const Figures after = readWithPython("json", page("/status.json"));
  EXPECT_EQ(number(after, "upstream.connections.in_use"), 0);
  // At least one, since connections of the earlier transfers may be idle as well.
  EXPECT_GE(number(after, "upstream.connections.idle"), 1);
  EXPECT_EQ(number(after, "responses.2xx"), number(json, "responses.2xx") + 4);
  EXPECT_EQ(proxy.process.log().find("secret"), std::string::npos);
}

TEST_F(StatusPages, TheHtmlPageIsTypedAndUncached) {
  startWatching();
  const testsupport::Reply reply =
      testsupport::parseReply(testsupport::get(proxy.port, "/status"));
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.headers.find("content-type")->second, "text/html; charset=utf-8");
  EXPECT_EQ(reply.headers.find("cache-control")->second, "no-store");
  // The same masked channel as in the JSON, with each & escaped for HTML.
  EXPECT_NE(reply.body.find("start_time=***&amp;minimum_time=***&amp;token=***&amp;sig=***"),
            std::string::npos);
  EXPECT_EQ(reply.body.find("<script"), std::string::npos);
}

// Requests on a kept connection, and a request refused at the client
// limit while a relay holds the only slot.
TEST_F(StatusPages, KeptConnectionsAndTheClientLimitAreCounted) {
  // The limit is set at start, so this needs a proxy of its own beside the fixture's.
  testsupport::RunningProxy limited({"--max-clients", "1"});
  {
    // The inner block ends the holder's life before the next requests, which need the only slot.
    transparent::ClientConnection holder(limited.port, transparent::getRequest(target("/live/seg.ts")));
    // Once body bytes arrive the slot is surely taken, so the next client must be the one refused.
    ASSERT_GE(holder.read(1000).size(), 1000u);
    EXPECT_EQ(testsupport::parseReply(testsupport::get(limited.port, "/status.json")).statusLine,
              "HTTP/1.1 503 Service Unavailable");
    upstream.release();
    holder.read(SIZE_MAX);
  }
  // Two requests on one connection, the second on the kept one.
  const std::string twice = "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                            "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_TRUE(testsupport::eventually([&] {
    const std::string replies = testsupport::rawRequest(limited.port, twice);
    // Searching from position 1 skips the first reply's head at position 0 and finds the second's;
    // the rfind with position 0 tests that the text starts with a 200.
    const std::size_t second = replies.find("HTTP/1.1 200 OK", 1);
    if (replies.rfind("HTTP/1.1 200 OK", 0) != 0 || second == std::string::npos) return false;
    // The second reply is the one to read, as the first was made before any request had come on a
    // kept connection.
    const Figures figures =
        readWithPython("json", testsupport::parseReply(replies.substr(second)).body);
    EXPECT_EQ(number(figures, "clients.refused"), 1);
    EXPECT_EQ(number(figures, "clients.limit"), 1);
    EXPECT_GE(number(figures, "clients.kept_connection_requests"), 1);
    return true;
  }));
  // TearDown stops only the fixture's proxy.
  limited.process.stopCleanly();
}

// Clients on the network see the status only from a network of
// --allow-status; the others get the 404 of any unknown path.
TEST(StatusPagesFromTheNetwork, OnlyAllowedNetworksSeeThem) {
  if (std::optional<std::string> why = testsupport::NetworkNamespace::unavailable()) {
    GTEST_SKIP() << *why;
  }
  testsupport::NetworkNamespace network;
  struct Case {
    // Raw command line arguments, option and value in turn, so allowed[1] in the trace below is
    // the first network. v4 and v6 are the status codes expected inside the namespace for each
    // address family.
    std::vector<std::string> allowed;
    int v4, v6;
  } cases[] = {
      {{}, 404, 404},
      {{"--allow-status", network.insideV4}, 200, 404},
      {{"--allow-status", "10.0.0.0/8", "--allow-status", "fd00::/8"}, 200, 200},
  };
  for (const Case& c : cases) {
    const int port = testsupport::freePort();
    std::vector<std::string> args{"--listen", "[::]:" + std::to_string(port)};
    args.insert(args.end(), c.allowed.begin(), c.allowed.end());
    testsupport::ServerProcess proxy(args);
    ASSERT_TRUE(testsupport::eventually([port] { return testsupport::canConnect(port); }));
    for (const char* path : {"/status", "/status.json", "/metrics"}) {
      SCOPED_TRACE(std::string(path) + (c.allowed.empty() ? "" : " " + c.allowed[1]));
      const std::string portText = std::to_string(port);
      // Both families reach the one [::] listener, yet each is judged by its own networks: with
      // only the namespace's v4 address allowed, v4 gets 200 and v6 gets 404.
      EXPECT_EQ(network.get("http://" + network.hostV4 + ":" + portText + path), c.v4);
      EXPECT_EQ(network.get("http://[" + network.hostV6 + "]:" + portText + path), c.v6);
      // Asked from the test's own side, the pages answer in all three cases, even with no
      // --allow-status at all.
      EXPECT_EQ(testsupport::parseReply(testsupport::get(port, path)).statusLine,
                "HTTP/1.1 200 OK");
    }
    proxy.stopCleanly();
  }
}

}  // namespace
