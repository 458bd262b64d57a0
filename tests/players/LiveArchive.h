// The windows of an ArchiveServer as an archive recording a live channel
// lists them: only the segments that have ended by its clock, which starts
// `lead` seconds into the media and runs with the wall clock. A window none
// of whose segments has ended is an empty playlist.
#pragma once

#include <chrono>
#include <string>

#include "ArchiveServer.h"
#include "FakeUpstream.h"

class LiveArchive {
 public:
  LiveArchive(const ArchiveServer& archive, int lead);

  // "http://127.0.0.1:<port>" followed by path: the windows' server.
  std::string url(const std::string& path) const { return windows.url(path); }

 private:
  testsupport::FakeUpstream windows;
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};
