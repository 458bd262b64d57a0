// The checker every timeshift test hands its replies to finds each broken
// rule: a checker that cannot fail would let every test pass.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReplyChecker.h"

namespace {

std::string reply(int target, int sequence, const std::string& segments) {
  return "#EXTM3U\r\n#EXT-X-TARGETDURATION:" + std::to_string(target) +
         "\r\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(sequence) + "\r\n" + segments;
}

// Two keys of different formats, in force together: the first has no KEYFORMAT and so counts as
// identity. Its URI holds a comma inside the quotes, which must not split the attribute list.
const std::string kKeys =
    "#EXT-X-KEY:METHOD=AES-128,URI=\"http://k.test/a,1\"\n"
    "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://f\",KEYFORMAT=\"f\"\n";
// Must stay the same key as the second line of kKeys: a window restates it after METHOD=NONE,
// which ends both, so that only the identity key is gone.
const std::string kFormatOnly = "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://f\",KEYFORMAT=\"f\"\n";

struct BrokenRule {
  const char* what;
  std::vector<std::string> windows;
  std::vector<std::string> replies;  // the last breaks the rule, the others keep every rule
  // Matched as a part of the failure message, so it may stop midway.
  const char* failure;
};

TEST(ReplyChecker, FindsEachBrokenRule) {
  // Each last reply may break one rule only. In the first case 4.4 rounds to 4 and fits the
  // target, while 9.8 rounds to 10 and does not.
  const BrokenRule cases[] = {
      {"a duration above the target", {}, {reply(4, 0, "#EXTINF:4.4,\na.ts\n#EXTINF:9.8,\nb.ts\n")},
       "b.ts (1): duration 9.8"},
      {"a target below the window's", {"#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:4,\na.ts\n"},
       {reply(4, 0, "#EXTINF:4,\na.ts\n")}, "below its window's 10"},
      {"a target that goes down", {},
       {reply(10, 0, "#EXTINF:2,\na.ts\n"), reply(6, 0, "#EXTINF:2,\na.ts\n")},
       "target duration went down from 10 to 6"},
      {"a key the window does not have", {"#EXTM3U\n#EXTINF:2,\na.ts\n"},
       {reply(2, 0, "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:2,\na.ts\n")},
       "a.ts (0): keys in force [identity: AES-128"},
      {"a key format left in force",
       {"#EXTM3U\n" + kKeys + "#EXTINF:2,\nhttp://s.test/a.ts\n" +
        "#EXT-X-KEY:METHOD=NONE\n" + kFormatOnly + "#EXTINF:2,\nhttp://s.test/b.ts\n"},
       {reply(2, 0,
              "#EXT-X-KEY:METHOD=AES-128,URI=\"/http://k.test/a,1\"\n" + kFormatOnly +
                  "#EXTINF:2,\n/http://s.test/a.ts\n" + kFormatOnly +
                  "#EXTINF:2,\n/http://s.test/b.ts\n")},
       "b.ts (1): keys in force [f: SAMPLE-AES uri=skd://f iv= versions=1][identity"},
      {"the media sequence goes down", {},
       {reply(2, 5, "#EXTINF:2,\na.ts\n"), reply(2, 4, "#EXTINF:2,\nz.ts\n")},
       "media sequence went down from 5 to 4"},
      {"a segment back at a new number", {},
       {reply(2, 0, "#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n"),
        reply(2, 1, "#EXTINF:2,\nb.ts\n#EXTINF:2,\na.ts\n")},
       "a.ts (2): listed before at 0"},
      {"a number given to another segment", {},
       {reply(2, 0, "#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n"),
        reply(2, 0, "#EXTINF:2,\na.ts\n#EXTINF:2,\nc.ts\n")},
       "c.ts (1): the number named b.ts before"},
      {"parts of one file told apart by their range", {},
       {reply(2, 0, "#EXTINF:2,\n#EXT-X-BYTERANGE:10@0\nall.ts\n#EXTINF:2,\n#EXT-X-BYTERANGE:10@10\nall.ts\n"),
        reply(2, 2, "#EXTINF:2,\n#EXT-X-BYTERANGE:10@0\nall.ts\n")},
       "all.ts @0:10 (2): listed before at 0"},
  };
  for (const BrokenRule& c : cases) {
    SCOPED_TRACE(c.what);
    // A new checker for each case, since numbers and targets remembered from one would fail the
    // next.
    testsupport::ReplyChecker checker;
    for (const std::string& window : c.windows) checker.window(window);
    // These run outside the failure macro, so a complaint about a reply that keeps the rules fails
    // the test.
    for (std::size_t i = 0; i + 1 < c.replies.size(); ++i) checker.reply(c.replies[i], "s");
    // Passes only on exactly one non-fatal failure containing the text; none, or a second one,
    // fails the test.
    EXPECT_NONFATAL_FAILURE(checker.reply(c.replies.back(), "s"), c.failure);
    // The reply that broke the rule is counted too.
    EXPECT_EQ(checker.checked(), c.replies.size());
    // What went before in one session does not bind another.
    if (c.replies.size() > 1) checker.reply(c.replies.back(), "another");
  }
}

}  // namespace
