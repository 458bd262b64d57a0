// Windows from a CDN that compresses playlists and marks them cacheable
// (real nginx on loopback), asked for the way browsers ask.
#include <gtest/gtest.h>

#include <string>

#include "HttpClient.h"
#include "NginxUpstream.h"
#include "ServerProcess.h"
#include "upstream/DownloadCurl.h"

namespace {

using testsupport::parseReply;

constexpr const char* kBrowserEncodings = "Accept-Encoding: gzip, deflate, br, zstd\r\n";

std::string header(const testsupport::Reply& reply, const std::string& name) {
  auto found = reply.headers.find(name);
  return found == reply.headers.end() ? "<none>" : found->second;
}

std::string window(std::size_t segments) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
  for (std::size_t i = 0; i < segments; ++i) {
    text += "#EXTINF:10,\nhttp://cdn.test/archive/segment" + std::to_string(i % 10) + ".ts\n";
  }
  return text;
}

class CompressedWindow : public ::testing::Test {
 protected:
  void TearDown() override { proxy.process.stopCleanly(); }

  testsupport::Reply ask(const std::string& path, const std::string& headers) const {
    return parseReply(testsupport::get(proxy.port, "/" + nginx.httpUrl(path), headers));
  }

  testsupport::NginxUpstream nginx{{}, testsupport::NginxUpstream::cdnSettings()};
  testsupport::RunningProxy proxy;
};

// The same window as a pass-through and as a timeshift playlist: relayed
// compressed as the CDN sent it, and merged from its decoded text with none
// of the lines about the compressed, cacheable file.
TEST_F(CompressedWindow, IsDecodedForTheTimeshiftPlaylistAndRelayedAsItIs) {
  nginx.write("100-60.m3u8", window(6));
  const testsupport::Reply relayed = ask("/100-60.m3u8", kBrowserEncodings);
  EXPECT_EQ(relayed.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(header(relayed, "content-encoding"), "gzip") << relayed.head;
  EXPECT_EQ(relayed.body.substr(0, 2), "\x1f\x8b") << "the CDN compressed the window";

  for (const char* when : {"after the download", "from the held segments"}) {
    const testsupport::Reply merged = ask(
        "/timeshift.m3u8?start_time=100&step_time=60&minimum_time=12", kBrowserEncodings);
    EXPECT_EQ(merged.statusLine, "HTTP/1.1 200 OK") << when << "\n" << proxy.process.log();
    EXPECT_EQ(merged.body.rfind("#EXTM3U\r\n", 0), 0u) << when << merged.body;
    EXPECT_NE(merged.body.find("/http://cdn.test/archive/segment0.ts\r\n"), std::string::npos)
        << when << merged.body;
    EXPECT_EQ(header(merged, "content-length"), std::to_string(merged.body.size())) << when;
    for (const char* name : {"content-encoding", "cache-control", "expires", "age", "etag",
                             "last-modified"}) {
      EXPECT_EQ(merged.headers.count(name), 0u) << name << " " << when << "\n" << merged.head;
    }
    EXPECT_EQ(header(merged, "content-type"), "application/vnd.apple.mpegurl") << when;
  }
}

// A window that expands past the bound is refused, however small it is on
// the wire.
TEST_F(CompressedWindow, ExpandingPastTheBoundIsRefused) {
  const std::string large = window(DownloadCurl::kMaxBody / 48 + 1000);
  ASSERT_GT(large.size(), DownloadCurl::kMaxBody);
  nginx.write("100-60.m3u8", large);
  const testsupport::Reply relayed = ask("/100-60.m3u8", kBrowserEncodings);
  EXPECT_LT(relayed.body.size(), DownloadCurl::kMaxBody / 50) << "small on the wire";

  const testsupport::Reply reply =
      ask("/timeshift.m3u8?start_time=100&step_time=60", kBrowserEncodings);
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 502 Bad Gateway");
  EXPECT_TRUE(proxy.process.waitForLog(
      "Error processing playlist: playlist larger than 16 MiB\n"))
      << proxy.process.log();
}

}  // namespace
