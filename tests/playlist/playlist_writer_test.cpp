/*
 * Checks, byte for byte, what Playlist::write puts out and how many items it says it wrote. Each
 * test fills a playlist through playlistOf, addItem or readText, may trim it, and mostly passes it
 * to writeOut, which returns the count and the text together. The expected text is put together
 * from the header helpers below plus the lines of each segment, so a change to the order or line
 * ends of the header shows up in nearly every test here.
 */
#include <gtest/gtest.h>

#include "PlaylistTestSupport.h"

namespace {

const std::string fixedHead =
    "#EXTM3U\r\n#EXT-X-ALLOW-CACHE:YES\r\n#EXT-X-PLAYLIST-TYPE:EVENT\r\n";
std::string headerWith(int targetDuration) {
  return fixedHead + "#EXT-X-TARGETDURATION:" + std::to_string(targetDuration) +
         "\r\n#EXT-X-VERSION:3\r\n#EXT-X-MEDIA-SEQUENCE:0\r\n";
}
// With nothing added or declared the target duration is 0, and the discontinuity line of
// listedHead is absent.
const std::string header = headerWith(0);
// Every reply that lists a segment has one discontinuity line before it, so a
// segment's discontinuity number does not change when the front is trimmed.
std::string listedHead(int targetDuration) {
  return headerWith(targetDuration) + "#EXT-X-DISCONTINUITY\r\n";
}

struct Written {
  std::uint32_t count;
  std::string text;
};

Written writeOut(const Playlist& playlist, float limit) {
  std::ostringstream output;
  const std::uint32_t count = playlist.write(output, limit);
  return {count, output.str()};
}

TEST(PlaylistWriter, AnEmptyPlaylistGivesTheHeaderLinesOnly) {
  Playlist playlist;
  playlist.version = 7;  // stored only: version 3 is always written
  const Written written = writeOut(playlist, 100.0f);
  EXPECT_EQ(written.count, 0u);
  EXPECT_EQ(written.text, header);
}

struct LimitCase {
  float limit;
  std::uint32_t count;
};

TEST(PlaylistWriter, WritesUpToAndIncludingTheItemThatCrossesTheLimit) {
  const Playlist playlist = playlistOf({10, 10, 10});
  // An item is written while the sum of the durations before it has not passed the limit. For 10
  // the sums are 0, 10 and 20, so two items go out; for 5 the second sum is already too large. The
  // first item is written even for a negative limit.
  const LimitCase cases[] = {{-1.0f, 1}, {0.0f, 1}, {5.0f, 1}, {10.0f, 2}, {15.0f, 2},
                             {20.0f, 3}, {29.9f, 3}, {1000.0f, 3}};
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.limit);
    std::string expected = listedHead(10);
    for (std::uint32_t i = 0; i < c.count; ++i) {
      expected += "#EXTINF:10,\r\nseg-" + std::to_string(i) + ".ts\r\n";
    }
    const Written written = writeOut(playlist, c.limit);
    EXPECT_EQ(written.count, c.count);
    EXPECT_EQ(written.text, expected);
  }
}

TEST(PlaylistWriter, DroppedSegmentsGiveTheMediaSequenceAndOneDiscontinuityLine) {
  Playlist playlist = playlistOf({6, 6, 6, 6, 6});
  playlist.targetDuration = 6;
  // Of 30 seconds the last 12 stay, so three segments go and the first one listed is number 3.
  playlist.trimToDuration(12.0f);
  ASSERT_EQ(playlist.mediaSequence, 3u);
  const Written written = writeOut(playlist, 100.0f);
  EXPECT_EQ(written.count, 2u);
  EXPECT_EQ(written.text,
            fixedHead +
            "#EXT-X-TARGETDURATION:6\r\n#EXT-X-VERSION:3\r\n#EXT-X-MEDIA-SEQUENCE:3\r\n"
            "#EXT-X-DISCONTINUITY\r\n"
            "#EXTINF:6,\r\nseg-3.ts\r\n#EXTINF:6,\r\nseg-4.ts\r\n");
}

TEST(PlaylistWriter, ByteSizeLinesPrecedeOnlyTheItemsThatHaveOne) {
  Playlist playlist;
  playlist.addItem(makeItem("a.ts", 4.0f, 1500));
  playlist.addItem(makeItem("b.ts", 4.0f));
  // As an unsigned 32-bit number -1 is 4294967295, so only b.ts, given no size, goes without the
  // line.
  playlist.addItem(makeItem("c.ts", 4.0f, -1));  // written as unsigned
  const Written written = writeOut(playlist, 100.0f);
  EXPECT_EQ(written.count, 3u);
  EXPECT_EQ(written.text,
            listedHead(4) + "#EXT-X-BYTE-SIZE:1500\r\n#EXTINF:4,\r\na.ts\r\n"
            "#EXTINF:4,\r\nb.ts\r\n"
            "#EXT-X-BYTE-SIZE:4294967295\r\n#EXTINF:4,\r\nc.ts\r\n");
}

struct DurationText {
  float duration;
  std::string text;
  int targetDuration;  // the duration rounded to the nearest second
};

