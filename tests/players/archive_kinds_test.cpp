// ffmpeg and GStreamer play encrypted, fragmented-MP4 and restarted archives
// through hlsgate's timeshift mode, fetching keys and maps through it too.
#include "PlayerTest.h"

namespace {

class ArchivePlayer : public PlayerTest, public ::testing::WithParamInterface<ArchiveKind> {
 protected:
  ArchivePlayer() : PlayerTest(GetParam()) {}

  // What the archive names besides its segments went through the proxy;
  // after a restart (at segment 25) the player went on.
  void expectArchiveFetched() {
    switch (GetParam()) {
      case ArchiveKind::encryptedTs: expectFetchedThroughProxy("/archive/key.bin"); break;
      case ArchiveKind::fmp4: expectFetchedThroughProxy("/archive/init.mp4"); break;
      case ArchiveKind::encoderRestart: expectFetchedThroughProxy("/archive/seg00027.ts"); break;
      case ArchiveKind::plainTs: break;
    }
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

std::string kindName(const ::testing::TestParamInfo<ArchiveKind>& info) {
  switch (info.param) {
    case ArchiveKind::plainTs: return "PlainTs";
    case ArchiveKind::encryptedTs: return "EncryptedTs";
    case ArchiveKind::fmp4: return "Fmp4";
    case ArchiveKind::encoderRestart: return "EncoderRestart";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ArchivePlayer,
                         ::testing::Values(ArchiveKind::encryptedTs, ArchiveKind::fmp4,
                                           ArchiveKind::encoderRestart),
                         kindName);

}  // namespace
