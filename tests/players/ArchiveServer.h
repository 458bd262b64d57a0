// A loopback archive upstream for the real-player tests: nginx serving
// segments of 2 seconds made by ffmpeg, and the window playlists
// "<start>-<step>.m3u8" of the timeshift mode over them.
#pragma once

#include <string>
#include <vector>

#include "NginxUpstream.h"

// The forms archive servers keep their recordings in.
enum class ArchiveKind {
  plainTs,         // MPEG-TS
  relativeTs,      // MPEG-TS named by relative URIs ("seg00005.ts")
  encryptedTs,     // MPEG-TS encrypted with AES-128, the key at "/archive/key.bin"
  fmp4,            // fragmented MP4, the initialisation section at "/archive/init.mp4"
  encoderRestart,  // MPEG-TS whose encoder restarted at a third: timestamps start again
};

// "PlainTs", "EncryptedTs", ...: for test names.
std::string archiveKindName(ArchiveKind kind);

class ArchiveServer {
 public:
  // Starts nginx, then makes `seconds` of test video with sound and the
  // windows of `step` seconds each. nginxSettings go into nginx's http
  // block (NginxUpstream::cdnSettings: served as CDNs serve). Throws
  // std::runtime_error on failure.
  ArchiveServer(int seconds, int step, ArchiveKind kind = ArchiveKind::plainTs,
                const std::string& nginxSettings = "");

  // "http://127.0.0.1:<port>" followed by path.
  std::string url(const std::string& path) const { return nginx.httpUrl(path); }
  // A path a player fetches only when it followed the archive's tags: the
  // key, the initialisation section, the third segment after the restart;
  // "" for plain MPEG-TS.
  std::string tagProofPath() const;
  // The text of window "<start>-<step>.m3u8" when the archive holds what
  // has ended by edge, in seconds of its media.
  std::string windowText(int start, int step, double edge) const;

 private:
  // ffmpeg encodes `seconds` into playlist, segments numbered from first.
  void encode(int seconds, int first, const std::string& playlist,
              const std::vector<std::string>& hlsOptions);
  void makeSegments(int seconds);
  void writeWindows(int step);

  testsupport::NginxUpstream nginx;
  ArchiveKind kind;
};
