// What the real-player tests share: an archive upstream on nginx, hlsgate in
// front of it, a player that plays its timeshift stream for a minute, and the
// checks of what the player and the proxy saw.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArchiveServer.h"
#include "ServerProcess.h"

struct Playback {
  double wallSeconds = 0;
  std::string output;  // standard output and standard error
};

// The media times that pattern, ending in "H:MM:SS.frac" as both players
// print them, finds in text, in seconds and in the order they were printed.
std::vector<double> mediaTimesIn(const std::string& text, const std::string& pattern);

class PlayerTest : public ::testing::Test {
 protected:
  // Windows of 30 seconds, keep_time 72.
  explicit PlayerTest(ArchiveKind kind = ArchiveKind::plainTs);
  // Windows of step seconds, asked for with query, which holds keep_time.
  PlayerTest(int step, std::string query, int keepTime, ArchiveKind kind = ArchiveKind::plainTs);

  std::string streamUrl() const;
  // Plays for a little over a minute, then interrupts the player as a user would.
  Playback play(const std::vector<std::string>& argv);
  void expectContinuous(double mediaSeconds, const Playback& playback);
  // The player fetched the archive's segments through the transparent mode,
  // one after the other (but for skippedSegments, once), and the proxy met no
  // failure on the way (but for window downloads, with windowFaults).
  void expectSegmentsWithoutHole();
  // The player fetched path of the archive through the proxy.
  void expectFetchedThroughProxy(const std::string& path);
  // ffmpeg as a player: decodes everything, writes nothing. Report lines
  // that match `tolerated` are the archive's own doing, not faults.
  void ffmpegPlays(const std::vector<std::string>& options, const std::string& tolerated = "");
  // playbin with sinks that render in real time without a display; the video
  // sink reports every picture it renders.
  void gstreamerPlays(const std::string& element = "playbin");

  // What an archive with faults is allowed: wall seconds without new media,
  // segments of a skipped window, failed window downloads in the log.
  double outageSeconds = 0;
  int skippedSegments = 0;
  bool windowFaults = false;

  ArchiveServer archive;
  // The upstream timeshift playlist the player asks the proxy for.
  std::string timeshiftPlaylist = archive.url("/archive/timeshift.m3u8");
  const std::string timeshiftQuery;
  const int keepTime;
  testsupport::RunningProxy proxy;
};
