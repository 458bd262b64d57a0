// Real players (ffmpeg, GStreamer's playbin) play a timeshift stream through
// hlsgate for more than a minute from a loopback archive.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ArchiveServer.h"
#include "ChildProcess.h"
#include "ServerProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPlayTime = 62s;
// keep_time >= minimum_time + step_time + 30, the advice for players that
// fetch their segments around the proxy: even the plain trim leaves a
// lagging player its segments.
constexpr const char* kTimeshiftQuery =
    "?start_time=0&minimum_time=12&step_time=30&keep_time=72";

struct Playback {
  double wallSeconds = 0;
  std::string output;  // standard output and standard error
};

// "H:MM:SS.frac", as both players print media times.
const std::string kClockTime = "([0-9]+):([0-9]{2}):([0-9]{2}\\.[0-9]+)";

// The media times that pattern, ending in kClockTime, finds in text, in
// seconds and in the order they were printed.
std::vector<double> mediaTimesIn(const std::string& text, const std::string& pattern) {
  const std::regex stamp(pattern + kClockTime);
  std::vector<double> seconds;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), stamp);
       it != std::sregex_iterator(); ++it) {
    seconds.push_back(std::stod((*it)[1]) * 3600 + std::stod((*it)[2]) * 60 +
                      std::stod((*it)[3]));
  }
  return seconds;
}

class Player : public ::testing::Test {
 protected:
  Player() : Player(30, kTimeshiftQuery, 72) {}
  // Windows of step seconds, asked for with query, which holds keep_time.
  Player(int step, std::string query, int keepTime)
      : archive(150, step), timeshiftQuery(std::move(query)), keepTime(keepTime) {}

  std::string streamUrl() const {
    return "http://127.0.0.1:" + std::to_string(proxy.port) + "/" +
           archive.url("/archive/timeshift.m3u8") + timeshiftQuery;
  }

  // Plays for kPlayTime, then interrupts the player as a user would.
  Playback play(const std::vector<std::string>& argv) {
    Playback playback;
    const auto start = Clock::now();
    ChildProcess player(argv);
    while (Clock::now() - start < kPlayTime && !player.exitStatus()) {
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(player.exitStatus()) << "the player ended early:\n" << player.errors();
    player.stop(SIGINT, 10s);
    playback.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    playback.output = player.output() + player.errors();
    return playback;
  }

  void expectContinuous(double mediaSeconds, const Playback& playback) {
    std::cout << "played " << mediaSeconds << " s of media in " << playback.wallSeconds
              << " s" << std::endl;
    EXPECT_GE(mediaSeconds, 0.9 * playback.wallSeconds)
        << "media time " << mediaSeconds << " s in " << playback.wallSeconds << " s\n"
        << playback.output;
  }

  // The player fetched the archive's segments through the transparent mode,
  // one after the other, and the proxy met no failure on the way.
  void expectSegmentsWithoutHole() {
    const std::string log = proxy.process.log();
    const std::regex fetched("Client request: GET /" + archive.url("/archive/seg") +
                             "([0-9]+)\\.ts");
    std::vector<int> numbers;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), fetched);
         it != std::sregex_iterator(); ++it) {
      numbers.push_back(std::stoi((*it)[1]));
    }
    ASSERT_GE(numbers.size(), 25u) << log;
    for (std::size_t i = 1; i < numbers.size(); ++i) {
      EXPECT_TRUE(numbers[i] == numbers[i - 1] + 1 || numbers[i] == numbers[i - 1])
          << "segment " << numbers[i] << " after " << numbers[i - 1];
    }
    // The front of the playlist was cut while the player went on.
    EXPECT_NE(log.find("truncating to " + std::to_string(keepTime) + "\n"), std::string::npos);
    for (const char* failure : {"Error processing playlist", "Bug:", "finished with error",
                                "HTTP code 4", "HTTP code 5", "Cannot start"}) {
      EXPECT_EQ(log.find(failure), std::string::npos) << failure << "\n" << log;
    }
  }

  // ffmpeg as a player: decodes everything, writes nothing.
  void ffmpegPlays(const std::vector<std::string>& options) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-i", streamUrl(), "-f", "null", "-"});
    const Playback playback = play(argv);
    // Words of ffmpeg's report that tell of a fault in what it was given.
    const std::regex trouble("error|fail|skipping|corrupt|invalid|non-monoton",
                             std::regex::icase);
    EXPECT_FALSE(std::regex_search(playback.output, trouble)) << playback.output;
    // The progress line's time is the media time decoded so far.
    const std::vector<double> progress = mediaTimesIn(playback.output, "time=");
    ASSERT_FALSE(progress.empty()) << playback.output;
    expectContinuous(progress.back(), playback);
    expectSegmentsWithoutHole();
  }

  ArchiveServer archive;
  const std::string timeshiftQuery;
  const int keepTime;
  testsupport::RunningProxy proxy;
};

TEST_F(Player, FfmpegPlaysContinuously) { ffmpegPlays({}); }

TEST_F(Player, FfmpegInRealTimePlaysContinuously) { ffmpegPlays({"-re"}); }

// playbin with sinks that render in real time without a display; the video
// sink reports every picture it renders.
TEST_F(Player, GStreamerPlaybinPlaysContinuously) {
  const Playback playback = play({"gst-launch-1.0", "-v", "playbin", "uri=" + streamUrl(),
                                  "video-sink=fakesink sync=true silent=false",
                                  "audio-sink=fakesink sync=true"});
  EXPECT_FALSE(std::regex_search(playback.output, std::regex("ERROR|WARNING|CRITICAL")))
      << playback.output;
  const std::vector<double> rendered = mediaTimesIn(playback.output, "chain .*pts: ");
  ASSERT_FALSE(rendered.empty()) << playback.output;
  expectContinuous(rendered.back() - rendered.front(), playback);
  expectSegmentsWithoutHole();
}

// keep_time below minimum_time + step_time + 30: a player lagging behind
// the end of the playlist would lose segments to trimming, but the proxy
// never trims the segment it fetched last, nor any after it.
class LaggingPlayer : public Player {
 protected:
  LaggingPlayer() : Player(20, "?start_time=0&minimum_time=32&step_time=20&keep_time=60", 60) {}
};

TEST_F(LaggingPlayer, FfmpegInRealTimeLosesNoSegmentToTrimming) { ffmpegPlays({"-re"}); }

}  // namespace
