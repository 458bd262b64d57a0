// ffmpeg and GStreamer play encrypted, fragmented-MP4 and restarted archives
// through hlsgate's timeshift mode, fetching keys and maps through it too.
#include "PlayerTest.h"

namespace {

class ArchivePlayer : public PlayerTest, public ::testing::WithParamInterface<ArchiveKind> {
 protected:
  ArchivePlayer() : PlayerTest(GetParam()) {}

  void expectArchiveFetched() {
    if (!archive.tagProofPath().empty()) expectFetchedThroughProxy(archive.tagProofPath());
  }
};

// ffmpeg's HLS reader passes the restart on to its MPEG-TS reader, which
// reports the restarted stream's first packets; it does so as well when it
// plays the archive's own playlist directly. Nothing else may show.
const char* const kRestartReport =
    "[^\n]*(Packet corrupt|corrupt input packet|non monotonically increasing dts)[^\n]*";

TEST_P(ArchivePlayer, FfmpegInRealTimePlaysContinuously) {
  ffmpegPlays({"-re"}, GetParam() == ArchiveKind::encoderRestart ? kRestartReport : "");
  expectArchiveFetched();
}

TEST_P(ArchivePlayer, GStreamerPlaybinPlaysContinuously) {
  gstreamerPlays();
  expectArchiveFetched();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ArchivePlayer,
                         ::testing::Values(ArchiveKind::encryptedTs, ArchiveKind::fmp4,
                                           ArchiveKind::encoderRestart),
                         [](const auto& info) { return archiveKindName(info.param); });

}  // namespace
