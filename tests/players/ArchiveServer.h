// A loopback archive upstream for the real-player tests: nginx serving
// MPEG-TS segments of 2 seconds made by ffmpeg, and the window playlists
// "<start>-<step>.m3u8" of the timeshift mode over them.
#pragma once

#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TempDir.h"

class ArchiveServer {
 public:
  // Makes `seconds` of test video with sound and the windows of `step`
  // seconds each, then starts nginx. Throws std::runtime_error on failure.
  ArchiveServer(int seconds, int step);
  ~ArchiveServer();

  int port() const { return listenPort; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string url(const std::string& path) const;

 private:
  void makeSegments(int seconds);
  void writeWindows(int step);
  void startNginx();

  testsupport::TempDir dir;
  int listenPort = 0;
  std::unique_ptr<ChildProcess> nginx;
};
