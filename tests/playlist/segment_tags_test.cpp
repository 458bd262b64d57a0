// Keys, maps, byte ranges, upstream discontinuities and program dates: read
// from upstream windows and written before the segments they apply to.
#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "PlaylistTestSupport.h"
#include "base/Exceptions.h"

namespace {

// No running sum passes infinity, so this limit lists every held segment.
constexpr float kAll = std::numeric_limits<float>::infinity();

std::string written(const Playlist& playlist, float limit = kAll) {
  std::ostringstream output;
  playlist.write(output, limit);
  return output.str();
}

// The reply's lines from its version line to its end, LF-separated.
std::string fromVersion(const std::string& reply) {
  // The fixed lines and the target duration come before the version line and are cut off here, so
  // these cases do not depend on them. A reply without a version line makes substr throw, which
  // fails the test.
  std::string text = reply.substr(reply.find("#EXT-X-VERSION:"));
  std::string lines;
  for (char c : text) {
    if (c != '\r') lines += c;
  }
  return lines;
}

// Reads all windows into one playlist, as successive reloads would, and writes it once at the end.
// A segment that a later window repeats is therefore already held when that window is read.
std::string readAndWrite(const std::vector<std::string>& windows) {
  Playlist playlist;
  for (const std::string& window : windows) readText(playlist, "#EXTM3U\n" + window);
  return fromVersion(written(playlist));
}

struct TagCase {
  const char* what;
  std::vector<std::string> windows;  // after "#EXTM3U\n"
  std::string expected;              // from the version line on
};

void expectCases(const std::vector<TagCase>& cases) {
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readAndWrite(c.windows), c.expected);
  }
}

// Follows the version line when no discontinuity has to be counted: the sequence line for
// discontinuities is left out while its value is 0.
const std::string kStart = "#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-DISCONTINUITY\n";

