// The status replies of a busy device: 8 timeshift sessions and 64 clients
// with a transfer each. Each reply is gathered and written afresh when
// asked for; nothing is kept between requests.
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "app/ProxyCore.h"
#include "base/IpAddress.h"
#include "front/EventHandler.h"
#include "front/StatusFormats.h"
#include "front/StatusReport.h"
#include "net/Connection.h"
#include "upstream/TransparentProxyCurl.h"

namespace {

constexpr int kSessions = 8;
constexpr int kClients = 64;

net::HttpMessage message(std::string_view path, std::string_view query = {}) {
  net::HttpMessage msg;
  msg.method = "GET";
  msg.uri = path;
  msg.queryString = query;
  return msg;
}

// The proxy's log lines go nowhere while it lives.
struct Silence : std::streambuf {
  Silence() : saved(std::clog.rdbuf(this)) {}
  ~Silence() override { std::clog.rdbuf(saved); }
  int overflow(int c) override { return c; }
  std::streambuf* saved;
};

// The proxy's state with the sessions and clients; no transfer is ever
// driven (nothing listens on port 9).
struct BusyProxy {
  BusyProxy() {
    core.status.listenAddress = "0.0.0.0:8085";
    core.status.clients = [] { return ClientFigures{kClients + kSessions, kClients + kSessions}; };
    for (int i = 0; i < kSessions; ++i) {
      auto& conn = *players.emplace_back(std::make_unique<net::Connection>());
      conn.peer = *IpAddress::parse("192.168.1." + std::to_string(10 + i));
      const std::string path = "/http://127.0.0.1:9/channel" + std::to_string(i) +
                               "/index/timeshift.m3u8";
      net::HttpMessage msg = message(path, "start_time=1700000000&step_time=300&token=0123456789");
      core.routeRequest(&conn, &msg);
    }
    for (int i = 0; i < kClients; ++i) {
      auto& conn = *players.emplace_back(std::make_unique<net::Connection>());
      conn.peer = *IpAddress::parse("192.168.1." + std::to_string(100 + i));
      const std::string path = "/http://127.0.0.1:9/channel" + std::to_string(i % kSessions) +
                               "/segment" + std::to_string(i) + ".ts";
      net::HttpMessage msg = message(path);
      core.routeRequest(&conn, &msg);
    }
  }

  Silence silence;
  // Declared before the core: the transfers name the connections until it goes.
  std::vector<std::unique_ptr<net::Connection>> players;
  ProxyCore core;
};

// The whole answer to one request on loopback: routing, gathering, writing,
// queueing.
void answer(benchmark::State& state, const char* path) {
  BusyProxy proxy;
  if (proxy.core.sessions.size() != kSessions ||
      proxy.core.transfers.requests.size() != kSessions + kClients) {
    state.SkipWithError("the sessions and clients did not start");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    net::Connection conn;
    net::HttpMessage msg = message(path);
    handleEvent(proxy.core, &conn, net::EventType::Request, &msg);
    bytes = conn.pendingBytes();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_Metrics(benchmark::State& state) { answer(state, "/metrics"); }
void BM_StatusJson(benchmark::State& state) { answer(state, "/status.json"); }
void BM_StatusHtml(benchmark::State& state) { answer(state, "/status"); }

// Writing alone, for the largest report: every session's channel at the
// longest its log form may be.
void BM_WriteLargestMetrics(benchmark::State& state) {
  StatusReport report;
  report.version = "0.1.0";
  for (int i = 0; i < kSessions; ++i) {
    SessionStatus session;
    session.channel = "http://archive.example/" + std::string(177, 'c') + "...";
    session.client = "192.168.1.10";
    report.sessions.push_back(session);
  }
  for (auto _ : state) benchmark::DoNotOptimize(writeMetrics(report));
}

}  // namespace

BENCHMARK(BM_Metrics);
BENCHMARK(BM_StatusJson);
BENCHMARK(BM_StatusHtml);
BENCHMARK(BM_WriteLargestMetrics);
