/*
 * Feeds playlist text to the reader and checks what it leaves in the Playlist. Most tests use
 * readText, which returns the number of segment lines, repeats included, while readSummary also
 * tells how many were new, how long the window is and whether it is closed. A format error comes
 * as an Exception, and what was merged before it stays in the playlist. The last tests look at how
 * segments share the text of their uris and at windows read again as they grow, where one
 * WindowTaken has to be passed to each read of the same window.
 */
#include <gtest/gtest.h>

#include <limits>

#include "PlaylistTestSupport.h"
#include "base/Exceptions.h"

namespace {

using Uris = std::vector<std::string>;

// Turns the outcome of a read into text to compare. The playlist belongs to the caller, who can
// still inspect what a failed read left in it. A read that succeeds yields a text that matches
// none of the expected messages, so a missing error shows up as a plain mismatch.
std::string readError(Playlist& playlist, const std::string& text) {
  try {
    readText(playlist, text);
  } catch (const Exception& error) {
    return error.message;
  }
  return "(no error)";
}

struct ErrorCase {
  std::string text;
  std::string message;
};

TEST(PlaylistReader, FormatErrorsCarryTheirExactMessages) {
  // The header has to start at the first character of the text, so " #EXTM3U" is refused, although
  // the message quotes the line without its outer blanks. Later tags may be indented, as the
  // version line with -3 shows: it is recognised and then refused for its number.
  const ErrorCase cases[] = {
      {"", "Unsupported playlist format: first line is  (#EXTM3U is missing)"},
      {" #EXTM3U\n#EXTINF:4,\na.ts\n",
       "Unsupported playlist format: first line is #EXTM3U (#EXTM3U is missing)"},
      {"#EXTM3\n", "Unsupported playlist format: first line is #EXTM3 (#EXTM3U is missing)"},
      {"<html>\t\r\n", "Unsupported playlist format: first line is <html> (#EXTM3U is missing)"},
      // Outside text in a message is cut and its control bytes escaped.
      {"\rFatal error: forged\n",
       "Unsupported playlist format: first line is \\x0DFatal error: forged (#EXTM3U is missing)"},
      {std::string(300, 'x') + "\n", "Unsupported playlist format: first line is " +
                                         std::string(200, 'x') + "... (#EXTM3U is missing)"},
      {"#EXTM3U\n#EXT-X-VERSION:0\x1b[2J\n", "Bad version line: #EXT-X-VERSION:0\\x1B[2J"},
      {"#EXTM3U\n#EXT-X-VERSION:0\n", "Bad version line: #EXT-X-VERSION:0"},
      {"#EXTM3U\n  #ext-x-version:-3  \r\n", "Bad version line: #ext-x-version:-3"},
      {"#EXTM3U\n#EXT-X-VERSION:x\n", "Bad version line: #EXT-X-VERSION:x"},
      {"#EXTM3U\na.ts\n", "Bad segment duration"},
      {"#EXTM3U\n#EXTINF:0.01,\na.ts\n", "Bad segment duration"},  // 0.01f < 0.01
      {"#EXTM3U\n#EXTINF:-4,\na.ts\n", "Bad segment duration"},
      {"#EXTM3U\n#EXTINF:4,\na.ts\nb.ts\n", "Bad segment duration"},  // one tag, one segment
      // Not a finite number: would stop trimming for good.
      {"#EXTM3U\n#EXTINF:nan,\na.ts\n", "Bad segment duration"},
      {"#EXTM3U\n#EXTINF:inf,\na.ts\n", "Bad segment duration"},
      {"#EXTM3U\n#EXTINF:1e39,\na.ts\n", "Bad segment duration"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    Playlist playlist;
    EXPECT_EQ(readError(playlist, c.text), c.message);
  }
}

TEST(PlaylistReader, AFailureKeepsWhatWasReadBeforeIt) {
  Playlist playlist;
  // The duration 0.001 is below the limit of 0.01, so reading ends at b.ts. The item a.ts and both
  // header values stay, and c.ts is not reached although its own lines are good.
  EXPECT_EQ(readError(playlist,
                      "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-VERSION:4\n#EXTINF:6,\na.ts\n"
                      "#EXTINF:0.001,\nb.ts\n#EXTINF:6,\nc.ts\n"),
            "Bad segment duration");
  EXPECT_EQ(urisOf(playlist), Uris{"a.ts"});
  EXPECT_EQ(playlist.totalDuration, 6.0f);
  EXPECT_EQ(playlist.targetDuration, 6);
  EXPECT_EQ(playlist.version, 4);
}

TEST(PlaylistReader, MergesSegmentsAndCountsEverySegmentLine) {
  Playlist playlist;
  const std::string window =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:7\n"
      "#EXT-X-DISCONTINUITY\n# a comment\n#EXT-X-PROGRAM-DATE-TIME:2024-01-01T00:00:00Z\n"
      "#EXTINF:10,\na.ts\n#EXTINF:9.6,\nb.ts\n#EXT-X-ENDLIST\n";
  EXPECT_EQ(readText(playlist, window), 2u);
  EXPECT_EQ(readText(playlist, window), 2u);  // repeated: counted, not added
  // This window overlaps the held items: b.ts is counted but refused as held, and c.ts alone is
  // appended.
  EXPECT_EQ(readText(playlist, "#EXTM3U\n#EXTINF:9.6,\nb.ts\n#EXTINF:4,\nc.ts\n"), 2u);
  EXPECT_EQ(urisOf(playlist), (Uris{"a.ts", "b.ts", "c.ts"}));
  // The sum is written in the order the items arrived, so it rounds in single precision as the
  // running total does and can be compared exactly.
  EXPECT_EQ(playlist.totalDuration, 10.0f + 9.6f + 4.0f);
  // The last window had neither a version nor a target duration, and a missing tag leaves the
  // values of the earlier windows in place.
  EXPECT_EQ(playlist.version, 3);
  EXPECT_EQ(playlist.targetDuration, 10);
  EXPECT_EQ(playlist.mediaSequence, 0u);  // the upstream's own sequence is not kept
}

struct SummaryCase {
  const char* window;
  // The values stand for segment lines, added segments, listed seconds and the end tag, in this
  // order.
  Playlist::ReadSummary summary;  // of reading it after a.ts and b.ts are held
};

// What a read tells about the window: how much of it it lists, how much of
// that is new, whether it is closed.
TEST(PlaylistReader, SummaryTellsListedDurationNewSegmentsAndTheEndTag) {
  const SummaryCase cases[] = {
      {"#EXTM3U\n#EXT-X-TARGETDURATION:2\n", {0, 0, 0.0, false}},
      {"#EXTM3U\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n", {2, 0, 4.0, false}},
      {"#EXTM3U\n#EXTINF:2,\nb.ts\n#EXTINF:1.5,\nc.ts\n#EXTINF:2.25,\nd.ts\n",
       {3, 2, 5.75, false}},
      {"#EXTM3U\n#EXTINF:2,\nb.ts\n#EXT-X-ENDLIST\n", {1, 0, 2.0, true}},
      {"#EXTM3U\n#ext-x-endlist\r\n", {0, 0, 0.0, true}},
      {"#EXTM3U\n#EXT-X-ENDLISTS\n#EXTINF:2,\nc.ts\n", {1, 1, 2.0, false}},
  };
  for (const SummaryCase& c : cases) {
    Playlist playlist;
    readText(playlist, "#EXTM3U\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n");
    const Playlist::ReadSummary summary = playlist.readSummary(c.window);
    EXPECT_EQ(summary.segmentLines, c.summary.segmentLines) << c.window;
    EXPECT_EQ(summary.added, c.summary.added) << c.window;
    // Held segments count towards the listed duration too: b.ts, c.ts and d.ts give 2 + 1.5 + 2.25
    // = 5.75, although only two of them are new.
    EXPECT_DOUBLE_EQ(summary.listedDuration, c.summary.listedDuration) << c.window;
    // The end tag is matched in either case but as a whole, so #EXT-X-ENDLISTS does not close the
    // window.
    EXPECT_EQ(summary.endList, c.summary.endList) << c.window;
    EXPECT_EQ(playlist.items.size(), 2u + c.summary.added) << c.window;
  }
}

TEST(PlaylistReader, HeaderIsMatchedWithoutRegardToCase) {
  // Only the beginning of the line is compared, which is why text after the header tag is
  // accepted.
  for (const char* header : {"#EXTM3U", "#extm3u", "#ExtM3u", "#EXTM3U-and-more"}) {
    Playlist playlist;
    EXPECT_EQ(readText(playlist, std::string(header) + "\n#EXTINF:4,\na.ts\n"), 1u) << header;
  }
}

TEST(PlaylistReader, CrLfLinesReadLikeLfLines) {
  Playlist lf;
  Playlist crlf;
  const std::string text =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-BYTE-SIZE:500\n"
      "#EXTINF:6.006,\nhttp://h/a.ts\n#EXTINF:2,\nb.ts\n";
  std::string withCr;
  for (char c : text) {
    withCr += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  EXPECT_EQ(readText(lf, text), 2u);
  EXPECT_EQ(readText(crlf, withCr), 2u);
  // A carriage return left on the line would show up here at the end of the uri and make the same
  // segment look new.
  EXPECT_EQ(urisOf(crlf), (Uris{"/http://h/a.ts", "b.ts"}));
  EXPECT_EQ(crlf.items[0].byteSize, 500);
  EXPECT_EQ(crlf.items[0].duration, 6.006f);
  EXPECT_EQ(crlf.version, lf.version);
  EXPECT_EQ(crlf.targetDuration, lf.targetDuration);
  EXPECT_EQ(crlf.totalDuration, lf.totalDuration);
}

// Hand-made and some packaged archives have blank lines, after the header
// tags too; what follows them is read.
TEST(PlaylistReader, BlankLinesAreSkipped) {
  for (const char* blank : {"\n", "\r\n", "  \t\n", " \r\n", "\n\n\n"}) {
    Playlist playlist;
    // The blank goes into each kind of gap, also between #EXTINF and its uri. There it must
    // neither count as a segment nor use up the duration, or b.ts would fail with a bad segment
    // duration.
    const std::string text = std::string("#EXTM3U\n#EXT-X-TARGETDURATION:4\n") + blank +
                             "#EXTINF:4,\na.ts\n" + blank + "#EXTINF:4,\n" + blank + "b.ts\n" +
                             blank;
    EXPECT_EQ(readText(playlist, text), 2u);
    EXPECT_EQ(urisOf(playlist), (Uris{"a.ts", "b.ts"}));
    EXPECT_EQ(playlist.targetDuration, 4);
  }
}

TEST(PlaylistReader, ALastLineWithoutLineFeedIsRead) {
  Playlist playlist;
  EXPECT_EQ(readText(playlist, "#EXTM3U\n#EXTINF:4,\na.ts\n#EXTINF:5,\nb.ts"), 2u);
  EXPECT_EQ(urisOf(playlist), (Uris{"a.ts", "b.ts"}));
  Playlist headerOnly;
  // A playlist without segments is valid: the read returns 0 and does not throw.
  EXPECT_EQ(readText(headerOnly, "#EXTM3U"), 0u);
}

struct DurationCase {
  std::string tag;
  float duration;
};

TEST(PlaylistReader, DurationTagIsReadAsStrtodAndRoundedToSinglePrecision) {
  // The number ends where strtod stops, so a title, a comma or nothing at all may follow it, and
  // exponents and hexadecimal are understood: 0x10 is 16 seconds.
  const DurationCase cases[] = {
      {"#EXTINF:9.009,Some title", 9.009f},
      {"#EXTINF:0.0100001,", 0.0100001f},  // just above the 0.01 boundary
      {"#extinf:10", 10.0f},
      {"#EXTINF: \t+5.5,", 5.5f},
      {"#EXTINF:2.002002", 2.002002f},
      {"#EXTINF:1e1,", 10.0f},
      {"#EXTINF:0x10,", 16.0f},
  };
  for (const DurationCase& c : cases) {
    SCOPED_TRACE(c.tag);
    Playlist playlist;
    ASSERT_EQ(readText(playlist, "#EXTM3U\n" + c.tag + "\nseg.ts\n"), 1u);
    EXPECT_EQ(playlist.items[0].duration, c.duration);
  }
}

struct IntegerCase {
  std::string number;
  std::int32_t value;
};

// Each tag's number read as strtol reads it, clamped into 32 bits.
TEST(PlaylistReader, IntegerTagsAreReadAsStrtolIntoThirtyTwoBits) {
  // These numbers are all at least 1, because the same text also goes into the version tag, which
  // refuses less. 2147483648 is one above the 32-bit maximum and becomes that maximum; the number
  // of twenty digits does not even fit a 64-bit long, where strtol itself stops at its limit.
  const IntegerCase cases[] = {
      {"10", 10},
      {"+7x", 7},
      {" \t12", 12},
      {"007", 7},
      {"2147483647", 2147483647},
      {"2147483648", std::numeric_limits<std::int32_t>::max()},
      {"99999999999999999999", std::numeric_limits<std::int32_t>::max()},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(c.number);
    Playlist playlist;
    readText(playlist, "#EXTM3U\n#EXT-X-VERSION:" + c.number + "\n#EXT-X-TARGETDURATION:" +
                           c.number + "\n#EXT-X-BYTE-SIZE:" + c.number + "\n#EXTINF:4,\na.ts\n");
    EXPECT_EQ(playlist.version, c.value);
    EXPECT_EQ(playlist.targetDuration, c.value);
    // With at(), a segment that was not read ends in an exception and not in an access past the
    // end.
    EXPECT_EQ(playlist.items.at(0).byteSize, c.value);
  }
  // Zero and negative numbers would fail as a bad version line, so the version tag is left out
  // here. For "x" strtol finds no digits and gives 0.
  const IntegerCase signedCases[] = {
      {"-3", -3},
      {"x", 0},
      {"-2147483649", std::numeric_limits<std::int32_t>::min()},
      {"-99999999999999999999", std::numeric_limits<std::int32_t>::min()},
  };
  for (const IntegerCase& c : signedCases) {
    SCOPED_TRACE(c.number);
    Playlist playlist;
    readText(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:" + c.number + "\n#ext-x-byte-size:" +
                           c.number + "\n#EXTINF:4,\na.ts\n");
    EXPECT_EQ(playlist.targetDuration, c.value);
    EXPECT_EQ(playlist.items.at(0).byteSize, c.value);
  }
}

TEST(PlaylistReader, ByteSizeAppliesToTheNextSegmentOnly) {
  Playlist playlist;
  // The size waits for the next uri line and is used up by it: a.ts takes 1000 and b.ts falls back
  // to 0. The tag may stand before or after #EXTINF, as c.ts with 3000 shows.
  readText(playlist,
           "#EXTM3U\n#EXT-X-BYTE-SIZE:1000\n#EXTINF:4,\na.ts\n#EXTINF:4,\nb.ts\n"
           "#EXTINF:4,\n#EXT-X-BYTE-SIZE:3000\nc.ts\n");
  ASSERT_EQ(playlist.items.size(), 3u);
  EXPECT_EQ(playlist.items[0].byteSize, 1000);
  EXPECT_EQ(playlist.items[1].byteSize, 0);
  EXPECT_EQ(playlist.items[2].byteSize, 3000);
}

struct UriCase {
  std::string line;
  std::string uri;
};

TEST(PlaylistReader, AbsoluteHttpUrisAreRewrittenIntoTheProxyForm) {
  const UriCase cases[] = {
      {"http://127.0.0.1/live/a.ts", "/http://127.0.0.1/live/a.ts"},
      {"https://127.0.0.1/live/a.ts?x=1", "/https://127.0.0.1/live/a.ts?x=1"},
      {"  \thttp://127.0.0.1/a.ts \t\r", "/http://127.0.0.1/a.ts"},
      {"HTTP://127.0.0.1/a.ts", "HTTP://127.0.0.1/a.ts"},
      {"Https://127.0.0.1/a.ts", "Https://127.0.0.1/a.ts"},
      {"ftp://127.0.0.1/a.ts", "ftp://127.0.0.1/a.ts"},
      {"http:/127.0.0.1/a.ts", "http:/127.0.0.1/a.ts"},
      {"live/a.ts", "live/a.ts"},
      {"/live/a.ts", "/live/a.ts"},
      {"/http://127.0.0.1/a.ts", "/http://127.0.0.1/a.ts"},
  };
  for (const UriCase& c : cases) {
    SCOPED_TRACE(c.line);
    Playlist playlist;
    readText(playlist, "#EXTM3U\n#EXTINF:4,\n" + c.line + "\n");
    EXPECT_EQ(urisOf(playlist), Uris{c.uri});
    // The candidate gets its uri whole through setUri, not from the reader, and must still be
    // found as the same segment.
    EXPECT_EQ(heldOf(playlist, {c.uri}), Uris{c.uri});
  }
}

TEST(PlaylistReader, RewrittenAndAlreadyProxiedFormsAreTheSameSegment) {
  Playlist playlist;
  EXPECT_EQ(readText(playlist, "#EXTM3U\n#EXTINF:4,\nhttp://h/a.ts\n#EXTINF:4,\n/http://h/a.ts\n"),
            2u);
  EXPECT_EQ(urisOf(playlist), Uris{"/http://h/a.ts"});
}

// A segment holds only its URI's tail: the part up to the last "/" of the
// path (never inside the query) is one string for a run of segments of a
// window. A segment refused as held gives its text back at once.
TEST(PlaylistReader, SegmentsOfAWindowShareTheirUriPrefix) {
  Playlist playlist;
  readText(playlist,
           "#EXTM3U\n#EXTINF:2,\nhttp://h/ch/s1.ts\n#EXTINF:2,\nhttp://h/ch/s1.ts\n"
           "#EXTINF:2,\n#EXT-X-PROGRAM-DATE-TIME:2024-01-01T00:00:04Z\nhttp://h/ch/s2.ts?t=a/b\n"
           "#EXTINF:2,\nhttp://h/other/s3.ts\n#EXTINF:2,\ns4.ts#x/y\n");
  EXPECT_EQ(urisOf(playlist), (Uris{"/http://h/ch/s1.ts", "/http://h/ch/s2.ts?t=a/b",
                                    "/http://h/other/s3.ts", "s4.ts#x/y"}));
  const auto& items = playlist.items;
  EXPECT_EQ(items[1].uriPrefix(), "/http://h/ch/");
  // The split is at the last "/" before the "?", so the one in t=a/b stays in the tail.
  EXPECT_EQ(items[1].uriTail(), "s2.ts?t=a/b");
  EXPECT_EQ(items[1].programDateTime(), "2024-01-01T00:00:04Z");
  EXPECT_EQ(items[0].programDateTime(), "");
  // Equal pointers prove that both items refer to one string; comparing the text would also pass
  // with two copies.
  EXPECT_EQ(items[0].uriPrefix().data(), items[1].uriPrefix().data());
  EXPECT_EQ(items[2].uriPrefix(), "/http://h/other/");
  // The only "/" of s4.ts#x/y is in the fragment, which is no part of the path, so the prefix is
  // empty.
  EXPECT_EQ(items[3].uriPrefix(), "");
  // The refused repeat of s1.ts left nothing between s1.ts and s2.ts.
  EXPECT_EQ(items[0].uriTail().data() + items[0].uriTail().size(), items[1].uriTail().data());
  std::string reply;
  playlist.write(reply, 100.0f);
  // The date is written before #EXTINF although the window had it after, and s1.ts, which had
  // none, gets no date line.
  EXPECT_NE(reply.find("\r\n#EXTINF:2,\r\n/http://h/ch/s1.ts\r\n"
                       "#EXT-X-PROGRAM-DATE-TIME:2024-01-01T00:00:04Z\r\n"
                       "#EXTINF:2,\r\n/http://h/ch/s2.ts?t=a/b\r\n"),
            std::string::npos);
}

// "a b c" as a window's segment lines of 2 seconds.
std::string windowOf(const std::string& names) {
  std::string text = "#EXTM3U\n";
  for (std::size_t at = 0; at < names.size();) {
    // After the last name find returns npos, which min turns into the size. For "a b c" the ends
    // are 1, 3 and 5, and the next start, 6, is past the end and stops the loop.
    const std::size_t end = std::min(names.find(' ', at), names.size());
    const std::string name = names.substr(at, end - at);
    // "bad" gets a duration of 0, which the reader refuses, so a read breaks off at that place.
    // "@10" becomes the byte range 10@10, ten bytes from offset 10, and such names share the uri
    // all.ts.
    text += name == "bad" ? "#EXTINF:0,\nbad.ts\n"
            : name[0] == '@' ? "#EXTINF:2,\n#EXT-X-BYTERANGE:10" + name + "\nall.ts\n"
                             : "#EXTINF:2,\n" + name + ".ts\n";
    at = end + 1;
  }
  return text;
}

// A window is read again as it grows. What its earlier reads took is passed
// over up to the line taken last, held or trimmed since, so a trimmed
// segment never comes back and nothing listed before the newest is appended
// after it; a window that no longer lists that line is read as a new one.
TEST(PlaylistReader, WhatAWindowsEarlierReadsTookIsNotMergedAgain) {
  const struct {
    const char* what;
    std::vector<std::string> reads;  // each read is followed by a trim to the newest item
    Uris held;                       // after the last read, before its trim
  } cases[] = {
      {"grown", {"a b c", "a b c d e"}, {"c.ts", "d.ts", "e.ts"}},
      {"its front gone", {"a b c", "b c d"}, {"c.ts", "d.ts"}},
      {"one inserted before the newest", {"a b c", "a x b c d"}, {"c.ts", "d.ts"}},
      {"listed anew", {"a b c", "p q"}, {"c.ts", "p.ts", "q.ts"}},
      {"listed anew with a format error", {"a b c", "p bad q"}, {"c.ts", "p.ts"}},
      {"a format error after new lines", {"a b", "a b c bad", "a b c d"}, {"c.ts", "d.ts"}},
      // Told apart by their ranges: the first part would come back as a third.
      {"parts of one file", {"@0 @10", "@0 @10 @20"}, {"all.ts", "all.ts"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Playlist playlist;
    // It lives outside the loop because it carries from one read to the next which lines of the
    // window were already taken.
    WindowTaken taken;
    for (const std::string& read : c.reads) {
      // Trimming before each read, and not after it, leaves the result of the last read whole for
      // the check below. On the first pass the playlist is still empty.
      playlist.trimToCount(1);
      try {
        // Some rows have a read that ends in a format error. It is swallowed so that the next read
        // can go on from the segments merged before it.
        playlist.readSummary(windowOf(read), UriRewrite(), &taken);
      } catch (const Exception&) {
      }
    }
    // In "a x b c d" the line taken last is c, so x before it is passed over and d alone is added.
    // In "p q" there is no c, so both lines count as new.
    EXPECT_EQ(urisOf(playlist), c.held);
  }
}

}  // namespace