// Key lines are compared as the whole set in force, one key per format. A segment whose set equals
// that of the segment before gets no key line; otherwise the full set is stated again. When a
// format has left the set, METHOD=NONE comes first, because a player keeps a key until another of
// the same format or NONE replaces it.
TEST(SegmentTags, KeysAreWrittenWhereTheyChangeWithTheirUrisInProxyForm) {
  expectCases({
      {"absolute URI with an IV, relative URI without",
       {"#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.test/a,1.key\",IV=0x00000000000000000000000000000001\n"
        "#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k2.key\"\n#EXTINF:2,\nc.ts\n"},
       "#EXT-X-VERSION:3\n" + kStart +
           "#EXT-X-KEY:METHOD=AES-128,URI=\"/https://k.test/a,1.key\","
           "IV=0x00000000000000000000000000000001\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n"
           "#EXT-X-KEY:METHOD=AES-128,URI=\"k2.key\"\n#EXTINF:2,\nc.ts\n"},
      {"METHOD=NONE ends encryption",
       {"#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n#EXTINF:2,\na.ts\n"
        "#EXT-X-KEY:METHOD=NONE\n#EXTINF:2,\nb.ts\n"},
       "#EXT-X-VERSION:3\n" + kStart +
           "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n#EXTINF:2,\na.ts\n"
           "#EXT-X-KEY:METHOD=NONE\n#EXTINF:2,\nb.ts\n"},
      {"a key of another format adds to the one in force; KEYFORMAT needs version 5",
       {"#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\",KEYFORMAT=\"com.apple.streamingkeydelivery\","
        "KEYFORMATVERSIONS=\"1\"\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k.key\"\n#EXTINF:2,\na.ts\n"},
       "#EXT-X-VERSION:5\n" + kStart +
           "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\",KEYFORMAT=\"com.apple.streamingkeydelivery\","
           "KEYFORMATVERSIONS=\"1\"\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k.key\"\n"
           "#EXTINF:2,\na.ts\n"},
      {"the key changes at a window boundary",
       {"#EXT-X-KEY:METHOD=AES-128,URI=\"http://k.test/1\"\n#EXTINF:2,\na.ts\n",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"http://k.test/2\"\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n"},
       "#EXT-X-VERSION:3\n" + kStart +
           "#EXT-X-KEY:METHOD=AES-128,URI=\"/http://k.test/1\"\n#EXTINF:2,\na.ts\n"
           "#EXT-X-KEY:METHOD=AES-128,URI=\"/http://k.test/2\"\n#EXTINF:2,\nb.ts\n"},
      {"a window repeats the key line of the one before",
       {"#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n#EXTINF:2,\na.ts\n",
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n"},
       "#EXT-X-VERSION:3\n" + kStart +
           "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n"},
      {"a key format that leaves the set is ended, and the set stated again",
       {"#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n"
        "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\",KEYFORMAT=\"f\"\n#EXTINF:2,\na.ts\n",
        "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\",KEYFORMAT=\"f\"\n#EXTINF:2,\na.ts\n"
        "#EXTINF:2,\nb.ts\n#EXT-X-KEY:METHOD=AES-128,URI=\"k2.key\"\n#EXTINF:2,\nc.ts\n"
        "#EXT-X-KEY:METHOD=NONE\n#EXT-X-KEY:METHOD=AES-128,URI=\"k2.key\"\n#EXTINF:2,\nd.ts\n"},
       "#EXT-X-VERSION:5\n" + kStart +
           "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n"
           "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\",KEYFORMAT=\"f\"\n#EXTINF:2,\na.ts\n"
           "#EXT-X-KEY:METHOD=NONE\n"
           "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\",KEYFORMAT=\"f\"\n#EXTINF:2,\nb.ts\n"
           "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\",KEYFORMAT=\"f\"\n"
           "#EXT-X-KEY:METHOD=AES-128,URI=\"k2.key\"\n#EXTINF:2,\nc.ts\n"
           "#EXT-X-KEY:METHOD=NONE\n#EXT-X-KEY:METHOD=AES-128,URI=\"k2.key\"\n"
           "#EXTINF:2,\nd.ts\n"},
      {"KEYFORMAT=\"identity\" is the format of a key that names none",
       {"#EXT-X-KEY:METHOD=AES-128,URI=\"a.key\",KEYFORMAT=\"identity\"\n#EXTINF:2,\na.ts\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"b.key\"\n#EXTINF:2,\nb.ts\n"},
       "#EXT-X-VERSION:5\n" + kStart +
           "#EXT-X-KEY:METHOD=AES-128,URI=\"a.key\",KEYFORMAT=\"identity\"\n#EXTINF:2,\na.ts\n"
           "#EXT-X-KEY:METHOD=AES-128,URI=\"b.key\"\n#EXTINF:2,\nb.ts\n"},
      {"a key line without a method is no key line",
       {"#EXT-X-KEY:URI=\"k.key\"\n#EXTINF:2,\na.ts\n"},
       "#EXT-X-VERSION:3\n" + kStart + "#EXTINF:2,\na.ts\n"},
  });
}

// A map stays in force until another replaces it, so its line appears only before the first
// segment that uses it. An absolute map URI is rewritten in the same way as a key URI, and its
// byte range is passed on unchanged.
TEST(SegmentTags, MapsAreWrittenWhereTheyChangeAndNeedVersion6) {
  // In the second case the line with only a byte range does not clear the map: b.m4s still uses
  // init.mp4, and since that equals the map of a.m4s, no second line is written.
  expectCases({
      {"relative map, then an absolute one with a byte range",
       {"#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\na.m4s\n#EXTINF:2,\nb.m4s\n"
        "#EXT-X-MAP:URI=\"https://m.test/init.mp4\",BYTERANGE=\"720@16\"\n#EXTINF:2,\nc.m4s\n"},
       "#EXT-X-VERSION:6\n" + kStart +
           "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\na.m4s\n#EXTINF:2,\nb.m4s\n"
           "#EXT-X-MAP:URI=\"/https://m.test/init.mp4\",BYTERANGE=\"720@16\"\n"
           "#EXTINF:2,\nc.m4s\n"},
      {"a window repeats the map; a map without URI is ignored",
       {"#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\na.m4s\n",
        "#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-MAP:BYTERANGE=\"1@0\"\n#EXTINF:2,\nb.m4s\n"},
       "#EXT-X-VERSION:6\n" + kStart +
           "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\na.m4s\n#EXTINF:2,\nb.m4s\n"},
  });
}

// A range without an offset starts where the range before it ended, provided both are of the same
// file. The offset is worked out on reading, so it stays right when the earlier part is later
// trimmed away.
TEST(SegmentTags, ByteRangesAlwaysNameTheirOffset) {
  // 500 after 1000@0 becomes 500@1000, and 300 after 300@2000 becomes 300@2300. All four parts
  // share the URI all.ts and are still kept as separate segments. For b.ts the range before
  // belongs to a.ts, so there is nothing to continue and the line goes out without an offset, as
  // it was read. In the last case a.ts with 10@0 is recognised as held, and b.ts does not inherit
  // its range.
  expectCases({
      {"with and without offset; parts of one file are told apart by their range",
       {"#EXTINF:2,\n#EXT-X-BYTERANGE:1000@0\nall.ts\n#EXTINF:2,\n#EXT-X-BYTERANGE:500\nall.ts\n"
        "#EXTINF:2,\n#EXT-X-BYTERANGE:300@2000\nall.ts\n#EXTINF:2,\n#EXT-X-BYTERANGE:300\nall.ts\n"},
       "#EXT-X-VERSION:4\n" + kStart +
           "#EXTINF:2,\n#EXT-X-BYTERANGE:1000@0\nall.ts\n#EXTINF:2,\n#EXT-X-BYTERANGE:500@1000\n"
           "all.ts\n#EXTINF:2,\n#EXT-X-BYTERANGE:300@2000\nall.ts\n"
           "#EXTINF:2,\n#EXT-X-BYTERANGE:300@2300\nall.ts\n"},
      {"a range continues only a range of the same file",
       {"#EXTINF:2,\n#EXT-X-BYTERANGE:10@5\na.ts\n#EXTINF:2,\n#EXT-X-BYTERANGE:10\nb.ts\n"},
       "#EXT-X-VERSION:4\n" + kStart +
           "#EXTINF:2,\n#EXT-X-BYTERANGE:10@5\na.ts\n#EXTINF:2,\n#EXT-X-BYTERANGE:10\nb.ts\n"},
      {"a window repeats a held range; the range applies to one segment only",
       {"#EXTINF:2,\n#EXT-X-BYTERANGE:10@0\na.ts\n",
        "#EXTINF:2,\n#EXT-X-BYTERANGE:10@0\na.ts\n#EXTINF:2,\nb.ts\n"},
       "#EXT-X-VERSION:4\n" + kStart +
           "#EXTINF:2,\n#EXT-X-BYTERANGE:10@0\na.ts\n#EXTINF:2,\nb.ts\n"},
  });
}

// Both tags belong to the one segment that follows them. If that segment is already held, its tag
// is dropped with it rather than moved to the next new segment.
TEST(SegmentTags, DiscontinuitiesAndProgramDatesGoBeforeTheirSegments) {
  // The upstream sequence number 9 leaves no trace, because the reply counts its own
  // discontinuities. When the first held segment has one upstream, it shares the line every reply
  // starts with, and the sequence becomes 1 to account for it. Dates are copied as text in
  // whichever form they came, and b.ts, which had none, is given none.
  expectCases({
      {"inside a window and at the first segment of the next",
       {"#EXTINF:2,\na.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:2,\nb.ts\n",
        "#EXT-X-DISCONTINUITY\n#EXTINF:2,\nc.ts\n#EXT-X-DISCONTINUITY-SEQUENCE:9\n"},
       "#EXT-X-VERSION:3\n" + kStart +
           "#EXTINF:2,\na.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:2,\nb.ts\n"
           "#EXT-X-DISCONTINUITY\n#EXTINF:2,\nc.ts\n"},
      {"at the first held segment: one line, counted by the sequence",
       {"#EXT-X-DISCONTINUITY\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n"},
       "#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-DISCONTINUITY-SEQUENCE:1\n"
       "#EXT-X-DISCONTINUITY\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n"},
      {"a discontinuity before a held segment goes with it",
       {"#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n",
        "#EXT-X-DISCONTINUITY\n#EXTINF:2,\nb.ts\n#EXTINF:2,\nc.ts\n"},
       "#EXT-X-VERSION:3\n" + kStart + "#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n#EXTINF:2,\nc.ts\n"},
      {"program dates as given, each before its own segment",
       {"#EXT-X-PROGRAM-DATE-TIME:2026-12-16T08:00:00.000+0000\n#EXTINF:2,\na.ts\n"
        "#EXTINF:2,\nb.ts\n#EXT-X-PROGRAM-DATE-TIME:2026-12-16T09:00:00Z\n#EXTINF:2,\nc.ts\n"},
       "#EXT-X-VERSION:3\n" + kStart +
           "#EXT-X-PROGRAM-DATE-TIME:2026-12-16T08:00:00.000+0000\n#EXTINF:2,\na.ts\n"
           "#EXTINF:2,\nb.ts\n#EXT-X-PROGRAM-DATE-TIME:2026-12-16T09:00:00Z\n#EXTINF:2,\nc.ts\n"},
  });
}

// Everything in force is stated before the first listed segment, however
// many held segments were trimmed away or left out.
TEST(SegmentTags, TheFirstListedSegmentCarriesAllThatAppliesToIt) {
  Playlist playlist;
  readText(playlist,
           "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\",IV=0x1\n#EXT-X-MAP:URI=\"init.mp4\"\n"
           "#EXTINF:2,\na.m4s\n#EXTINF:2,\n#EXT-X-BYTERANGE:9@0\nb.m4s\n"
           "#EXT-X-PROGRAM-DATE-TIME:2026-12-16T08:00:04Z\n#EXTINF:2,\nc.m4s\n");
  // The trim drops a.m4s, the segment right after the key and map lines, and leaves b.m4s and
  // c.m4s. Both lines must then be written before b.m4s, or a player starting there could not
  // decode it.
  playlist.trimToDuration(4.0f);
  EXPECT_EQ(fromVersion(written(playlist)),
            "#EXT-X-VERSION:6\n#EXT-X-MEDIA-SEQUENCE:1\n#EXT-X-DISCONTINUITY\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\",IV=0x1\n#EXT-X-MAP:URI=\"init.mp4\"\n"
            "#EXTINF:2,\n#EXT-X-BYTERANGE:9@0\nb.m4s\n"
            "#EXT-X-PROGRAM-DATE-TIME:2026-12-16T08:00:04Z\n#EXTINF:2,\nc.m4s\n");
  // The version is the one the listed segments need.
  Playlist plain;
  readText(plain, "#EXTM3U\n#EXTINF:2,\na.ts\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\nb.m4s\n");
  // With a limit of 1 only a.ts is listed, since its 2 seconds already pass it. The map of b.m4s
  // then does not count, and the version stays 3 until that segment is listed as well.
  EXPECT_NE(written(plain, 1.0f).find("#EXT-X-VERSION:3\r\n"), std::string::npos);
  EXPECT_NE(written(plain).find("#EXT-X-VERSION:6\r\n"), std::string::npos);
}

// The session finds the segment the player fetched by its URI alone; parts
// of one file are found at the first of them.
TEST(SegmentTags, PartsOfOneFileAreFoundByTheirUri) {
  Playlist playlist;
  readText(playlist,
           "#EXTM3U\n#EXTINF:2,\na.ts\n#EXTINF:2,\n#EXT-X-BYTERANGE:10@0\nall.ts\n"
           "#EXTINF:2,\n#EXT-X-BYTERANGE:10\nall.ts\n#EXTINF:2,\nall.ts.1\n");
  ASSERT_EQ(playlist.items.size(), 4u);
  EXPECT_EQ(playlist.indexOf("a.ts"), 0u);
  EXPECT_EQ(playlist.indexOf("all.ts"), 1u);
  EXPECT_EQ(playlist.indexOf("all.ts.1"), 3u);
  // A miss returns the number of items, here 4, so callers must compare with the size before using
  // the index. A mere prefix of a URI does not match, just as all.ts did not match all.ts.1.
  EXPECT_EQ(playlist.indexOf("all"), 4u);
  EXPECT_EQ(playlist.indexOf("all.ts\n10@0"), 4u);  // an identity is no uri
  // Keeps the last two items, the second part of all.ts and all.ts.1, so the URI now leads to the
  // part that was at index 2.
  playlist.trimToCount(2);
  EXPECT_EQ(playlist.indexOf("all.ts"), 0u);
  PlaylistItem part = makeItem("all.ts", 2.0f);
  // Unlike indexOf, holds() looks at the range too. The part left is the one read as 10 after
  // 10@0, that is 10 bytes at offset 10; the part at offset 0 has been trimmed away and is no
  // longer held.
  part.setByteRange(ByteRange{10, 10});
  EXPECT_TRUE(playlist.holds(part));
  part.setByteRange(ByteRange{10, 0});
  EXPECT_FALSE(playlist.holds(part));
}

// Each listed segment's discontinuity number: the sequence plus the
// discontinuity lines up to it.
std::map<std::string, int> discontinuityNumbers(const std::string& reply) {
  std::map<std::string, int> numbers;
  std::istringstream lines(reply);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // getline removes only the LF. Every line of a reply ends in CRLF, so there is at least one
    // character to remove.
    line.pop_back();  // CR
    if (line.rfind("#EXT-X-DISCONTINUITY-SEQUENCE:", 0) == 0) {
      // 30 is the length of the tag including its colon, so the number starts there.
      number = std::stoi(line.substr(30));
    } else if (line == "#EXT-X-DISCONTINUITY") {
      ++number;
    } else if (line[0] != '#') {
      numbers[line] = number;
    }
  }
  return numbers;
}

