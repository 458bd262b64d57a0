// Merging downloaded windows and the head of the playlist reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "TimeshiftHarness.h"
#include "base/Exceptions.h"
#include "timeshift/WindowDownload.h"
#include "upstream/DownloadCurl.h"

namespace {

using testsupport::UpstreamReply;
using Uris = std::vector<std::string>;

class Refresh : public TimeshiftHarness {
 protected:
  Uris heldUris() const {
    Uris uris;
    for (const PlaylistItem& item : core.session.playlist.items) uris.push_back(item.uri());
    return uris;
  }
};

// The window's own head, less the lines that describe the upstream's file.
TEST_F(Refresh, ReplyHeadRepeatsTheKeptUpstreamLines) {
  UpstreamReply window;
  window.body = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg1.ts\n#EXTINF:10,\nseg2.ts\n";
  window.head = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\n"
                "ETag: \"5f-1\"\r\nlast-modified: Tue, 01 Jan 2030 00:00:00 GMT\r\n"
                "ACCEPT-RANGES: bytes\r\nContent-Range: bytes 0-65/66\r\nX-Empty:\r\n"
                "Cache-Control: public, max-age=86400\r\nExpires: Tue, 01 Jan 2030 00:00:00 GMT"
                "\r\nAge: 120\r\nContent-Encoding: identity\r\nX-Kept: 1\r\nContent-Length: " +
                std::to_string(window.body.size()) + "\r\n";
  upstream.on("/archive/1000-300.m3u8", window);

  for (const char* when : {"after the download", "from the held segments"}) {
    Answer answer = ask("start_time=1000&minimum_time=1");
    const std::string& body = answer.reply.body;
    EXPECT_EQ(testsupport::maskDate(answer.reply.head),
              "HTTP/1.1 200 OK\r\nContent-Type:application/vnd.apple.mpegurl\r\n"
              "X-Empty\r\nX-Kept:1\r\nDate:<date>\r\nConnection:close\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\n")
        << when;
    EXPECT_EQ(body,
              "#EXTM3U\r\n#EXT-X-ALLOW-CACHE:YES\r\n#EXT-X-PLAYLIST-TYPE:EVENT\r\n"
              "#EXT-X-TARGETDURATION:10\r\n#EXT-X-VERSION:3\r\n#EXT-X-MEDIA-SEQUENCE:0\r\n"
              "#EXT-X-DISCONTINUITY\r\n#EXTINF:10,\r\nseg1.ts\r\n")
        << when;
    EXPECT_TRUE(clients.back().flags & net::Connection::kSendAndClose) << when;
  }
  EXPECT_EQ(upstream.requestCount(), 1u);
}

const char* const kRelativeWindow =
    "#EXTM3U\n#EXT-X-TARGETDURATION:10\n"
    "#EXTINF:10,\nseg1.ts\n#EXTINF:10,\n../other/seg2.ts?x=1\n#EXTINF:10,\n/root/seg3.ts\n"
    "#EXTINF:10,\nhttp://abs.test/seg4.ts\n#EXTINF:10,\nHTTP://caps.test/seg5.ts\n"
    "#EXTINF:10,\n//other.test/seg7.ts\n#EXT-X-ENDLIST\n";

// Plain relative paths resolve correctly through the proxy and stay; the
// player would resolve root- and scheme-relative ones against the proxy (404)
// and fetch an upper-case absolute URL around it, so those are written in
// the proxy's request form.
TEST_F(Refresh, OnlyPlainRelativeUrisStayAsTheyAreWithoutARedirect) {
  upstream.on("/new/1000-300.m3u8", UpstreamReply::text(200, kRelativeWindow));
  ask("start_time=1000", "/new/timeshift.m3u8");
  // The rewritten form is a slash followed by the absolute URL. The upper-case scheme comes out in
  // lower case, and the scheme-relative URI takes http.
  EXPECT_EQ(heldUris(), (Uris{"seg1.ts", "../other/seg2.ts?x=1", "/" + upstream.url("/root/seg3.ts"),
                              "/http://abs.test/seg4.ts", "/http://caps.test/seg5.ts",
                              "/http://other.test/seg7.ts"}));
}

// The player would resolve them against the URL it asked for, on the old
// place; the proxy resolves them against the place that served the window.
TEST_F(Refresh, RelativeUrisOfARedirectedWindowPointToWhereItWasServed) {
  upstream.on("/old/1000-300.m3u8", UpstreamReply::redirect(upstream.url("/new/1000-300.m3u8")));
  upstream.on("/new/1000-300.m3u8", UpstreamReply::text(200, kRelativeWindow));
  upstream.on("/old/1300-300.m3u8", UpstreamReply::redirect(upstream.url("/new/1300-300.m3u8")));
  upstream.on("/new/1300-300.m3u8",
              UpstreamReply::text(200, "#EXTM3U\n#EXTINF:10,\nseg1.ts\n#EXTINF:10,\nseg6.ts\n"));

  Answer first = ask("start_time=1000", "/old/timeshift.m3u8");
  // Here even the plain relative URIs are rewritten: against /new/1000-300.m3u8, seg1.ts becomes
  // /new/seg1.ts and ../other/seg2.ts?x=1 becomes /other/seg2.ts?x=1, with its query kept.
  const Uris expected{"/" + upstream.url("/new/seg1.ts"), "/" + upstream.url("/other/seg2.ts?x=1"),
                      "/" + upstream.url("/root/seg3.ts"), "/http://abs.test/seg4.ts",
                      "/http://caps.test/seg5.ts", "/http://other.test/seg7.ts"};
  EXPECT_EQ(heldUris(), expected);
  // The line breaks on both sides make this match a whole line of the reply, not just part of a
  // longer URI.
  EXPECT_NE(first.reply.body.find("\r\n/" + upstream.url("/new/seg1.ts") + "\r\n"),
            std::string::npos)
      << first.reply.body;

  // A segment the next window repeats is recognised after its resolution.
  now += 30;
  // Played time goes from 32 to 62 seconds, past the 60 held, so the window at 1000 + 300 is
  // fetched. Its seg1.ts resolves to a URI already held and is skipped; only seg6.ts is added.
  ask("start_time=1000", "/old/timeshift.m3u8");
  Uris grown = expected;
  grown.push_back("/" + upstream.url("/new/seg6.ts"));
  EXPECT_EQ(heldUris(), grown);
  // Six segments and one new one at 10 seconds each; counting the repeated segment again would
  // give 80.
  EXPECT_FLOAT_EQ(core.session.playlist.totalDuration, 70.0f);
}

// Key and map URIs take the same way as segment URIs, so the player fetches
// them through the proxy from where the window was served.
TEST_F(Refresh, KeyAndMapUrisOfARedirectedWindowAreResolvedAsSegmentUris) {
  upstream.on("/old/1000-300.m3u8", UpstreamReply::redirect(upstream.url("/new/1000-300.m3u8")));
  upstream.on("/new/1000-300.m3u8",
              UpstreamReply::text(200, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n"
                                       "#EXT-X-KEY:METHOD=AES-128,URI=\"keys/1.key\",IV=0x1\n"
                                       "#EXT-X-MAP:URI=\"/root/init.mp4\"\n#EXTINF:10,\nseg1.m4s\n"
                                       "#EXT-X-KEY:METHOD=AES-128,URI=\"http://k.test/2.key\"\n"
                                       "#EXTINF:10,\nseg2.m4s\n"));
  // A minimum_time of 30 exceeds the 20 seconds in the window, so both segments are listed, and
  // with them the second key line.
  Answer answer = ask("start_time=1000&minimum_time=30", "/old/timeshift.m3u8");
  const std::string body = answer.reply.body;
  const std::string firstKey = "/" + upstream.url("/new/keys/1.key");
  // Only the quoted URI changes; the attributes before and after it must come through untouched.
  EXPECT_NE(body.find("#EXT-X-KEY:METHOD=AES-128,URI=\"" + firstKey + "\",IV=0x1\r\n"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("#EXT-X-MAP:URI=\"/" + upstream.url("/root/init.mp4") + "\"\r\n"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("#EXT-X-KEY:METHOD=AES-128,URI=\"/http://k.test/2.key\"\r\n"),
            std::string::npos)
      << body;
  EXPECT_EQ(heldUris(), (Uris{"/" + upstream.url("/new/seg1.m4s"),
                              "/" + upstream.url("/new/seg2.m4s")}));
}

TEST_F(Refresh, RedirectedWindowWithAFormatErrorKeepsWhatCameBeforeIt) {
  upstream.on("/old/1000-300.m3u8", UpstreamReply::redirect(upstream.url("/new/1000-300.m3u8")));
  upstream.on("/new/1000-300.m3u8",
              UpstreamReply::text(200, "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg1.ts\n"
                                       "#EXT-X-VERSION:0\n#EXTINF:6,\nseg2.ts\n"));
  Answer answer = ask("start_time=1000", "/old/timeshift.m3u8");
  EXPECT_NE(std::find(answer.log.begin(), answer.log.end(),
                      "Error processing playlist: Bad version line: #EXT-X-VERSION:0"),
            answer.log.end());
  EXPECT_EQ(heldUris(), Uris{"/" + upstream.url("/new/seg1.ts")});
  EXPECT_EQ(core.session.playlist.targetDuration, 6);
  EXPECT_FALSE(core.session.advance);
}

// The first refresh of the session added segments, then failed: no upstream
// head is stored, and the replies from the held segments, the one to the
// failed refresh among them, get a status line.
TEST_F(Refresh, ReplyWithoutAStoredHeadStartsWithAStatusLine) {
  upstream.on("/archive/1000-300.m3u8",
              UpstreamReply::text(200, "#EXTM3U\n#EXTINF:10,\nseg1.ts\n#EXTINF:10,\nseg2.ts\n"
                                       "#EXTINF:0,\nseg3.ts\n"));
  EXPECT_EQ(ask("start_time=1000&minimum_time=1").reply.statusLine, "HTTP/1.1 200 OK");
  ASSERT_EQ(core.session.headerBlock, "");

  ++now;
  Answer answer = ask("start_time=1000&minimum_time=1");
  EXPECT_EQ(answer.log.at(2), "Using cached playlist items");
  EXPECT_EQ(testsupport::maskDate(answer.reply.head),
            "HTTP/1.1 200 OK\r\nDate:<date>\r\nConnection:close\r\nContent-Length: " +
                std::to_string(answer.reply.body.size()) + "\r\n");
  EXPECT_EQ(answer.segments, 1u);
}

// Segments longer than the window declared, and a key format that leaves
// the set in force: every reply states a target duration no listed segment
// exceeds, and ends the key that no longer applies (the checker of every
// reply holds the rules; the lines are named here too).
TEST_F(Refresh, RepliesKeepTheTargetDurationAndTheWindowsKeys) {
  upstream.on("/archive/1000-300.m3u8",
              UpstreamReply::text(
                  200, "#EXTM3U\n#EXT-X-TARGETDURATION:4\n"
                       "#EXT-X-KEY:METHOD=AES-128,URI=\"k1.key\"\n"
                       "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://f\",KEYFORMAT=\"f\"\n"
                       "#EXTINF:4,\na.ts\n#EXT-X-KEY:METHOD=NONE\n"
                       "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://f\",KEYFORMAT=\"f\"\n"
                       "#EXTINF:9.8,\nb.ts\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:4,\nc.ts\n"));
  for (const char* when : {"after the download", "from the held segments"}) {
    const Answer answer = ask("start_time=1000&minimum_time=100");
    EXPECT_EQ(answer.segments, 3u) << when;
    EXPECT_NE(answer.reply.body.find("#EXT-X-TARGETDURATION:10\r\n"), std::string::npos) << when;
    EXPECT_NE(answer.reply.body.find(
                  "a.ts\r\n#EXT-X-KEY:METHOD=NONE\r\n"
                  "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://f\",KEYFORMAT=\"f\"\r\n"
                  "#EXTINF:9.8,\r\nb.ts\r\n#EXT-X-KEY:METHOD=NONE\r\n#EXTINF:4,\r\nc.ts"),
              std::string::npos)
        << answer.reply.body;
    ++now;
  }
  EXPECT_EQ(replies.checked(), 2u);
}

// Processing a window on its own, as completion hands it over.
class WindowProcessing : public ::testing::Test {
 protected:
  // Windows of 20 seconds, so that `window` is complete.
  WindowProcessing() { request.params["step_time"] = QueryParam("20"); }

  void process(const std::string& body, const HeaderList& headers) {
    DownloadCurl download("http://up.test/1000-300.m3u8", nullptr, {});
    download.body = body;
    download.responseHeaders = headers;
    core.processDownloadedPlaylist(download, request);
  }

  // A window of `count` segments of one second, seg<first>.ts onwards.
  static std::string windowOf(int first, int count, const std::string& tail = "") {
    // The tail comes after the last segment, so a bad line placed there fails only once all the
    // good segments have been read.
    std::string text = "#EXTM3U\n";
    for (int i = first; i < first + count; ++i) {
      text += "#EXTINF:1,\nseg" + std::to_string(i) + ".ts\n";
    }
    return text + tail;
  }

  // Members are built in this order and destroyed in reverse, so the capture is in place for the
  // whole life of the core.
  LogCapture log;
  ProxyCore core;
  net::Connection client;
  ProxyRequest request;
  const std::string window = "#EXTM3U\n#EXTINF:10,\na.ts\n#EXTINF:10,\nb.ts\n";
};

TEST_F(WindowProcessing, RepeatedWindowAddsNothingYetCountsAsProgress) {
  process(window, {{"HTTP/1.1 200 OK", ""}, {"X-Round", "1"}});
  // Cleared by hand, so that only the second pass can set it again.
  core.session.advance = false;
  process(window, {{"HTTP/1.1 200 OK", ""}, {"X-Round", "2"}});
  EXPECT_TRUE(core.session.advance);
  // Segments are recognised by URI, so a.ts and b.ts are not added twice, yet the stored head is
  // replaced by that of the newer download.
  EXPECT_EQ(core.session.playlist.items.size(), 2u);
  EXPECT_EQ(core.session.headerBlock, "HTTP/1.1 200 OK\r\nX-Round:2\r\n");
}

// The first window succeeds and sets both values; the second fails and must change neither, so the
// head still says round 1.
TEST_F(WindowProcessing, FormatErrorLeavesProgressAndHeadAsTheyWere) {
  process(window, {{"HTTP/1.1 200 OK", ""}, {"X-Round", "1"}});
  try {
    process("#EXTM3U\n#EXT-X-VERSION:0\n", {{"HTTP/1.1 200 OK", ""}, {"X-Round", "2"}});
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message, "Bad version line: #EXT-X-VERSION:0");
  }
  EXPECT_TRUE(core.session.advance);
  EXPECT_EQ(core.session.headerBlock, "HTTP/1.1 200 OK\r\nX-Round:1\r\n");
}

TEST_F(WindowProcessing, TrimBeyondThePlayedPositionMakesItNegative) {
  request.params["keep_time"] = QueryParam("10");
  core.session.playedDuration = 5;
  process(window, {{"HTTP/1.1 200 OK", ""}});
  EXPECT_EQ(log.text(),
            "Processing downloaded playlist\n"
            "Playlist total duration = 20, truncating to 10\n"
            "Playlist duration: 5 -> -5\n"
            "Done processing playlist, total segments = 1, total duration = 10\n");
  // The media sequence counts the segments removed from the front, here one.
  EXPECT_EQ(core.session.playlist.mediaSequence, 1u);
}

struct CapCase {
  const char* name;
  std::string secondWindow;
};

// Whatever keep_time says, at most 100,000 segments are held; the oldest go,
// even the one the player fetched last. A window that fails part-way is
// bounded too.
TEST_F(WindowProcessing, HeldSegmentsAreCappedWhateverKeepTimeAndThePlayerSay) {
  const CapCase cases[] = {
      {"readable window", windowOf(60000, 60000)},
      {"window with a format error at its end", windowOf(60000, 60000, "#EXTINF:0,\nbad.ts\n")},
  };
  request.params["keep_time"] = QueryParam("2147483647");
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.name);
    core.session.reset();
    core.session.playedDuration = 30000;
    process(windowOf(0, 60000), {{"HTTP/1.1 200 OK", ""}});
    core.session.playlistPath = "/http://up.test/timeshift.m3u8";
    core.session.segmentFetched("/http://up.test/seg5.ts", "", std::nullopt);
    ASSERT_EQ(core.session.lastFetchedIndex(), 5u);
    const std::size_t logStart = log.text().size();
    try {
      process(c.secondWindow, {{"HTTP/1.1 200 OK", ""}});
    } catch (const Exception&) {
    }
    const Playlist& playlist = core.session.playlist;
    EXPECT_EQ(playlist.items.size(), TimeshiftSession::kMaxHeldSegments);
    EXPECT_EQ(playlist.mediaSequence, 20000u);
    EXPECT_EQ(playlist.items.front().uri(), "seg20000.ts");
    EXPECT_EQ(playlist.totalDuration, 100000.0f);
    EXPECT_NE(log.text().find("Playlist segment count = 120000, truncating to 100000\n"
                              "Playlist duration: 30000 -> 10000\n",
                              logStart),
              std::string::npos)
        << log.text().substr(logStart, 400);
  }
}

}  // namespace
