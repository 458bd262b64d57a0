// The URL of the upstream window a session asks for.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "http/ProxyRequest.h"
#include "timeshift/TimeshiftSession.h"

namespace {

// Each case fills a request and a session by hand and compares the string that windowUrl returns;
// nothing is sent to an upstream. The start of the window comes from the session, the step and the
// token from the request's parameters.
struct WindowCase {
  std::string url;
  std::int64_t startTime;
  // With nullopt the parameter is not set at all, which must leave the URL without a query.
  std::optional<std::string> token;
  std::string expected;
};

// No case sets step_time, so the 300 in every expected URL is the default step. Only the first
// occurrence of the name is replaced, even inside a directory, and whatever follows it stays, as
// the x after m3u8 shows.
TEST(WindowUrl, ReplacesThePlaylistNameByTheWindow) {
  const WindowCase cases[] = {
      {"http://up.test/a/timeshift.m3u8", 1000, std::nullopt, "http://up.test/a/1000-300.m3u8"},
      {"http://up.test/a/timeshift.m3u8", 1000, "abc", "http://up.test/a/1000-300.m3u8?token=abc"},
      // Encoded like the token of the transparent proxy.
      {"http://up.test/a/timeshift.m3u8", 1000, "a b&c+d%/\xc3\xa9",
       "http://up.test/a/1000-300.m3u8?token=a%20b%26c%2Bd%25%2F%C3%A9"},
      {"http://up.test/a/timeshift.m3u8x", 1000, std::nullopt, "http://up.test/a/1000-300.m3u8x"},
      {"http://up.test/timeshift.m3u8.d/timeshift.m3u8", 1000, std::nullopt,
       "http://up.test/1000-300.m3u8.d/timeshift.m3u8"},
      {"https://up.test/timeshift.m3u8", -5, std::nullopt, "https://up.test/-5-300.m3u8"},
      // Archive times past 2038 and at the ends of the 64-bit range.
      {"http://up.test/a/timeshift.m3u8", 2200000000, std::nullopt,
       "http://up.test/a/2200000000-300.m3u8"},
      {"http://up.test/timeshift.m3u8", INT64_MAX, std::nullopt,
       "http://up.test/9223372036854775807-300.m3u8"},
      {"http://up.test/timeshift.m3u8", INT64_MIN, std::nullopt,
       "http://up.test/-9223372036854775808-300.m3u8"},
  };
  for (const WindowCase& c : cases) {
    ProxyRequest request;
    request.url = c.url;
    if (c.token) request.params["token"] = QueryParam(*c.token);
    TimeshiftSession session;
    session.startTime = c.startTime;
    EXPECT_EQ(session.windowUrl(request), c.expected) << c.url;
  }
}

// Start 120 and step 60 give 120-60: the second number is the step, not the window's end at 180.
TEST(WindowUrl, UsesTheStepTimeOfTheRequest) {
  ProxyRequest request;
  request.url = "http://up.test/timeshift.m3u8";
  request.params["step_time"] = QueryParam("60");
  TimeshiftSession session;
  session.startTime = 120;
  EXPECT_EQ(session.windowUrl(request), "http://up.test/120-60.m3u8");
}

}  // namespace
