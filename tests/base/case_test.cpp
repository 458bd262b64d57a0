#include <gtest/gtest.h>

#include <string_view>

#include "base/Text.h"

namespace {

using namespace std::string_view_literals;

TEST(IgnoringCase, ComparesEveryByteAndFoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Length", "content-LENGTH", true},
      {"", "", true},
      {"host", "hosts", false},
      // Bytes after a NUL count: "t\0x" is not "T\0y".
      {"t\0x"sv, "T\0y"sv, false},
      {"t\0X"sv, "T\0x"sv, true},
      {"\0"sv, ""sv, false},
      // Only A-Z fold: "@" and "`", "[" and "{", "_" and DEL stay apart.
      {"@[_", "`{\x7f", false},
      {"\xc4", "\xe4", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << testing::PrintToString(std::string(c.a));
    EXPECT_EQ(equalsIgnoringCase(c.b, c.a), c.equal) << testing::PrintToString(std::string(c.b));
  }
  EXPECT_TRUE(startsWithIgnoringCase("#EXTINF:2,"sv, "#extinf:"sv));
  EXPECT_FALSE(startsWithIgnoringCase("#EXT\0NF:"sv, "#EXT\0XY"sv));
}

}  // namespace
