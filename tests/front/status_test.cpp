/*
 * Checks the status pages from both ends. Hand-built reports go straight into the metrics, JSON
 * and HTML writers, to test line syntax, escaping and size with values a live proxy would rarely
 * show. The request tests then send paths through handleEvent on a fresh connection and check who
 * may see the pages, their content types, the counters and HEAD replies. The counters are shared
 * by the whole process, so those tests compare differences and not absolute values.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "LogCapture.h"
#include "app/ProxyCore.h"
#include "base/Counters.h"
#include "base/IpAddress.h"
#include "front/EventHandler.h"
#include "front/StatusFormats.h"
#include "front/StatusReport.h"
#include "front/StatusRequests.h"
#include "net/Connection.h"

namespace {

// The largest report the proxy can make: every session slot taken, with the
// longest channel its log form allows, every kind of libcurl failure seen.
StatusReport largestReport() {
  StatusReport report;
  report.version = "0.1.0";
  report.listenAddress = "[::ffff:192.168.100.100]:65535";
  for (std::size_t code = 0; code < Counters::kUpstreamCodes; ++code) {
    // This is 2^64 - 1, the longest an unsigned 64-bit count can get in decimal, at 20 digits.
    report.counters.upstreamFailures[code] = 18446744073709551615u;
    report.failures.push_back({static_cast<int>(code), std::string(60, 'e'), 18446744073709551615u});
  }
  for (std::size_t i = 0; i < 8; ++i) {
    SessionStatus session;
    // A log form is cut at 200 bytes and "..." added; quotes escape longest
    // in HTML.
    session.channel = std::string(200, '"') + "...";
    session.client = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
    // The smallest 64-bit value is written as a subtraction because 9223372036854775808 alone does
    // not fit a signed 64-bit literal.
    session.startTime = -9223372036854775807 - 1;
    session.windowStart = 9223372036854775807;
    session.heldSegments = 100000;
    session.heldSeconds = -1.2345678901234567e300;
    session.playedSeconds = 3.4028235e38;
    session.failedAttempts = 3;
    session.sinceRequest = 9223372036854775807;
    report.sessions.push_back(session);
  }
  return report;
}

StatusReport sessionReport(const std::string& channel) {
  StatusReport report;
  report.version = "1.2.3";
  SessionStatus session;
  session.channel = channel;
  session.client = "192.168.1.20";
  session.windowState = "growing";
  report.sessions.push_back(session);
  return report;
}

TEST(StatusFormats, EveryMetricsLineFollowsTheTextFormat) {
  const std::regex comment(R"(# (HELP|TYPE) [a-zA-Z_:][a-zA-Z0-9_:]* \S.*)");
  // Inside a label value a backslash must be followed by a backslash, a quote or "n", and a bare
  // quote or line break is not accepted.
  const std::string labelPair = R"([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*")";
  const std::regex sample("[a-zA-Z_:][a-zA-Z0-9_:]*(\\{" + labelPair + "(," + labelPair +
                          ")*\\})? (-?[0-9.e+]+|NaN|[+-]Inf)");
  for (const StatusReport& report :
       {largestReport(), sessionReport("http://h/\"a\\b\nc\xff\x01/timeshift.m3u8"),
        StatusReport()}) {
    // The text is split at line breaks, so one left unescaped in a channel would cut its sample in
    // two, and the pieces would fail the pattern.
    std::istringstream lines(writeMetrics(report));
    int samples = 0;
    for (std::string line; std::getline(lines, line);) {
      // An empty line is no problem here: line[0] is then the null character, and the line goes on
      // to fail the sample pattern.
      if (line[0] == '#') {
        EXPECT_TRUE(std::regex_match(line, comment)) << line;
      } else {
        EXPECT_TRUE(std::regex_match(line, sample)) << line;
        ++samples;
      }
    }
    // This holds for the empty report too, so metrics are written even when there are no sessions.
    // It also keeps the loop from passing on empty output.
    EXPECT_GT(samples, 20);
  }
}

TEST(StatusFormats, OutsideTextIsEscapedForEachForm) {
  const StatusReport report = sessionReport("http://h/<b>\"q\"\\&\n\xff/timeshift.m3u8");
  EXPECT_NE(writeMetrics(report).find(
                R"(channel="http://h/<b>\"q\"\\&\n)" "\xEF\xBF\xBD" R"(/timeshift.m3u8")"),
            std::string::npos);
  EXPECT_NE(writeStatusJson(report).find(
                R"("channel":"http://h/<b>\"q\"\\&\u000a)" "\xEF\xBF\xBD" R"(/timeshift.m3u8")"),
            std::string::npos);
  const std::string page = writeStatusHtml(report);
  EXPECT_NE(page.find("http://h/&lt;b&gt;&quot;q&quot;\\&amp;\n\xEF\xBF\xBD/timeshift.m3u8"),
            std::string::npos);
  // The search above finds one escaped copy; this one makes sure that no raw copy stands elsewhere
  // in the page.
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(StatusFormats, TheLargestReportStaysSmall) {
  const StatusReport report = largestReport();
  for (const std::string& text :
       {writeMetrics(report), writeStatusJson(report), writeStatusHtml(report)}) {
    EXPECT_LT(text.size(), kStatusReplyLimit);
  }
}

// Each invalid byte gets its own replacement, so a sequence cut short after two bytes gives two. A
// line break is kept, but NUL, carriage return and DEL are replaced even though they are valid
// UTF-8.
TEST(StatusFormats, InvalidUtf8AndControlsBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xBA", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xBA"},
      {"a\nb", "a\nb"},
      {"\x80", r},                           // a stray continuation byte
      {"\xC0\xAF", r + r},                   // an overlong form
      {"\xED\xA0\x80", r + r + r},           // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},   // beyond U+10FFFF
      {"\xE2\x82", r + r},                   // cut short
      {std::string("\0\r\x7F", 3), r + r + r},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(validUtf8(text), expected);
}

class StatusRequestTest : public ::testing::Test {
 protected:
  // Returns head and body together as the connection holds them. The connection is new each time,
  // so replies never run into each other.
  std::string get(std::string_view path, const char* peer, std::string_view method = "GET") {
    net::Connection conn;
    conn.peer = *IpAddress::parse(peer);
    net::HttpMessage msg;
    msg.method = method;
    msg.uri = path;
    handleEvent(core, &conn, net::EventType::Request, &msg);
    return std::string(conn.pendingOutput());
  }

  LogCapture log;
  ProxyCore core;
};

TEST_F(StatusRequestTest, OnlyLoopbackAndAllowedNetworksSeeTheStatus) {
  core.status.allowed.add(*IpNetwork::parse("192.168.7.0/24"));
  const struct {
    const char* peer;
    bool shown;
  } cases[] = {{"127.0.0.1", true}, {"::1", true}, {"192.168.7.200", true},
               {"192.168.8.1", false}, {"10.0.0.1", false}, {"::ffff:192.168.7.3", true}};
  for (const auto& c : cases) {
    for (const char* path : {"/status", "/status.json", "/metrics"}) {
      const std::string reply = get(path, c.peer);
      EXPECT_EQ(reply.rfind(c.shown ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n", 0), 0u)
          << c.peer << " " << path;
      // A client that may not see the status gets the same 404 and log line as for an unknown
      // path, so the reply does not tell that the page exists.
      EXPECT_EQ(log.take().find("URI not found: ") != std::string::npos, !c.shown)
          << c.peer << " " << path;
    }
  }
  // Near misses are paths like any other.
  for (const char* path : {"/status/", "/Status", "/metrics.txt", "/status.json/x"}) {
    EXPECT_EQ(get(path, "127.0.0.1").rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << path;
  }
}

TEST_F(StatusRequestTest, RepliesAreTypedAndCountersMove) {
  // This has to be a copy. The reference taken below follows the live counters, and two references
  // would always show a difference of zero.
  const Counters before = counters();
  EXPECT_NE(get("/metrics", "127.0.0.1").find("\r\nContent-Type:text/plain; version=0.0.4; charset=utf-8\r\n"),
            std::string::npos);
  EXPECT_NE(get("/status.json", "127.0.0.1").find("\r\nContent-Type:application/json\r\n"),
            std::string::npos);
  get("/nothing", "127.0.0.1");
  const Counters& after = counters();
  // All three requests count in proxy mode, the unknown path included. Responses are indexed by
  // the first digit of the status: two more under 2 and one more under 4.
  EXPECT_EQ(after.requests[static_cast<int>(RequestMode::proxy)],
            before.requests[static_cast<int>(RequestMode::proxy)] + 3);
  EXPECT_EQ(after.responses[2], before.responses[2] + 2);
  EXPECT_EQ(after.responses[4], before.responses[4] + 1);
  // The report is written before its own request is counted: with 5 before the test, the three
  // requests above make it 8, and this fourth one still reports 8.
  const std::string json = get("/status.json", "127.0.0.1");
  EXPECT_NE(json.find("\"proxy\":" +
                      std::to_string(before.requests[static_cast<int>(RequestMode::proxy)] + 3)),
            std::string::npos);
}

// The figures move between two requests, so the lengths are compared only
// roughly: the head announces the body a GET gets, and carries none.
TEST_F(StatusRequestTest, HeadGetsTheHeadAlone) {
  for (const char* path : {"/status", "/status.json", "/metrics"}) {
    const std::string head = get(path, "127.0.0.1", "HEAD");
    const std::size_t end = head.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << path;
    // Nothing may follow the blank line, whose four bytes end the head.
    EXPECT_EQ(head.size(), end + 4) << path;
    const std::size_t length = head.find("\r\nContent-Length:");
    ASSERT_NE(length, std::string::npos) << head;
    const std::string full = get(path, "127.0.0.1");
    // 17 is the length of the searched text, line end and colon included, so the number starts
    // right there; stod stops at the carriage return.
    const double announced = std::stod(head.substr(length + 17));
    const double body = static_cast<double>(full.size() - full.find("\r\n\r\n") - 4);
    EXPECT_NEAR(announced, body, 16) << path;
  }
}

}  // namespace
