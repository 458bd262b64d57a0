/*
 * Runs a real player as a child process on the proxy's timeshift URL and judges the run from two
 * texts, what the player printed and what the proxy logged. ffmpegPlays and gstreamerPlays choose
 * the command line and play runs it for about a minute; the media times in its output are then
 * weighed against wall time. The proxy log is read last, since it covers the whole run only once
 * play has returned.
 */
#include "PlayerTest.h"

#include <signal.h>

#include <chrono>
#include <iostream>
#include <regex>
#include <thread>
#include <utility>

#include "ChildProcess.h"
#include "ConnectionsKept.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// At 2 seconds a segment this is about 31 segments, which leaves room above the 25 that
// expectSegmentsWithoutHole demands.
constexpr auto kPlayTime = 62s;
// keep_time >= minimum_time + step_time + 30, the advice for players that
// fetch their segments around the proxy: even the plain trim leaves a
// lagging player its segments.
constexpr const char* kTimeshiftQuery =
    "?start_time=0&minimum_time=12&step_time=30&keep_time=72";

// "H:MM:SS.frac", as both players print media times.
const std::string kClockTime = "([0-9]+):([0-9]{2}):([0-9]{2}\\.[0-9]+)";

}  // namespace

std::vector<double> mediaTimesIn(const std::string& text, const std::string& pattern) {
  // Groups 1 to 3 must stay hours, minutes and seconds, so pattern may hold no capturing group.
  // With "time=", the text "time=00:01:02.50" gives 0 * 3600 + 1 * 60 + 2.5 = 62.5.
  const std::regex stamp(pattern + kClockTime);
  std::vector<double> seconds;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), stamp);
       it != std::sregex_iterator(); ++it) {
    seconds.push_back(std::stod((*it)[1]) * 3600 + std::stod((*it)[2]) * 60 +
                      std::stod((*it)[3]));
  }
  return seconds;
}

// 30 and 72 repeat step_time and keep_time of kTimeshiftQuery and must change with them: the log
// check looks for the trim to keepTime.
PlayerTest::PlayerTest(ArchiveKind kind) : PlayerTest(30, kTimeshiftQuery, 72, kind) {}

// timeshiftPlaylist takes its default from archive.url, so archive has to stay declared before it
// in the class.
PlayerTest::PlayerTest(int step, std::string query, int keepTime, ArchiveKind kind)
    : archive(150, step, kind), timeshiftQuery(std::move(query)), keepTime(keepTime) {}

std::string PlayerTest::streamUrl() const {
  return "http://127.0.0.1:" + std::to_string(proxy.port) + "/" +
         timeshiftPlaylist + timeshiftQuery;
}

Playback PlayerTest::play(const std::vector<std::string>& argv) {
  Playback playback;
  const auto start = Clock::now();
  ChildProcess player(argv);
  while (Clock::now() - start < kPlayTime && !player.exitStatus()) {
    std::this_thread::sleep_for(100ms);
  }
  // EXPECT, not ASSERT: a fatal assertion cannot return from a function with a return value, and
  // the output is still wanted.
  EXPECT_FALSE(player.exitStatus()) << "the player ended early:\n" << player.errors();
  player.stop(SIGINT, 10s);
  playback.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  playback.output = player.output() + player.errors();
  return playback;
}

void PlayerTest::expectContinuous(double mediaSeconds, const Playback& playback) {
  std::cout << "played " << mediaSeconds << " s of media in " << playback.wallSeconds << " s"
            << std::endl;
  // 62 s of wall time need at least 55.8 s of media, so startup, stalls and shutdown together may
  // take about 6 s.
  EXPECT_GE(mediaSeconds, 0.9 * playback.wallSeconds)
      << "media time " << mediaSeconds << " s in " << playback.wallSeconds << " s\n"
      << playback.output;
}

void PlayerTest::expectSegmentsWithoutHole() {
  const std::string log = proxy.process.log();
  const std::regex fetched("Client request: GET /" + archive.url("/archive/seg") +
                           "([0-9]+)\\.(ts|m4s)");
  std::vector<int> numbers;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), fetched);
       it != std::sregex_iterator(); ++it) {
    numbers.push_back(std::stoi((*it)[1]));
  }
  ASSERT_GE(numbers.size(), 25u) << log;
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    // A segment asked for twice in a row passes, as in 7, 7, 8; a gap such as 7, 9 or a step back
    // such as 8, 7 fails.
    EXPECT_TRUE(numbers[i] == numbers[i - 1] + 1 || numbers[i] == numbers[i - 1])
        << "segment " << numbers[i] << " after " << numbers[i - 1];
  }
  // The front of the playlist was cut while the player went on.
  EXPECT_NE(log.find("truncating to " + std::to_string(keepTime) + "\n"), std::string::npos);
  expectConnectionsKept(log);
  for (const char* failure : {"Error processing playlist", "Bug:", "finished with error",
                              "HTTP code 4", "HTTP code 5", "Cannot start"}) {
    EXPECT_EQ(log.find(failure), std::string::npos) << failure << "\n" << log;
  }
}

void PlayerTest::expectFetchedThroughProxy(const std::string& path) {
  const std::string log = proxy.process.log();
  EXPECT_NE(log.find("Client request: GET /" + archive.url(path)), std::string::npos)
      << path << "\n" << log;
}

void PlayerTest::ffmpegPlays(const std::vector<std::string>& options,
                             const std::string& tolerated) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-i", streamUrl(), "-f", "null", "-"});
  const Playback playback = play(argv);
  // Tolerated text is cut out before the search for trouble, while failure messages still print
  // the whole output.
  const std::string report =
      tolerated.empty() ? playback.output
                        : std::regex_replace(playback.output, std::regex(tolerated), "");
  // Words of ffmpeg's report that tell of a fault in what it was given.
  const std::regex trouble("error|fail|skipping|corrupt|invalid|non-monoton", std::regex::icase);
  EXPECT_FALSE(std::regex_search(report, trouble)) << playback.output;
  // The progress line's time is the media time decoded so far.
  const std::vector<double> progress = mediaTimesIn(playback.output, "time=");
  ASSERT_FALSE(progress.empty()) << playback.output;
  expectContinuous(progress.back(), playback);
  expectSegmentsWithoutHole();
}

void PlayerTest::gstreamerPlays() {
  const Playback playback = play({"gst-launch-1.0", "-v", "playbin", "uri=" + streamUrl(),
                                  "video-sink=fakesink sync=true silent=false",
                                  "audio-sink=fakesink sync=true"});
  EXPECT_FALSE(std::regex_search(playback.output, std::regex("ERROR|WARNING|CRITICAL")))
      << playback.output;
  const std::vector<double> rendered = mediaTimesIn(playback.output, "chain .*pts: ");
  ASSERT_FALSE(rendered.empty()) << playback.output;
  // Presentation times need not begin at zero, so the span from first to last counts, not the last
  // alone.
  expectContinuous(rendered.back() - rendered.front(), playback);
  expectSegmentsWithoutHole();
}
