// hls.js in Debian's Chromium, in a page on another origin than hlsgate,
// plays the timeshift stream and a pass-through of the same segments from a
// loopback archive that compresses its playlists and marks its files
// cacheable: only with --allow-origin naming the page's origin. It plays
// encrypted, fragmented-MP4 and restarted archives through timeshift too.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "ArchiveServer.h"
#include "BrowserPlayer.h"
#include "ConnectionsKept.h"
#include "LiveArchive.h"
#include "ServerProcess.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kPlayTime = 62s;
// A small keep_time, so that the front of the playlist is cut several times
// while hls.js plays.
constexpr const char* kTimeshiftQuery =
    "?start_time=0&minimum_time=12&step_time=30&keep_time=42";

// The numbers of the archive segments named by the texts, in order.
std::vector<int> segmentNumbers(const std::string& text) {
  const std::regex name("/archive/seg([0-9]+)\\.(ts|m4s)");
  std::vector<int> numbers;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), name);
       it != std::sregex_iterator(); ++it) {
    numbers.push_back(std::stoi((*it)[1]));
  }
  return numbers;
}

void expectNoHole(const std::vector<int>& numbers, const char* where) {
  ASSERT_GE(numbers.size(), 20u) << where;
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    EXPECT_TRUE(numbers[i] == numbers[i - 1] + 1 || numbers[i] == numbers[i - 1])
        << where << ": segment " << numbers[i] << " after " << numbers[i - 1];
  }
}

class BrowserPlayer : public ::testing::Test {
 protected:
  // The archive is served the way CDNs serve browsers: playlists compressed,
  // every file cacheable for a day.
  explicit BrowserPlayer(ArchiveKind kind = ArchiveKind::plainTs)
      : archive(150, 30, kind, testsupport::NginxUpstream::cdnSettings()) {}

  std::string proxied(int proxyPort, const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(proxyPort) + "/" +
           (live ? live->url(path) : archive.url(path));
  }

  // Plays path through a proxy that allows the page's origin, and checks
  // what a viewer would see: continuous pictures (but for the pause, when
  // the viewer pauses), every segment in order.
  std::string playsContinuously(const std::string& path, ViewerPause pause = {},
                                std::chrono::seconds playTime = kPlayTime) {
    const int pagePort = testsupport::freePort();
    testsupport::RunningProxy proxy(
        {"--allow-origin", "http://127.0.0.1:" + std::to_string(pagePort)});
    const BrowserPlayback playback =
        playInBrowser(proxied(proxy.port, path), playTime, pagePort, pause);
    std::cout << "played " << playback.played << " s of media in " << playback.wall
              << " s, the first picture after " << playback.startup << " s" << std::endl;
    EXPECT_TRUE(playback.fatalErrors.empty()) << playback.report;
    EXPECT_TRUE(playback.corsBlocked.empty()) << playback.report;
    EXPECT_TRUE(playback.jumps.empty()) << playback.report;
    EXPECT_GE(playback.wall, 0.5 * playTime.count()) << playback.report;  // ran long enough
    const double paused = static_cast<double>(pause.length.count());
    EXPECT_EQ(playback.pauses.size(), pause.after.count() > 0 ? 1u : 0u) << playback.report;
    EXPECT_GE(playback.played, 0.9 * (playback.wall - paused)) << playback.report;
    std::string fragments;
    for (const std::string& url : playback.fragments) fragments += url + "\n";
    expectNoHole(segmentNumbers(fragments), "fragments hls.js loaded");
    const std::string log = proxy.process.log();
    expectNoHole(segmentNumbers(log), "segments the proxy was asked for");
    expectConnectionsKept(log);
    for (const char* failure : {"Error processing playlist", "Bug:", "finished with error",
                                "HTTP code 4", "HTTP code 5", "Cannot start"}) {
      EXPECT_EQ(log.find(failure), std::string::npos) << failure << "\n" << log;
    }
    proxy.process.stopCleanly();
    return log;
  }

  ArchiveServer archive;
  const LiveArchive* live = nullptr;  // serves the windows when set
};

