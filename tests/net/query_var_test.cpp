/*
 * Checks how a named value is read out of a query string and how bytes are percent-encoded to go
 * into one. Tables of inputs run through queryVar, which gives the value or nullopt, and
 * readQueryVar, which also tells why there is no value. The encoder is compared with literal
 * results, then its output is decoded by queryVar, so the two have to stay inverse to each other.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/QueryVar.h"

namespace {

struct QueryCase {
  const char* query;
  const char* name;
  // nullopt stands for a name that is absent as well as for a value that is empty or has a broken
  // escape; the outcome table further down tells these apart.
  std::optional<std::string> expected;
};

TEST(QueryVarTest, FindsAndDecodesTheFirstOccurrence) {
  const QueryCase cases[] = {
      {"start_time=100&step_time=60", "start_time", "100"},
      {"start_time=100&step_time=60", "step_time", "60"},
      {"START_TIME=7", "start_time", "7"},
      {"a=1&Step_Time=8", "step_time", "8"},
      {"start_time=1&start_time=2", "start_time", "1"},
      // The first occurrence decides even when its value cannot be used.
      {"start_time=&start_time=2", "start_time", std::nullopt},
      {"xstart_time=5", "start_time", std::nullopt},
      {"xstart_time=5&start_time=6", "start_time", "6"},
      {"a=b?start_time=5", "start_time", std::nullopt},
      {"start_timex=5", "start_time", std::nullopt},
      {"start_time", "start_time", std::nullopt},
      {"start_time=9&", "start_time", "9"},
      {"", "start_time", std::nullopt},
      {"token=a+b%20c%2B%26%3d", "token", "a b c+&="},
      {"token=%e2%82%AC", "token", "\xe2\x82\xac"},
      {"token=a=b", "token", "a=b"},
      {"token=", "token", std::nullopt},
      {"token=&x=1", "token", std::nullopt},
      {"token=%", "token", std::nullopt},
      {"token=%4", "token", std::nullopt},
      {"token=%zz", "token", std::nullopt},
      {"token=ab%4&x=1", "token", std::nullopt},
  };
  for (const QueryCase& c : cases) {
    EXPECT_EQ(net::queryVar(c.query, c.name), c.expected) << c.query << " / " << c.name;
  }
}

TEST(QueryVarTest, ValueLongerThanTheLimitIsNotGiven) {
  // Without a third argument the limit is 127 bytes. One byte more gives no value at all, not a
  // shortened one.
  std::string fits(127, 'x');
  EXPECT_EQ(net::queryVar("token=" + fits, "token"), fits);
  EXPECT_EQ(net::queryVar("token=" + fits + "y", "token"), std::nullopt);
  // The limit counts decoded bytes: 127 escapes of three characters fit.
  std::string escaped;
  for (int i = 0; i < 127; ++i) escaped += "%41";
  EXPECT_EQ(net::queryVar("token=" + escaped, "token"), std::string(127, 'A'));
  EXPECT_EQ(net::queryVar("token=" + escaped + "%41", "token"), std::nullopt);
  // An explicit limit is inclusive: with 3, "abc" is given and "abcd" is not.
  EXPECT_EQ(net::queryVar("token=abcd", "token", 3), std::nullopt);
  EXPECT_EQ(net::queryVar("token=abc", "token", 3), "abc");
}

TEST(QueryVarTest, TellsWhyAValueIsNotGiven) {
  using Outcome = net::QueryVarReading::Outcome;
  const struct {
    const char* query;
    Outcome outcome;
    // Empty for every outcome but Given, so nothing decoded before the failure leaks out: "ab%"
    // does not leave "ab" here.
    const char* value;
  } cases[] = {
      {"token=abc", Outcome::Given, "abc"},
      {"a=1", Outcome::Absent, ""},
      {"token=&token=abc", Outcome::Empty, ""},
      {"token=ab%", Outcome::MalformedEscape, ""},
      {"token=%g1", Outcome::MalformedEscape, ""},
      {"token=abcd", Outcome::TooLong, ""},
      // Whichever comes first in the value decides.
      {"token=abcd%", Outcome::TooLong, ""},
      {"token=a%zzbcd", Outcome::MalformedEscape, ""},
  };
  for (const auto& c : cases) {
    // With limit 3, "abcd%" is TooLong because the fourth byte comes before the broken escape,
    // while "a%zzbcd" fails at its second byte, before the limit matters.
    const net::QueryVarReading reading = net::readQueryVar(c.query, "token", 3);
    EXPECT_EQ(reading.outcome, c.outcome) << c.query;
    EXPECT_EQ(reading.value, c.value) << c.query;
  }
}

TEST(PercentEncodeTest, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(net::percentEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(net::percentEncode("a b+c&d#e%f/g?h=i"), "a%20b%2Bc%26d%23e%25f%2Fg%3Fh%3Di");
  // The length is passed because the literal starts with a zero byte, at which a plain C string
  // would end.
  EXPECT_EQ(net::percentEncode(std::string("\0\xff\x7f", 3)), "%00%FF%7F");
  EXPECT_EQ(net::percentEncode(""), "");
}

TEST(PercentEncodeTest, DecodesBackToTheSameBytes) {
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  // The 255 decoded bytes exceed the default limit of 127, hence the explicit 1000.
  EXPECT_EQ(net::queryVar("token=" + net::percentEncode(all), "token", 1000), all);
}

}  // namespace
