/*
 * Checks reason phrases, whole status replies and the header text they are built from. The reason
 * lookup is tried by itself, inside and outside its table, and then through sendStatus, which
 * leaves its bytes in a Connection's pending output, so a reply can be read there without a
 * client. The zone test changes TZ for the whole process and has to put it back for the tests that
 * follow.
 */
#include "http/ResponseWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "HttpClient.h"
#include "net/Connection.h"

namespace {

using testsupport::maskDate;

TEST(StatusReason, EveryCodeOfTheTable) {
  const std::pair<int, const char*> table[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {306, "(Unused)"},
      {307, "Temporary Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request-URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  };
  for (const auto& [code, reason] : table) EXPECT_EQ(statusReason(code), reason) << code;
}

TEST(StatusReason, CodesOutsideTheTableHaveNone) {
  // Several of these border a run of known codes, such as 99 before 100, 102 after 101, 308 after
  // 307 and 506 after 505, so a range check that is off by one shows.
  for (int code : {0, -1, 99, 102, 308, 418, 451, 506, 599, 1000}) {
    EXPECT_EQ(statusReason(code), "") << code;
  }
}

TEST(SendStatus, CompleteReplyThenClose) {
  net::Connection conn;
  sendStatus(404, &conn);
  EXPECT_EQ(maskDate(std::string(conn.pendingOutput())),
            "HTTP/1.1 404 Not Found\r\n"
            "Date:<date>\r\n"
            "Connection:close\r\n"
            "Content-Type:text/plain\r\n"
            "Content-Length:0\r\n"
            "\r\n");
  // The reply is still pending at this point; the flag is what asks for the close once it has been
  // sent.
  EXPECT_NE(conn.flags & net::Connection::kSendAndClose, 0u);
}

TEST(SendStatus, UnknownCodeKeepsTheBlankBeforeTheLineEnd) {
  net::Connection conn;
  sendStatus(418, &conn, "HTTP/1.0");
  std::string reply(conn.pendingOutput());
  // Cutting the reply before "Date:" and resuming at "Connection:" leaves the changing date out.
  // The empty reason for 418 still follows its separating blank, hence "418 " before the line end.
  EXPECT_EQ(reply.substr(0, reply.find("Date:")), "HTTP/1.0 418 \r\n");
  EXPECT_EQ(reply.substr(reply.find("Connection:")),
            "Connection:close\r\nContent-Type:text/plain\r\nContent-Length:0\r\n\r\n");
}

// The Date line is local time with the zone's abbreviation, no blank after the colon.
TEST(CommonHeaders, LocalDateAndClose) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the string that getenv returned.
  std::string savedZone = saved ? saved : "";
  ::setenv("TZ", "XYZ-3", 1);  // three hours east of UTC, abbreviated XYZ
  ::tzset();
  // The clock is read on both sides of the call, since the hour may turn while the headers are
  // made; either hour is accepted below.
  std::time_t before = std::time(nullptr);
  std::string headers = commonHeaders();
  std::time_t after = std::time(nullptr);
  // Restored before the first assertion, because a failing ASSERT_TRUE leaves the test at once and
  // would leave the zone changed.
  saved ? ::setenv("TZ", savedZone.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();

  std::smatch parts;
  ASSERT_TRUE(std::regex_match(headers, parts,
                               std::regex("Date:(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
                                          "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                          "[0-9]{4} ([0-9]{2}):[0-9]{2}:[0-9]{2} XYZ\r\n"
                                          "Connection:close\r\n")))
      << headers;
  // POSIX TZ offsets count westward, so "XYZ-3" is UTC plus 3; the remainder handles midnight: 23
  // UTC gives (23 + 3) % 24 = 2.
  auto hourEast = [](std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    return (utc.tm_hour + 3) % 24;
  };
  // Group 3 is the hour; groups 1 and 2 are the weekday and the month.
  int hour = std::stoi(parts[3]);
  EXPECT_TRUE(hour == hourEast(before) || hour == hourEast(after)) << headers;
}

TEST(AppendHeaderLines, PairsInOrderNameAloneWithoutValue) {
  std::string out = "kept\r\n";
  // A pair with an empty value becomes a bare line without a colon, which lets a status line
  // travel in the same list as the headers.
  appendHeaderLines(out, {{"HTTP/1.1 200 OK", ""},
                         {"Content-Type", "video/MP2T"},
                         {"X-Empty", ""},
                         {"Set-Cookie", "a=b; c"}});
  EXPECT_EQ(out,
            "kept\r\n"
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: video/MP2T\r\n"
            "X-Empty\r\n"
            "Set-Cookie: a=b; c\r\n");

  std::string none;
  appendHeaderLines(none, {});
  EXPECT_EQ(none, "");
}

}  // namespace
