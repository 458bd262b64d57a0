// Fuzz entry for the window-progress rules: a session downloads its window
// again and again as the handler does (only when the rules let it ask, moving
// on by step_time when the last outcome said so), each download with its
// times and what it found, and every move past a window is checked against
// two bounds stated here on their own:
// - by the wall clock: a window whose end is later than the wall clock is
//   moved past only when its segments already cover it (step_time less half
//   a target duration); a failure, an empty answer, EXT-X-ENDLIST or a stop
//   in growth never moves past it;
// - off the wall clock's axis (a window starting more than WindowAsk's span
//   before the wall clock): the session never starts more than one window
//   past the newest window that listed a segment, plus the monotonic seconds
//   since that window first did (before any listing, past its first window
//   plus the seconds since its first download).
// Also: a failure of a window not over is not counted, and a window that was
// read and is asked for again is not read again within a target duration.
//
// Input: byte 0 the step_time, bytes 1-4 the first window's start against the
// wall clock (signed seconds), byte 5 the wall clock's setting; then 4 bytes
// for each download: the seconds that pass before it (and a step of the wall
// clock), the outcome, the share of new segments, the target duration and
// the segments' length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include "http/ProxyRequest.h"
#include "playlist/Playlist.h"
#include "timeshift/TimeshiftSession.h"
#include "timeshift/WindowProgress.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "window progress invariant broken: %s\n", what);
    std::abort();
  }
}

// Archive times may lie anywhere in 64 bits: sums and differences are held
// at the ends of the range. Compared with the small numbers below (step_time,
// seconds passed), a held difference gives the answer the exact one would.
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();

std::int64_t sum(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  if (!__builtin_add_overflow(a, b, &result)) return result;
  return b > 0 ? kLatest : kEarliest;
}

std::int64_t difference(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  if (!__builtin_sub_overflow(a, b, &result)) return result;
  return a > b ? kLatest : kEarliest;
}

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
  bool has(std::size_t n) const { return size - at >= n; }
  std::uint8_t next() { return at < size ? data[at++] : 0; }

 private:
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
};

// What one download found: a failure with its status, or a read playlist.
struct Outcome {
  bool failed = false;
  long status = 0;
  Playlist::ReadSummary read;
  std::int32_t targetDuration = 0;
};

Outcome outcome(std::uint8_t kind, std::uint8_t shares, std::uint8_t lengths) {
  static constexpr std::int32_t kTargets[] = {0, 1, 2, 4, 6, 10, 30, 60};
  static constexpr long kStatuses[] = {0, 404, 500, 503};
  Outcome out;
  out.targetDuration = kTargets[lengths & 7];
  switch (kind & 3) {
    case 0:
      out.failed = true;
      out.status = kStatuses[(kind >> 2) & 3];
      break;
    case 1:  // a playlist without a segment, finished or not
      out.read.endList = (kind & 4) != 0;
      break;
    default: {
      const std::uint32_t lines = 1u + (kind >> 2);
      out.read.segmentLines = lines;
      out.read.added = (shares >> 1) % (lines + 1);
      out.read.endList = (shares & 1) != 0;
      // Segments of 1/32 to the whole of the target duration.
      const double segment = std::max(out.targetDuration, 1) * ((lengths >> 3) + 1) / 32.0;
      out.read.listedDuration = lines * segment;
    }
  }
  return out;
}

// The newest window that listed a segment and the monotonic second it first
// did; before any listing, the first window and its first download.
struct Listing {
  std::int64_t start;
  std::int64_t since;
  bool listed;
};

struct Clocks {
  std::int64_t monotonic = 1000;
  std::int64_t wall = 0;
};

