// A ProxyCore with a clock the test sets, in front of a fake upstream archive.
// Requests go through the real routing, transfers and completion; clients are
// socketless connections that keep what the proxy sends them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CoreDriver.h"
#include "FakeUpstream.h"
#include "HttpClient.h"
#include "LogCapture.h"
#include "Occurrences.h"
#include "ReplyChecker.h"
#include "base/IpAddress.h"
#include "net/Connection.h"

class TimeshiftHarness : public ::testing::Test {
 protected:
  // The reply to one request and the log lines written while it was handled.
  struct Answer {
    std::vector<std::string> log;
    testsupport::Reply reply;
    unsigned segments = 0;  // "#EXTINF:" lines in the body
  };

  TimeshiftHarness() {
    core.monotonicClock = [this] { return now; };
    upstream.observe([this](const testsupport::ReceivedRequest&,
                            const testsupport::UpstreamReply& reply) { replies.window(reply.body); });
    core.wallClock = [this] { return now + wallAhead; };
    upstream.on("/archive/segment.ts", testsupport::UpstreamReply::text(200, "ts", "video/mp2t"));
  }

  // A timeshift request for path on the fake upstream, run to its answer.
  Answer ask(const std::string& query, const std::string& path = "/archive/timeshift.m3u8") {
    return handle("/" + upstream.url(path), query);
  }

  // A timeshift request for path, routed but not run: runTransfers(core)
  // runs it, and answerOf reads what its client got.
  net::Connection& startAsk(const std::string& query, const std::string& path) {
    return route("/" + upstream.url(path), query);
  }

  // A segment request through the pass-through mode.
  Answer passThrough() { return handle("/" + upstream.url("/archive/segment.ts"), ""); }

  // A request through the pass-through mode for uri, a held segment's uri.
  Answer fetchHeld(const std::string& uri, RequestMessage::Headers headers = {}) {
    return handle(uri, "", std::move(headers));
  }

  // The windows the upstream was asked for so far, in order.
  std::vector<std::string> windowsAsked() const {
    std::vector<std::string> windows;
    for (const testsupport::ReceivedRequest& request : upstream.requests()) {
      if (request.path.find(".m3u8") != std::string::npos) windows.push_back(request.path);
    }
    return windows;
  }

 public:
  // The text of window "<start>-<step>.m3u8" of the archive: `count`
  // segments of `duration` seconds below segmentBase, named by their position
  // on an axis where start 1000 holds segment 0.
  static std::string windowText(int start, int count = 30, const std::string& duration = "10",
                                const std::string& segmentBase = "http://cdn.test/") {
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + duration + "\n";
    for (int i = 0; i < count; ++i) {
      text += "#EXTINF:" + duration + ",\n" + segmentBase + "seg" +
              std::to_string((start - 1000) / 10 + i) + ".ts\n";
    }
    return text;
  }


 protected:
  // The upstream archive serves every window "/archive/<start>-<step>.m3u8"
  // as windowText gives it, each after windowDelay, and every segment
  // "/archive/seg<n>.ts".
  void serveWindows(int count = 30, const std::string& duration = "10",
                    const std::string& segmentBase = "http://cdn.test/",
                    std::chrono::milliseconds windowDelay = {}) {
    upstream.otherwise([=](const testsupport::ReceivedRequest& request) {
      int start = 0, step = 0;
      if (std::sscanf(request.path.c_str(), "/archive/%d-%d.m3u8", &start, &step) == 2) {
        auto reply = testsupport::UpstreamReply::text(
            200, windowText(start, count, duration, segmentBase), "application/vnd.apple.mpegurl");
        reply.delay = windowDelay;
        return reply;
      }
      if (std::sscanf(request.path.c_str(), "/archive/seg%d.ts", &start) == 1) {
        return testsupport::UpstreamReply::text(200, "ts", "video/mp2t");
      }
      return testsupport::UpstreamReply::text(404, "");
    });
  }

  // What client got, and the log since the last request was routed.
  Answer answerOf(const net::Connection& client) {
    Answer answer;
    answer.log = lines(log.text().substr(logStart));
    answer.reply = testsupport::parseReply(std::string(client.pendingOutput()));
    answer.segments =
        static_cast<unsigned>(testsupport::occurrences(answer.reply.body, "#EXTINF:"));
    const auto session = sessionOfClient.find(&client);
    replies.reply(answer.reply.body,
                  session == sessionOfClient.end() ? std::string("none") : session->second);
    return answer;
  }

  std::string windowUrl(int start, int step = 300) const {
    return upstream.url("/archive/" + std::to_string(start) + "-" + std::to_string(step) +
                        ".m3u8");
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      result.push_back(text.substr(at, end - at));
    }
    return result;
  }

  LogCapture log;
  // Sees every window served and checks every reply; it outlives the upstream.
  testsupport::ReplyChecker replies;
  testsupport::FakeUpstream upstream;
  ProxyCore core;
  std::int64_t now = 1000;  // seconds on the proxy's monotonic clock
  std::string clientAddress = "127.0.0.1";  // of the requests routed from now on
  // The wall clock runs this far ahead of it: by default the archive's
  // windows at start 1000 and on lie some four months in the past.
  std::int64_t wallAhead = 10000000;
  std::list<net::Connection> clients;

 private:
  net::Connection& route(const std::string& uri, const std::string& query,
                         RequestMessage::Headers headers = {}) {
    net::Connection& client = clients.emplace_back();
    client.peer = *IpAddress::parse(clientAddress);
    RequestMessage message(uri, query, std::move(headers));
    logStart = log.text().size();
    core.routeRequest(&client, &message.message);
    // The session that took the request, by its slot and its generation.
    ProxyRequest request;
    request.fill(message.message);
    if (const TimeshiftSession* session = core.sessions.find(request.key, clientAddress)) {
      std::ostringstream name;
      name << "generation " << session->generation << " of the session at "
           << static_cast<const void*>(session);
      sessionOfClient[&client] = name.str();
    }
    return client;
  }

  Answer handle(const std::string& uri, const std::string& query,
                RequestMessage::Headers headers = {}) {
    net::Connection& client = route(uri, query, std::move(headers));
    EXPECT_TRUE(runTransfers(core));
    return answerOf(client);
  }

  std::size_t logStart = 0;
  std::map<const net::Connection*, std::string> sessionOfClient;  // for the reply checker
};
