#include <gtest/gtest.h>

#include <string>

#include "base/LogText.h"

namespace {

TEST(ForLog, EscapesControlBytesAndKeepsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"http://h/a b?x=1", "http://h/a b?x=1"},
      {"\rFatal error: forged", "\\x0DFatal error: forged"},
      {"a\nb\tc", "a\\x0Ab\\x09c"},
      {std::string("\0\x1f\x7f", 3), "\\x00\\x1F\\x7F"},
      {"caf\xc3\xa9 \\x41", "caf\xc3\xa9 \\x41"},  // UTF-8 and backslashes stay
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(forLog(text), expected);
  }
}

TEST(ForLog, CutsLongTextAtTheLimit) {
  EXPECT_EQ(forLog(std::string(logTextLimit, 'a')), std::string(logTextLimit, 'a'));
  EXPECT_EQ(forLog(std::string(logTextLimit + 1, 'a')), std::string(logTextLimit, 'a') + "...");
  // The cut counts input bytes: an escaped byte still counts as one.
  const std::string controls(15 * 1024 * 1024, '\r');
  const std::string shown = forLog(controls);
  EXPECT_EQ(shown.size(), logTextLimit * 4 + 3);
  EXPECT_EQ(shown.substr(shown.size() - 7), "\\x0D...");
}

}  // namespace

namespace {

TEST(UrlForLog, HidesTokenValuesAndKeepsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"/http://h/ch/timeshift.m3u8?start_time=1&token=s3cr%2Bt&x=2",
       "/http://h/ch/timeshift.m3u8?start_time=1&token=***&x=2"},
      {"http://h/ch/100-300.m3u8?token=abc", "http://h/ch/100-300.m3u8?token=***"},
      {"/http://h/a?TOKEN=abc&token=def", "/http://h/a?TOKEN=***&token=***"},
      {"/http://h/a?token=&b=1", "/http://h/a?token=&b=1"},  // nothing to hide
      // Only a query parameter of that name: not a path, not a longer name.
      {"/http://h/token=abc/s.ts", "/http://h/token=abc/s.ts"},
      {"/http://h/s.ts?mytoken=abc&atoken=1", "/http://h/s.ts?mytoken=abc&atoken=1"},
      {"/http://h/a?token=x\r\n", "/http://h/a?token=***"},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(urlForLog(url), expected) << url;
  }
  // Hidden before the cut, so that no part of a long token shows.
  const std::string longToken = "/http://h/a?token=" + std::string(500, 'k');
  EXPECT_EQ(urlForLog(longToken), "/http://h/a?token=***");
}

}  // namespace

namespace {

TEST(UrlWithoutQueryValues, HidesEveryQueryValue) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://h/ch/timeshift.m3u8?start_time=1&token=s3cr%2Bt&sig=a=b&flag",
       "http://h/ch/timeshift.m3u8?start_time=***&token=***&sig=***&flag"},
      {"http://h/a=b/timeshift.m3u8", "http://h/a=b/timeshift.m3u8"},  // the path stays
      {"http://h/a?x=&y=1", "http://h/a?x=&y=***"},
      {"http://h/a?x=1\r\n", "http://h/a?x=***"},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(urlWithoutQueryValues(url), expected) << url;
  }
}

}  // namespace