void checkMovePast(const WindowAsk& ask, const Outcome& found, const Listing& newest) {
  if (difference(ask.wallAt, ask.start) < ask.step) {
    const double lacking = static_cast<double>(ask.step) - found.read.listedDuration;
    require(!found.failed && found.read.segmentLines > 0 &&
                lacking <= std::max(found.targetDuration, 0) / 2.0,
            "a window not over by the wall clock is moved past only when its segments cover it");
  }
  if (difference(ask.wallAt, ask.start) > WindowAsk::kWallAxisSpan) {
    // The session moves on to ask.start + step.
    const std::int64_t elapsed = ask.askedAt - newest.since;
    const std::int64_t allowed = newest.listed ? elapsed : elapsed - ask.step;
    require(difference(ask.start, newest.start) <= allowed,
            "off the wall clock's axis, at most one window past the newest listing, "
            "plus the time since");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The session's log lines are not what is checked here.
  static const bool quiet = [] {
    std::clog.rdbuf(nullptr);
    return true;
  }();
  (void)quiet;
  Bytes bytes(data, size);
  if (!bytes.has(6)) return 0;
  const std::uint8_t stepByte = bytes.next();
  std::int64_t step = 1 + (stepByte & 0x3f);
  if (stepByte & 0x40) step *= 10;
  if (stepByte & 0x80) step *= 60;
  std::uint32_t offset = 0;
  for (int i = 0; i < 4; ++i) offset = offset << 8 | bytes.next();
  // A set clock, one that was never set, one set long ago and one far in the
  // future: far enough apart for every rule, never near the ends of the
  // range, where archive times are held.
  static constexpr std::int64_t kWallClocks[] = {1'800'000'000, 1000, 946'684'800,
                                                 4'000'000'000'000'000'000};
  Clocks clocks;
  clocks.wall = kWallClocks[bytes.next() & 3];

  ProxyRequest request;
  request.url = "http://up.example/ch/timeshift.m3u8";
  request.isTimeshift = true;
  request.params["step_time"] = QueryParam(std::to_string(step));
  TimeshiftSession session;
  session.startTime = sum(clocks.wall, static_cast<std::int32_t>(offset));
  std::optional<Listing> newest;

  while (bytes.has(4)) {
    const std::uint8_t pass = bytes.next(), kind = bytes.next(), shares = bytes.next(),
                       lengths = bytes.next();
    std::int64_t seconds = pass & 0x3f;
    if (pass & 0x40) seconds *= 16;
    clocks.monotonic += seconds;
    clocks.wall = sum(clocks.wall, seconds);
    if (pass & 0x80) clocks.wall = sum(clocks.wall, static_cast<std::int8_t>(lengths) * 16'000'000);

    // As the handler: no download before the rules allow one; the move the
    // last outcome asked for is made by the next download.
    if (!session.progress.mayAsk(clocks.monotonic)) continue;
    if (session.advance) session.startTime = sum(session.startTime, step);
    session.startWindowDownload(request);
    const WindowAsk ask{session.startTime, step, clocks.monotonic, clocks.wall};
    if (!newest) newest = Listing{ask.start, ask.askedAt, false};

    const Outcome found = outcome(kind, shares, lengths);
    session.playlist.targetDuration = found.targetDuration;
    const int failuresBefore = session.progress.failedAttempts();
    if (found.failed) {
      session.windowDownloadFailed(request, static_cast<int>(found.status), ask);
      if (difference(ask.wallAt, ask.start) < step) {
        require(session.progress.failedAttempts() == failuresBefore,
                "a failure of a window not over is not counted");
      }
    } else {
      session.windowProcessed(found.read, request, ask);
      if (found.read.segmentLines > 0 && (!newest->listed || newest->start != ask.start)) {
        newest = Listing{ask.start, ask.askedAt, true};
      }
      if (!session.advance) {
        require(session.progress.nextAskAt() >=
                    ask.askedAt + std::max<std::int64_t>(found.targetDuration, 1),
                "a window is read again at most once per target duration");
      }
    }
    if (session.advance) checkMovePast(ask, found, *newest);
  }
  return 0;
}
