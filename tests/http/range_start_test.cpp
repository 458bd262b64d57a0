// Where the part a client asks for begins, read from its Range header.
#include "http/RangeStart.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "CoreDriver.h"

namespace {

struct RangeCase {
  const char* name;
  const char* value;  // nullptr: no Range header
  // An empty value means that no single start can be read, which differs from a start of 0:
  // "bytes=0-" gives 0, "bytes=-500" gives nothing.
  std::optional<std::uint64_t> start;
};

TEST(RangeStart, ReadsTheFirstPositionOfASingleByteRange) {
  // The two long numbers sit on either side of the 64-bit limit: 18446744073709551615 is 2^64 - 1
  // and must be read exactly, one more must give no start instead of wrapping to 0.
  const RangeCase cases[] = {
      {"no header", nullptr, std::nullopt},
      {"open range", "bytes=0-", 0},
      {"closed range", "bytes=1000-1999", 1000},
      {"unit in capitals", "BYTES=5-9", 5},
      {"largest position", "bytes=18446744073709551615-", 18446744073709551615u},
      {"position beyond 64 bits", "bytes=18446744073709551616-", std::nullopt},
      {"suffix range", "bytes=-500", std::nullopt},
      {"several ranges", "bytes=0-99,200-299", std::nullopt},
      {"other unit", "items=0-", std::nullopt},
      {"no dash", "bytes=100", std::nullopt},
  };
  for (const RangeCase& c : cases) {
    RequestMessage::Headers headers{{"Accept", "*/*"}};
    // The lower-case name makes each case that expects a start also depend on header names
    // matching regardless of case.
    if (c.value) headers.emplace_back("range", c.value);
    RequestMessage message("/http://h.test/all.ts", "", headers);
    EXPECT_EQ(rangeStart(message.message), c.start) << c.name;
  }
}

}  // namespace