TEST(PlaylistWriter, DurationsAreWrittenWithSixSignificantDigits) {
  // Trailing zeros are dropped, so 2.002002 becomes 2.002, and large or tiny values take exponent
  // form. The target duration is still a plain integer: 2.5 gives 3 and 0.0125 gives 0.
  const DurationText cases[] = {
      {10.0f, "10", 10},     {9.6f, "9.6", 10},         {2.002002f, "2.002", 2},
      {1234567.0f, "1.23457e+06", 1234567}, {0.0125f, "0.0125", 0}, {6.006f, "6.006", 6},
      {999999.0f, "999999", 999999},       {0.00001f, "1e-05", 0}, {2.5f, "2.5", 3},
  };
  for (const DurationText& c : cases) {
    Playlist playlist;
    playlist.addItem(makeItem("a.ts", c.duration));
    EXPECT_EQ(writeOut(playlist, 0.0f).text,
              listedHead(c.targetDuration) + "#EXTINF:" + c.text + ",\r\na.ts\r\n");
  }
}

// Every listed duration, rounded, is at most the target duration, which never
// goes below what a window declared nor down as long segments are trimmed.
TEST(PlaylistWriter, TargetDurationCoversEverySegmentAndNeverGoesDown) {
  const struct {
    const char* what;
    std::vector<std::string> windows;
    std::vector<int> targets;  // written after each window
  } cases[] = {
      {"segments longer than declared",
       {"#EXT-X-TARGETDURATION:4\n#EXTINF:4,\na.ts\n#EXTINF:9.8,\nb.ts\n",
        "#EXT-X-TARGETDURATION:4\n#EXTINF:4.4,\nc.ts\n"},
       {10, 10}},
      {"a later window declares less", {"#EXT-X-TARGETDURATION:6\n#EXTINF:2,\na.ts\n",
                                        "#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nb.ts\n"},
       {6, 6}},
      {"a later window declares more", {"#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n",
                                        "#EXT-X-TARGETDURATION:8\n#EXTINF:2,\nb.ts\n"},
       {2, 8}},
      {"rounded to the nearest second", {"#EXTINF:4.49,\na.ts\n", "#EXTINF:4.5,\nb.ts\n"},
       {4, 5}},
      {"a duration beyond 32 bits", {"#EXTINF:1e30,\na.ts\n"}, {2147483647}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Playlist playlist;
    // All windows of a case go into one playlist, so the target reached by the first is still in
    // force when the second is read.
    for (std::size_t i = 0; i < c.windows.size(); ++i) {
      readText(playlist, "#EXTM3U\n" + c.windows[i]);
      const std::string text = writeOut(playlist, 1e38f).text;
      // The line end is part of the search, otherwise a target of 1 would also match 10.
      EXPECT_NE(text.find("#EXT-X-TARGETDURATION:" + std::to_string(c.targets[i]) + "\r\n"),
                std::string::npos)
          << text;
    }
  }
  // The trim drops the 9.6 second segment, yet its rounded 10 stays; only clear() takes the target
  // back to 0.
  Playlist trimmed = playlistOf({9.6f, 2.0f, 2.0f});
  trimmed.trimToDuration(4.0f);
  ASSERT_EQ(trimmed.items.size(), 2u);
  EXPECT_EQ(trimmed.replyTargetDuration(), 10);
  trimmed.clear();
  EXPECT_EQ(trimmed.replyTargetDuration(), 0);
}

// Runs of equal durations are formatted once: each item still gets its own.
TEST(PlaylistWriter, EachItemGetsItsOwnDurationWhateverTheOneBefore) {
  // 0.0f and -0.0f compare equal but print differently, so reusing the last text on a plain float
  // comparison would give the sixth item the wrong one.
  const Playlist playlist = playlistOf({4.0f, 4.0f, 9.6f, 4.0f, 0.0f, -0.0f, 0.0f});
  std::string expected = listedHead(10);
  const char* texts[] = {"4", "4", "9.6", "4", "0", "-0", "0"};
  for (int i = 0; i < 7; ++i) {
    expected += "#EXTINF:" + std::string(texts[i]) + ",\r\nseg-" + std::to_string(i) + ".ts\r\n";
  }
  EXPECT_EQ(writeOut(playlist, 1000.0f).text, expected);
  // Writing to a string appends and leaves what it held, while the size from listing() covers the
  // reply alone.
  std::string appended = "head";
  EXPECT_EQ(playlist.write(appended, 1000.0f), 7u);
  EXPECT_EQ(appended, "head" + expected);
  EXPECT_EQ(playlist.listing(1000.0f).size, expected.size());
}

TEST(PlaylistWriter, TheRunningSumIsSinglePrecision) {
  // 2^24 + 1 rounds back to 2^24 in single precision: the sum never passes a
  // limit of 2^24, so every item is written.
  const Playlist playlist = playlistOf({16777216.0f, 1.0f, 1.0f, 1.0f});
  // In double precision the sum would reach 16777217 after two items and stop the list there.
  EXPECT_EQ(writeOut(playlist, 16777216.0f).count, 4u);
  EXPECT_EQ(writeOut(playlist, 16777215.0f).count, 1u);
}

}  // namespace
