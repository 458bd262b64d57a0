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
