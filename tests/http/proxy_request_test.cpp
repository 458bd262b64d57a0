// The client request record: query parameters, mode and session key.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "http/ProxyRequest.h"
#include "net/Http.h"

namespace {

// Callers pass temporaries and read the request after these are gone, so the record must hold its
// own copies of the URL and the parameters.
ProxyRequest filled(const std::string& uri, const std::string& query) {
  net::HttpMessage message;
  message.uri = uri;
  message.queryString = query;
  ProxyRequest request;
  request.fill(message);
  return request;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned because a negative char would give a negative index. 0x5e
  // becomes "5" and then "e".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct Param {
  std::int32_t number;
  std::string text;
};

// Looks the name up without inserting it, so that an absent parameter stays distinct from one with
// number 0 and empty text.
std::optional<Param> param(const ProxyRequest& request, const std::string& name) {
  auto it = request.params.find(name);
  if (it == request.params.end()) return std::nullopt;
  return Param{it->second.number, it->second.text};
}

// Three parameters exist with defaults even without a query, while start_time and token appear
// only when given. The URL is the path without its leading slash, and the key stays empty for a
// request that is not timeshift.
TEST(ProxyRequestRecord, DefaultsAndUrl) {
  ProxyRequest request = filled("/http://h/seg.ts", "");
  EXPECT_EQ(request.url, "http://h/seg.ts");
  EXPECT_FALSE(request.isTimeshift);
  EXPECT_TRUE(request.key.empty());
  EXPECT_EQ(request.params.size(), 3u);
  EXPECT_EQ(request.params.at("minimum_time").number, 32);
  EXPECT_EQ(request.params.at("minimum_time").text, "32");
  EXPECT_EQ(request.params.at("step_time").number, 300);
  EXPECT_EQ(request.params.at("keep_time").text, "900");
  EXPECT_EQ(filled("", "").url, "");
}

// Names match in any case but only as a whole, the first of two duplicates wins, and an empty
// value counts as not given. Values are decoded before the number is read, so "+42" becomes " 42"
// and still reads as 42. Reading stops at the first character that is no digit, and what exceeds
// 32 bits is held at the nearest limit: 2200000000 becomes 2147483647. A value over its length
// limit is dropped, which leaves the default: 127 characters pass, 128 do not.
TEST(ProxyRequestRecord, ReadsTheRecognisedParameters) {
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  const std::int32_t min = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::string query;
    std::string name;
    std::optional<std::int32_t> number;  // nothing: the parameter is absent
    std::string text;
  };
  const std::vector<Case> cases{
      {"start_time=100&step_time=60", "start_time", 100, "100"},
      {"start_time=100&step_time=60", "step_time", 60, "60"},
      {"start_time=100&step_time=60", "minimum_time", 32, "32"},
      {"start_time=100&step_time=60", "token", std::nullopt, ""},
      {"START_TIME=5", "start_time", 5, "5"},
      {"keep_time=&start_time=", "keep_time", 900, "900"},
      {"keep_time=&start_time=", "start_time", std::nullopt, ""},
      {"minimum_time=10x", "minimum_time", 10, "10x"},
      {"minimum_time=x1", "minimum_time", 0, "x1"},
      {"minimum_time=-7", "minimum_time", -7, "-7"},
      {"minimum_time=+42", "minimum_time", 42, " 42"},
      {"step_time=1&step_time=2", "step_time", 1, "1"},
      {"xstart_time=5&a=1", "start_time", std::nullopt, ""},
      {"start_time=99999999999", "start_time", max, "99999999999"},
      {"start_time=-99999999999", "start_time", min, "-99999999999"},
      {"step_time=2200000000", "step_time", max, "2200000000"},
      {"token=a+b%26c%2Bd", "token", 0, "a b&c+d"},
      {"token=%zz", "token", std::nullopt, ""},
      // Signed tokens run to a few hundred bytes; other values to 127.
      {"token=" + std::string(4096, 't'), "token", 0, std::string(4096, 't')},
      {"token=" + std::string(4097, 't'), "token", std::nullopt, ""},
      {"keep_time=" + std::string(126, '0') + "5", "keep_time", 5, std::string(126, '0') + "5"},
      {"keep_time=" + std::string(127, '0') + "5", "keep_time", 900, "900"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " " + c.name);
    auto got = param(filled("/http://h/x", c.query), c.name);
    // This leaves the test at the first mismatch, because the lines below may read the result only
    // when both sides have one.
    ASSERT_EQ(got.has_value(), c.number.has_value());
    if (!got) continue;
    EXPECT_EQ(got->number, *c.number);
    EXPECT_EQ(got->text, c.text);
  }
}