// The numbers stay what they were in every later reply, through reloads and
// trims, also when a trim takes an upstream discontinuity away.
TEST(SegmentTags, DiscontinuityNumbersStayAcrossReloadsAndTrims) {
  const std::string windows[] = {
      "#EXTM3U\n#EXTINF:2,\ns0.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:2,\ns1.ts\n#EXTINF:2,\ns2.ts\n",
      "#EXTM3U\n#EXTINF:2,\ns2.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:2,\ns3.ts\n"
      "#EXT-X-DISCONTINUITY\n#EXTINF:2,\ns4.ts\n#EXTINF:2,\ns5.ts\n",
      "#EXTM3U\n#EXT-X-DISCONTINUITY\n#EXTINF:2,\ns6.ts\n#EXTINF:2,\ns7.ts\n",
  };
  // s0.ts has 1 and not 0 because of the discontinuity line that opens every reply. From there
  // each upstream discontinuity adds one: before s1, s3, s4 and s6.
  const std::map<std::string, int> expected{{"s0.ts", 1}, {"s1.ts", 2}, {"s2.ts", 2},
                                            {"s3.ts", 3}, {"s4.ts", 4}, {"s5.ts", 4},
                                            {"s6.ts", 5}, {"s7.ts", 5}};
  Playlist playlist;
  std::uint32_t sequenceSeen = 0;
  for (const std::string& window : windows) {
    readText(playlist, window);
    // The values fall so that each step can trim further. Every segment lasts 2 seconds, so the
    // last step leaves one: s2.ts after the first window, which the second window then repeats,
    // and s5.ts after the second.
    for (float keep : {10.0f, 6.0f, 4.0f, 2.0f}) {
      playlist.trimToDuration(keep);
      // These limits list one segment, two segments and all of them, so the numbers are also
      // checked in replies that leave out the end of the playlist.
      for (float limit : {0.0f, 3.0f, kAll}) {
        SCOPED_TRACE(testing::Message() << window << " kept " << keep << " limit " << limit);
        const std::string reply = written(playlist, limit);
        for (const auto& [uri, number] : discontinuityNumbers(reply)) {
          EXPECT_EQ(number, expected.at(uri)) << reply;
        }
      }
      // A player expects this number not to fall between reloads, so it is compared with the value
      // after the previous trim, across windows as well.
      EXPECT_GE(playlist.discontinuitySequence(), sequenceSeen);
      sequenceSeen = playlist.discontinuitySequence();
    }
  }
  // s7.ts is the only segment left and has no discontinuity of its own. The four trimmed ones and
  // the opening line together give it the expected 5.
  EXPECT_EQ(playlist.trimmedDiscontinuities, 4u);  // before s1, s3, s4 and s6
  EXPECT_EQ(urisOf(playlist), std::vector<std::string>{"s7.ts"});
  // Clearing starts the count afresh, so numbers are stable only between two calls of clear().
  playlist.clear();
  EXPECT_EQ(playlist.discontinuitySequence(), 0u);
}

