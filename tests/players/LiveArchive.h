// The windows of an ArchiveServer as an archive recording a live channel
// lists them: only the segments that have ended by its clock, which starts
// `lead` seconds into the media and runs with the wall clock. A window none
// of whose segments has ended is an empty playlist.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "ArchiveServer.h"
#include "FakeUpstream.h"

// What goes wrong with the archive's window server, from 20 s to 30 s after
// it started, or throughout.
enum class LiveFault {
  none,
  stopsPublishing,  // lists nothing new for 10 s, then catches up
  serverDown,       // every window request reset for 10 s
  errors,           // the first three window requests from 20 s on answered 500
  lateAnswers,      // throughout: every window answered 2 to 5 s late
  cutWindows,       // throughout: every window ends with EXT-X-ENDLIST
  failingWindow,    // throughout: the window of media 30 to 60 s answered 500
};

class LiveArchive {
 public:
  // Windows named by media seconds, "<start>-<step>.m3u8" with start 0 at
  // the media's beginning.
  LiveArchive(const ArchiveServer& archive, int lead) : LiveArchive(archive, lead, 0) {}
  // Windows named by seconds since the epoch, media second 0 at origin, with
  // fault; the archive's clock is then the wall clock.
  LiveArchive(const ArchiveServer& archive, int lead, std::int64_t origin,
              LiveFault fault = LiveFault::none);

  // "http://127.0.0.1:<port>" followed by path: the windows' server.
  std::string url(const std::string& path) const { return windows.url(path); }
  // The epoch second at which media second 0 was recorded, lead seconds ago.
  static std::int64_t originFor(int lead);

 private:
  testsupport::FakeUpstream windows;
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::atomic<int> errorsLeft{3};
  std::atomic<unsigned> answers{0};
};
