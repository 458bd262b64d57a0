/*
 * Checks trim against a table: spaces, tabs, CR and LF go from the end in any mix, only spaces and
 * tabs from the front, and NUL bytes count as text.
 */
#include <gtest/gtest.h>

#include "base/Text.h"

namespace {

TEST(Trim, RemovesLeadingBlanksAndTrailingBlanksAndLineEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t \r\n", ""},
      {"\r\n", ""},
      {"  a b\t", "a b"},
      {"\ta\r\n", "a"},
      {"a \r \n\t", "a"},
      {"\r\na", "\r\na"},      // a leading CR or LF stays
      {" \ra\n", "\ra"},
      {"a\r\nb", "a\r\nb"},    // inner characters stay
      {std::string("\0a\0", 3), std::string("\0a\0", 3)},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(trim(text), expected) << '"' << text << '"';
  }
}

}  // namespace
