// A loopback archive upstream for the real-player tests: nginx serving
// MPEG-TS segments of 2 seconds made by ffmpeg, and the window playlists
// "<start>-<step>.m3u8" of the timeshift mode over them.
#pragma once

#include <string>

#include "NginxUpstream.h"

class ArchiveServer {
 public:
  // Starts nginx, then makes `seconds` of test video with sound and the
  // windows of `step` seconds each. Throws std::runtime_error on failure.
  ArchiveServer(int seconds, int step);

  // "http://127.0.0.1:<port>" followed by path.
  std::string url(const std::string& path) const { return nginx.httpUrl(path); }

 private:
  void makeSegments(int seconds);
  void writeWindows(int step);

  testsupport::NginxUpstream nginx;
};
