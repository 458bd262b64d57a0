// Real players (ffmpeg, GStreamer's playbin) play a timeshift stream through
// hlsgate for more than a minute from a loopback archive.
#include "LiveArchive.h"
#include "PlayerTest.h"

namespace {

using Player = PlayerTest;

TEST_F(Player, FfmpegPlaysContinuously) { ffmpegPlays({}); }

TEST_F(Player, FfmpegInRealTimePlaysContinuously) { ffmpegPlays({"-re"}); }

TEST_F(Player, GStreamerPlaybinPlaysContinuously) { gstreamerPlays(); }

// keep_time below minimum_time + step_time + 30: a player lagging behind
// the end of the playlist would lose segments to trimming, but the proxy
// never trims the segment it fetched last, nor any after it.
// The archive names its segments by absolute URLs or, as most do, by
// relative URIs, which the player resolves against the playlist's URL.
class LaggingPlayer : public PlayerTest, public ::testing::WithParamInterface<ArchiveKind> {
 protected:
  LaggingPlayer()
      : PlayerTest(20, "?start_time=0&minimum_time=32&step_time=20&keep_time=60", 60,
                   GetParam()) {}
};

TEST_P(LaggingPlayer, FfmpegInRealTimeLosesNoSegmentToTrimming) { ffmpegPlays({"-re"}); }

INSTANTIATE_TEST_SUITE_P(Uris, LaggingPlayer,
                         ::testing::Values(ArchiveKind::plainTs, ArchiveKind::relativeTs),
                         [](const auto& info) { return archiveKindName(info.param); });

// A viewer resumes a paused live channel: the timeshift playlist starts
// 20 seconds before now in an archive that lists each segment once it has
// ended, so the first windows grow while the player plays them.
class LivePlayer : public PlayerTest {
 protected:
  LivePlayer() : PlayerTest(30, "?start_time=0&minimum_time=12&step_time=30&keep_time=60", 60) {
    timeshiftPlaylist = live.url("/archive/timeshift.m3u8");
  }

  LiveArchive live{archive, 20};
};

TEST_F(LivePlayer, FfmpegInRealTimePlaysTheLiveEdgeWithoutAHole) { ffmpegPlays({"-re"}); }

}  // namespace

namespace {

struct LiveFaultCase {
  const char* name;
  LiveFault fault;
  int lead;              // start_time this many seconds before now
  double outageSeconds;  // without new media for the player
  int skippedSegments;
};

// A viewer 20 seconds behind live (10 minutes for the skip) on an archive
// whose times are seconds since the epoch, while the archive misbehaves:
// the player plays on, and only a window that never comes is left out.
class LiveFaultPlayer : public PlayerTest, public ::testing::WithParamInterface<LiveFaultCase> {
 protected:
  LiveFaultPlayer(std::int64_t origin = LiveArchive::originFor(GetParam().lead))
      : PlayerTest(30,
                   "?start_time=" + std::to_string(origin) +
                       "&minimum_time=12&step_time=30&keep_time=60",
                   60),
        live(archive, GetParam().lead, origin, GetParam().fault) {
    timeshiftPlaylist = live.url("/archive/timeshift.m3u8");
    outageSeconds = GetParam().outageSeconds;
    skippedSegments = GetParam().skippedSegments;
    windowFaults = true;
  }

  LiveArchive live;
};

TEST_P(LiveFaultPlayer, PlaysOnThroughTheFault) {
  if (GetParam().fault == LiveFault::failingWindow) {
    // The seam without a discontinuity line made playbin3 loop on two segments.
    gstreamerPlays("playbin3");
  } else {
    ffmpegPlays({"-re"});
  }
}

const LiveFaultCase kLiveFaults[] = {
    {"StopsPublishing", LiveFault::stopsPublishing, 20, 10, 0},
    {"ServerDown", LiveFault::serverDown, 20, 10, 0},
    {"ThreeErrors", LiveFault::errors, 20, 0, 0},
    {"LateAnswers", LiveFault::lateAnswers, 20, 0, 0},
    {"CutWindows", LiveFault::cutWindows, 20, 0, 0},
    {"SkippedWindow", LiveFault::failingWindow, 600, 30, 15},
};

INSTANTIATE_TEST_SUITE_P(Archives, LiveFaultPlayer, ::testing::ValuesIn(kLiveFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