// The segments of a window point at one copy of the keys and the map in
// force, however many there are; a line that repeats them changes nothing.
TEST(SegmentTags, SegmentsShareTheKeysAndTheMapInForce) {
  Playlist playlist;
  std::string window =
      "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n"
      "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"s\",KEYFORMAT=\"f\"\n";
  for (int i = 0; i < 100; ++i) {
    // Each segment repeats the map and one of the two keys. The repeated key replaces an equal one
    // and leaves the key of format f in force, so the set must stay the same shared object.
    window += "#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:4,\ns" +
              std::to_string(i) + ".mp4\n";
  }
  readText(playlist, window);
  ASSERT_EQ(playlist.items.size(), 100u);
  for (const PlaylistItem& item : playlist.items) {
    // Compares the pointers, not the contents: equal copies would fail here, since 100 segments
    // would then hold 100 sets.
    EXPECT_EQ(item.map.get(), playlist.items.front().map.get());
    EXPECT_EQ(item.keys.get(), playlist.items.front().keys.get());
  }
  ASSERT_TRUE(playlist.items.front().keys);
  EXPECT_EQ(playlist.items.front().keys->size(), 2u);
  EXPECT_EQ(playlist.items.front().map->uri, "init.mp4");
}

// Each segment carries the set of keys in force, so their number is bounded.
TEST(SegmentTags, AtMostSixteenKeyFormatsAreInForce) {
  // Builds a window with the given number of distinct formats, f0 onwards, all in force for its
  // single segment.
  auto keyLines = [](int formats) {
    std::string lines = "#EXTM3U\n";
    for (int i = 0; i < formats; ++i) {
      lines += "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\",KEYFORMAT=\"f" + std::to_string(i) + "\"\n";
    }
    return lines + "#EXTINF:4,\na.ts\n";
  };
  Playlist allowed;
  EXPECT_EQ(readText(allowed, keyLines(16)), 1u);
  EXPECT_EQ(allowed.items.at(0).keys->size(), 16u);
  // A format already in force is replaced, not added.
  EXPECT_EQ(readText(allowed, keyLines(16) + "#EXT-X-KEY:METHOD=AES-128,KEYFORMAT=\"f3\"\n"
                                             "#EXTINF:4,\nb.ts\n"),
            2u);
  EXPECT_EQ(allowed.items.at(1).keys->size(), 16u);
  EXPECT_EQ(allowed.items.at(1).keys->at(3)->method, "AES-128");
  Playlist refused;
  try {
    readText(refused, keyLines(17));
    // Reached only when readText does not throw, so a missing limit fails the test instead of
    // passing unnoticed.
    ADD_FAILURE() << "17 key formats accepted";
  } catch (const Exception& error) {
    EXPECT_EQ(error.message, "Too many key formats: more than 16 in force");
  }
  // The key lines come before the segment, so reading stops at the seventeenth and a.ts is not
  // added.
  EXPECT_TRUE(refused.items.empty());
}

}  // namespace