TEST_F(BrowserPlayer, HlsJsPlaysTheTimeshiftStreamAcrossTrims) {
  const std::string log =
      playsContinuously("/archive/timeshift.m3u8" + std::string(kTimeshiftQuery));
  const std::regex trim("truncating to 42");
  const auto trims = std::distance(std::sregex_iterator(log.begin(), log.end(), trim),
                                   std::sregex_iterator());
  // hls.js reloads the playlist about every target duration (2 s): the
  // reloads reach the proxy rather than the browser's cache.
  const std::regex reload("Client request: GET /[^ ]*/timeshift.m3u8");
  const auto reloads = std::distance(std::sregex_iterator(log.begin(), log.end(), reload),
                                     std::sregex_iterator());
  std::cout << "trims: " << trims << ", playlist requests: " << reloads << std::endl;
  EXPECT_GE(trims, 2) << log;
  EXPECT_GE(reloads, 15) << log;
}

// The viewer pauses 20 seconds after the first picture for a minute, then
// plays on from where it stopped: the proxy takes the player's playlist
// requests without segment requests for a pause, keeps the one session,
// and trims nothing the player has not fetched yet.
TEST_F(BrowserPlayer, HlsJsPlaysOnAfterAPause) {
  const std::string log =
      playsContinuously("/archive/timeshift.m3u8" + std::string(kTimeshiftQuery),
                        ViewerPause{20s, 60s}, 140s);
  EXPECT_NE(log.find("*** Playback seems is paused\n"), std::string::npos) << log;
  const std::regex started("Starting new timeshift session");
  EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), started),
                          std::sregex_iterator()),
            1)
      << log;
}

TEST_F(BrowserPlayer, HlsJsPlaysAPassThroughOfTheSameSegments) {
  playsContinuously("/archive/all.m3u8");
}

// A viewer resumes a paused live channel 20 seconds behind now: the first
// windows grow while hls.js plays them.
class BrowserLivePlayer : public BrowserPlayer {
 protected:
  BrowserLivePlayer() { live = &liveWindows; }

  LiveArchive liveWindows{archive, 20};
};

TEST_F(BrowserLivePlayer, HlsJsPlaysTheLiveEdgeWithoutAHole) {
  playsContinuously("/archive/timeshift.m3u8" + std::string(kTimeshiftQuery));
}

class BrowserArchivePlayer : public BrowserPlayer,
                             public ::testing::WithParamInterface<ArchiveKind> {
 protected:
  BrowserArchivePlayer() : BrowserPlayer(GetParam()) {}
};

// The key, the initialisation section or the segments after the restart are
// fetched through the proxy as well.
TEST_P(BrowserArchivePlayer, HlsJsPlaysTheTimeshiftStreamAcrossTrims) {
  const std::string log =
      playsContinuously("/archive/timeshift.m3u8" + std::string(kTimeshiftQuery));
  EXPECT_NE(log.find("Client request: GET /" + archive.url(archive.tagProofPath())),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("truncating to 42"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Kinds, BrowserArchivePlayer,
                         ::testing::Values(ArchiveKind::encryptedTs, ArchiveKind::fmp4,
                                           ArchiveKind::encoderRestart),
                         [](const auto& info) { return archiveKindName(info.param); });

// The same page without --allow-origin: Chromium refuses hlsgate's reply to
// the very first playlist request, and nothing plays.
TEST_F(BrowserPlayer, WithoutAllowOriginTheBrowserBlocksThePlaylist) {
  testsupport::RunningProxy proxy;
  const BrowserPlayback playback = playInBrowser(
      proxied(proxy.port, "/archive/timeshift.m3u8" + std::string(kTimeshiftQuery)), 30s);
  ASSERT_FALSE(playback.corsBlocked.empty()) << playback.report;
  EXPECT_NE(playback.corsBlocked[0].find("/archive/timeshift.m3u8"), std::string::npos);
  EXPECT_FALSE(playback.fatalErrors.empty()) << playback.report;
  EXPECT_EQ(playback.played, 0) << playback.report;
  EXPECT_TRUE(playback.fragments.empty()) << playback.report;
  proxy.process.stopCleanly();
}

}  // namespace
