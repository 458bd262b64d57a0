// Four viewers at once through one hlsgate, as on a gateway serving the TVs
// of a house: hls.js in two Chromiums and ffmpeg in real time twice, on two
// channels (two loopback archives), for two minutes. Each has a session of
// its own and plays its stream without a hole.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <iostream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ArchiveServer.h"
#include "BrowserPlayer.h"
#include "ChildProcess.h"
#include "PlayerTest.h"
#include "ServerProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPlayTime = 120s;
// The players of one channel differ in keep_time, so that each has a
// session key of its own even from the same address.
constexpr const char* kBrowserQuery = "?start_time=0&minimum_time=12&step_time=30&keep_time=42";
constexpr const char* kFfmpegQuery = "?start_time=0&minimum_time=12&step_time=30&keep_time=72";

// The numbers of the archive segments that pattern finds in text, in order.
std::vector<int> segmentNumbers(const std::string& text, const std::string& pattern) {
  const std::regex name(pattern);
  std::vector<int> numbers;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), name);
       it != std::sregex_iterator(); ++it) {
    numbers.push_back(std::stoi((*it)[1]));
  }
  return numbers;
}

void expectNoHole(const std::vector<int>& numbers, const std::string& who) {
  ASSERT_GE(numbers.size(), 40u) << who;  // two minutes of 2-second segments, at least most
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    EXPECT_TRUE(numbers[i] == numbers[i - 1] + 1 || numbers[i] == numbers[i - 1])
        << who << ": segment " << numbers[i] << " after " << numbers[i - 1];
  }
}

// ffmpeg decoding in real time for kPlayTime, then interrupted.
Playback ffmpegInRealTime(const std::string& url) {
  Playback playback;
  const auto start = Clock::now();
  ChildProcess player({"ffmpeg", "-nostdin", "-re", "-i", url, "-f", "null", "-"});
  while (Clock::now() - start < kPlayTime && !player.exitStatus()) {
    std::this_thread::sleep_for(100ms);
  }
  player.stop(SIGINT, 10s);
  playback.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  playback.output = player.output() + player.errors();
  return playback;
}

class SeveralViewers : public ::testing::Test {
 protected:
  SeveralViewers()
      : channels{ArchiveServer(170, 30, ArchiveKind::plainTs,
                               testsupport::NginxUpstream::cdnSettings()),
                 ArchiveServer(170, 30)} {}

  std::string proxied(int port, const ArchiveServer& channel, const char* query) const {
    return "http://127.0.0.1:" + std::to_string(port) + "/" +
           channel.url("/archive/timeshift.m3u8") + query;
  }

  ArchiveServer channels[2];
};

TEST_F(SeveralViewers, TwoBrowsersAndTwoFfmpegsOnTwoChannelsEachPlayOn) {
  const int pagePorts[] = {testsupport::freePort(), testsupport::freePort()};
  testsupport::RunningProxy proxy({"--allow-origin",
                                   "http://127.0.0.1:" + std::to_string(pagePorts[0]),
                                   "--allow-origin",
                                   "http://127.0.0.1:" + std::to_string(pagePorts[1])});
  std::vector<std::future<BrowserPlayback>> browsers;
  std::vector<std::future<Playback>> ffmpegs;
  for (int channel = 0; channel < 2; ++channel) {
    browsers.push_back(std::async(std::launch::async, [&, channel] {
      return playInBrowser(proxied(proxy.port, channels[channel], kBrowserQuery), kPlayTime,
                           pagePorts[channel]);
    }));
    ffmpegs.push_back(std::async(std::launch::async, [&, channel] {
      return ffmpegInRealTime(proxied(proxy.port, channels[channel], kFfmpegQuery));
    }));
  }

  for (int channel = 0; channel < 2; ++channel) {
    const std::string who = "hls.js on channel " + std::to_string(channel);
    const BrowserPlayback playback = browsers[channel].get();
    std::cout << who << ": played " << playback.played << " s of media in " << playback.wall
              << " s" << std::endl;
    EXPECT_TRUE(playback.fatalErrors.empty()) << who << "\n" << playback.report;
    EXPECT_TRUE(playback.jumps.empty()) << who << "\n" << playback.report;
    EXPECT_GE(playback.wall, 0.9 * kPlayTime.count()) << who << "\n" << playback.report;
    EXPECT_GE(playback.played, 0.9 * playback.wall) << who << "\n" << playback.report;
    std::string fragments;
    for (const std::string& url : playback.fragments) fragments += url + "\n";
    expectNoHole(segmentNumbers(fragments, "/archive/seg([0-9]+)\\.ts"), who);
  }
  for (int channel = 0; channel < 2; ++channel) {
    const std::string who = "ffmpeg on channel " + std::to_string(channel);
    const Playback playback = ffmpegs[channel].get();
    const std::vector<double> progress = mediaTimesIn(playback.output, "time=");
    ASSERT_FALSE(progress.empty()) << who << "\n" << playback.output;
    std::cout << who << ": played " << progress.back() << " s of media in "
              << playback.wallSeconds << " s" << std::endl;
    EXPECT_GE(progress.back(), 0.9 * playback.wallSeconds) << who << "\n" << playback.output;
    const std::regex trouble("error|fail|skipping|corrupt|invalid|non-monoton", std::regex::icase);
    EXPECT_FALSE(std::regex_search(playback.output, trouble)) << who << "\n" << playback.output;
    // ffmpeg names every segment it opens.
    expectNoHole(segmentNumbers(playback.output, "Opening '[^']*/archive/seg([0-9]+)\\.ts'"), who);
  }

  // One session each, from the first request to the last: none replaced
  // another, none timed out.
  const std::string log = proxy.process.log();
  const std::regex started("Starting new timeshift session\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), started),
                          std::sregex_iterator()),
            4)
      << log;
  for (const char* failure : {"Error processing playlist", "Bug:", "finished with error",
                              "HTTP code 4", "HTTP code 5", "Cannot start", "session ended",
                              "Session timed out"}) {
    EXPECT_EQ(log.find(failure), std::string::npos) << failure << "\n" << log;
  }
  proxy.process.stopCleanly();
}

}  // namespace