// Archive times go past 2038; the other numbers keep their 32-bit reading.
TEST(ProxyRequestRecord, StartTimeIsAlsoReadTo64Bits) {
  // The reading stops at the 64-bit limits instead of wrapping around, so twenty nines give the
  // largest value. The plus sign is decoded to a space and skipped, and the trailing "x" ends the
  // number.
  const struct {
    std::string value;
    std::int64_t startTime;
  } cases[] = {
      {"2200000000", 2200000000},
      {"-2200000000", -2200000000},
      {"2147483647", 2147483647},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
      {"-99999999999999999999", std::numeric_limits<std::int64_t>::min()},
      {"+2200000000x", 2200000000},
      {"x2200000000", 0},
  };
  for (const auto& c : cases) {
    ProxyRequest request = filled("/http://h/timeshift.m3u8", "start_time=" + c.value);
    EXPECT_EQ(request.params.at("start_time").wideNumber, c.startTime) << c.value;
  }
}

// The upstream refuses every request of a player whose token was dropped:
// the log says why, but never shows the token.
TEST(ProxyRequestRecord, TokenNotPassedOnIsLoggedWithItsReason) {
  std::string escaped;
  // The limit applies to the decoded token: 4096 escapes are 12288 characters in the query but
  // only 4096 bytes once decoded, so this token passes, and one more escape makes it too long.
  for (int i = 0; i < 4096; ++i) escaped += "%41";
  const struct {
    std::string query;
    bool passed;
    std::string log;
  } cases[] = {
      {"token=" + escaped, true, ""},
      {"token=" + escaped + "%41", false, "Token not passed upstream: longer than 4096 bytes\n"},
      {"token=" + std::string(5000, 's') + "&start_time=1", false,
       "Token not passed upstream: longer than 4096 bytes\n"},
      {"token=secret%zz", false, "Token not passed upstream: malformed percent escape\n"},
      {"token=secret%4", false, "Token not passed upstream: malformed percent escape\n"},
      // Not given at all: nothing to say.
      {"token=&start_time=1", false, ""},
      {"start_time=%zz&minimum_time=" + std::string(200, '1'), false, ""},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the lines of earlier cases out of the comparison.
    LogCapture log;
    ProxyRequest request = filled("/http://h/timeshift.m3u8", c.query);
    EXPECT_EQ(log.text(), c.log) << c.query.substr(0, 40);
    EXPECT_EQ(request.params.count("token"), c.passed ? 1u : 0u) << c.query.substr(0, 40);
  }
}

// The name is searched as plain text in the whole URL, so a host or a longer file name containing
// it counts too. The search is case-sensitive.
TEST(ProxyRequestRecord, TimeshiftIsRecognisedAnywhereInTheUrl) {
  EXPECT_TRUE(filled("/http://h/live/timeshift.m3u8", "").isTimeshift);
  EXPECT_TRUE(filled("/http://timeshift.m3u8.example/x", "").isTimeshift);
  EXPECT_TRUE(filled("/http://h/mytimeshift.m3u8x", "").isTimeshift);
  EXPECT_FALSE(filled("/http://h/Timeshift.m3u8", "").isTimeshift);
}

// The query enters the hash undecoded and in its given order, so the same parameters in another
// order make a different session. The key is the 16 raw digest bytes, turned into hex here only to
// compare it with a readable text.
TEST(ProxyRequestRecord, SessionKeyIsTheMd5OfUrlAndRawQuery) {
  ProxyRequest request = filled("/http://h/live/timeshift.m3u8", "start_time=100&token=a%2Bb");
  EXPECT_EQ(hex(request.key), "5e44030d671f3a841576c0df68a87591");
  EXPECT_EQ(filled("/http://h/live/timeshift.m3u8", "start_time=100&token=a%2Bb").key, request.key);
  EXPECT_NE(filled("/http://h/live/timeshift.m3u8", "token=a%2Bb&start_time=100").key, request.key);
  EXPECT_EQ(filled("/http://h/live/timeshift.m3u8", "").key.size(), 16u);
}

}  // namespace
