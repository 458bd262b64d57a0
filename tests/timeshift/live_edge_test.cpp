// A viewer who paused live TV resumes: the timeshift session starts a little
// before now, in an archive that grows with the clock, and the player must
// get every segment of it, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <algorithm>
#include <map>
#include <string>

#include "TimeshiftHarness.h"

namespace {

// How the archive answers a window none of whose segments has ended yet.
enum class FutureWindow { empty, notFound };

// What goes wrong with the archive from 20 s to 30 s into the test, or
// throughout.
enum class ArchiveFault {
  none,
  late,       // its segments are listed 5 s late
  errors,     // three window requests in a row answered 500
  outage,     // its server is down: every window request reset
  cutWindows  // throughout: every window ends with EXT-X-ENDLIST, cut at now
};

struct LiveCase {
  const char* name;  // for the test name
  int lead;  // start_time is this many seconds before now
  int step;  // step_time
  FutureWindow future;
  ArchiveFault fault = ArchiveFault::none;
  // The archive counts its own seconds, far behind the wall clock (an
  // archive on another time axis): the wall clock says nothing about it.
  bool otherAxis = false;
  int keep = 0;  // keep_time; 0: the default
};

using MissingWindows = TimeshiftHarness;

class LiveEdge : public TimeshiftHarness, public ::testing::WithParamInterface<LiveCase> {
 protected:
  static constexpr int kSegmentSeconds = 2;

  // Segment n of the archive covers [2n, 2n + 2) in seconds since the
  // epoch; window "<start>-<step>.m3u8" lists those that begin within
  // [start, start + step) and have ended at the archive's clock.
  void serveGrowingArchive(FutureWindow future, ArchiveFault fault = ArchiveFault::none) {
    upstream.otherwise([this, future, fault](const testsupport::ReceivedRequest& request) {
      long long start = 0, step = 0, number = 0;
      if (std::sscanf(request.path.c_str(), "/archive/%lld-%lld.m3u8", &start, &step) == 2) {
        const long long since = archiveClock.load() - faultsFrom;
        const bool faulty = since >= 20 && since < 30;
        if (faulty && fault == ArchiveFault::outage) {
          testsupport::UpstreamReply reset;
          reset.reset = true;
          return reset;
        }
        if (faulty && fault == ArchiveFault::errors && errorsLeft > 0) {
          --errorsLeft;
          return testsupport::UpstreamReply::text(500, "");
        }
        const long long edge = archiveClock.load() - (faulty && fault == ArchiveFault::late ? 5 : 0);
        std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
        bool listed = false;
        const long long first = (start + kSegmentSeconds - 1) / kSegmentSeconds;
        for (long long n = first; n * kSegmentSeconds < start + step; ++n) {
          if ((n + 1) * kSegmentSeconds > edge) break;
          text += "#EXTINF:2.000,\n" + segmentUrl(n) + "\n";
          listed = true;
        }
        if (!listed && future == FutureWindow::notFound) {
          return testsupport::UpstreamReply::text(404, "");
        }
        if (fault == ArchiveFault::cutWindows) text += "#EXT-X-ENDLIST\n";
        return testsupport::UpstreamReply::text(200, text, "application/vnd.apple.mpegurl");
      }
      if (std::sscanf(request.path.c_str(), "/archive/seg%lld.ts", &number) == 1) {
        return testsupport::UpstreamReply::text(200, "ts", "video/mp2t");
      }
      return testsupport::UpstreamReply::text(404, "");
    });
  }

  std::string segmentUrl(long long number) const {
    return upstream.url("/archive/seg" + std::to_string(number) + ".ts");
  }

  // The proxy's clocks and the archive's: archive times are seconds since
  // the epoch, so the wall clock and the archive agree.
  void setClock(std::time_t time, bool otherAxis = false) {
    now = time;
    wallAhead = otherAxis ? 1800000000 : 0;
    archiveClock = time;
  }

  std::atomic<std::time_t> archiveClock{0};
  std::time_t faultsFrom = 0;
  std::atomic<int> errorsLeft{3};
};

// A live player: reloads the playlist every target duration and fetches
// every segment it has not had yet, through the proxy.
TEST_P(LiveEdge, PlayerGetsEverySegmentInOrderFromAnArchiveGrowingWithTheClock) {
  const LiveCase& c = GetParam();
  const std::time_t begin = now;
  setClock(begin, c.otherAxis);
  faultsFrom = begin;
  serveGrowingArchive(c.future, c.fault);
  const long long startTime = begin - c.lead;
  std::string query =
      "start_time=" + std::to_string(startTime) + "&step_time=" + std::to_string(c.step);
  if (c.keep != 0) query += "&keep_time=" + std::to_string(c.keep);

  std::map<long long, long long> numberOf;  // media sequence -> segment number
  long long mediaSequence = -1;
  long long last = startTime / kSegmentSeconds - 1;  // the last segment received
  std::size_t givenUp = 0;
  const int wallSeconds = 3 * c.step + 10;
  for (int elapsed = 0; elapsed <= wallSeconds; elapsed += kSegmentSeconds) {
    setClock(begin + elapsed, c.otherAxis);
    // Taken as it goes, so that the log stays short.
    const std::string written = log.take();
    givenUp += testsupport::occurrences(written, "Moving past window") +
               testsupport::occurrences(written, "Skipping window");
    const Answer answer = ask(query);
    ASSERT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status") << elapsed << " s";

    long long sequence = -1;
    for (const std::string& line : lines(answer.reply.body)) {
      long long value = 0, number = 0;
      if (std::sscanf(line.c_str(), "#EXT-X-MEDIA-SEQUENCE:%lld", &value) == 1) {
        ASSERT_GE(value, mediaSequence) << "media sequence going down at " << elapsed << " s";
        mediaSequence = sequence = value;
        continue;
      }
      if (line.empty() || line[0] == '#') continue;
      ASSERT_EQ(std::sscanf(line.c_str(), ("/" + upstream.url("/archive/seg%lld.ts")).c_str(),
                            &number),
                1)
          << line;
      // Nothing is listed before the archive has it.
      ASSERT_LE((number + 1) * kSegmentSeconds, now) << line;
      const auto [known, added] = numberOf.emplace(sequence++, number);
      ASSERT_EQ(known->second, number) << "sequence number reused at " << elapsed << " s";
      // A keep_time shorter than the first window cuts its front before the
      // player has seen it.
      if (c.keep != 0 && numberOf.size() == 1) last = number - 1;
      if (number <= last) continue;
      ASSERT_EQ(number, last + 1) << "hole at " << elapsed << " s";
      last = number;
      ASSERT_EQ(fetchHeld(line.substr(0, line.find('\r'))).reply.statusLine,
                "HTTP/1.1 200 Status");
    }
  }
  // The player got every segment of at least the wall time that passed;
  // a player at the live edge stays there.
  const long long received = (last + 1) * kSegmentSeconds - startTime;
  EXPECT_GE(received, wallSeconds);
  if (c.lead < 32) {
    EXPECT_GE((last + 1) * kSegmentSeconds, now - 2 * kSegmentSeconds);
  }
  // No window of this archive is given up: its faults pass.
  const std::string written = log.take();
  EXPECT_EQ(givenUp + testsupport::occurrences(written, "Moving past window") +
                testsupport::occurrences(written, "Skipping window"),
            0u);
}

// start_time 20 s, 2 and 10 minutes before now; windows of 30, 60 and 300 s;
// future windows empty or 404; the archive's faults, also on an archive that
// counts its own seconds.
const LiveCase kLiveCases[] = {
    {"Lead20sStep30", 20, 30, FutureWindow::empty},
    {"Lead20sStep30Future404", 20, 30, FutureWindow::notFound},
    {"Lead20sStep300", 20, 300, FutureWindow::empty},
    {"Lead20sStep300Future404", 20, 300, FutureWindow::notFound},
    {"Lead2minStep30", 120, 30, FutureWindow::empty},
    {"Lead2minStep300Future404", 120, 300, FutureWindow::notFound},
    {"Lead10minStep30Future404", 600, 30, FutureWindow::notFound},
    {"Lead10minStep300", 600, 300, FutureWindow::empty},
    // keep_time below step_time: the window still being read is trimmed.
    {"Lead20sStep60Keep10", 20, 60, FutureWindow::empty, ArchiveFault::none, false, 10},
    {"Lead2minStep60Keep10Future404", 120, 60, FutureWindow::notFound, ArchiveFault::none, false, 10},
    {"Lead20sLateSegments", 20, 30, FutureWindow::empty, ArchiveFault::late},
    {"Lead20sErrors", 20, 30, FutureWindow::empty, ArchiveFault::errors},
    {"Lead20sOutage", 20, 30, FutureWindow::notFound, ArchiveFault::outage},
    {"Lead20sCutWindows", 20, 30, FutureWindow::empty, ArchiveFault::cutWindows},
    {"Lead20sCutWindowsFuture404", 20, 30, FutureWindow::notFound, ArchiveFault::cutWindows},
    {"Lead10minErrors", 600, 30, FutureWindow::notFound, ArchiveFault::errors},
    {"Lead10minOutage", 600, 30, FutureWindow::empty, ArchiveFault::outage},
    {"Lead10minCutWindows", 600, 30, FutureWindow::empty, ArchiveFault::cutWindows},
    {"OtherAxisLateSegments", 20, 30, FutureWindow::empty, ArchiveFault::late, true},
    {"OtherAxisErrorsFuture404", 20, 30, FutureWindow::notFound, ArchiveFault::errors, true},
    {"OtherAxisOutage", 20, 30, FutureWindow::notFound, ArchiveFault::outage, true},
};

INSTANTIATE_TEST_SUITE_P(Archives, LiveEdge, ::testing::ValuesIn(kLiveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Seven seconds behind live a player that reloads every second still makes
// the proxy read the growing window at most once per target duration.
TEST_F(LiveEdge, GrowingWindowIsReadAtMostOncePerTargetDuration) {
  const std::time_t begin = now;
  setClock(begin);
  serveGrowingArchive(FutureWindow::empty);
  const std::string query = "start_time=" + std::to_string(begin - 7) + "&step_time=300";
  std::map<long long, int> readsAt;  // wall second -> window downloads started then
  for (int elapsed = 0; elapsed < 60; ++elapsed) {
    setClock(begin + elapsed);
    passThrough();
    const std::size_t before = windowsAsked().size();
    ASSERT_EQ(ask(query).reply.statusLine, "HTTP/1.1 200 Status") << elapsed;
    readsAt[elapsed] = static_cast<int>(windowsAsked().size() - before);
  }
  int reads = 0;
  for (const auto& [second, count] : readsAt) {
    reads += count;
    if (count != 0) {
      EXPECT_EQ(readsAt[second + 1], 0) << "read again at " << second + 1;
    }
  }
  EXPECT_LE(reads, 30);
  EXPECT_GE(reads, 25);  // and read as often as that allows
}

// In a recording wholly in the past, the window after a complete one never
// appears: its 404 is the window not there yet for three target durations,
// then a failed attempt, asked for again at growing pauses, and skipped once
// its failures span 30 s; a window that stops growing is given up. Either
// way the session moves on, the log names the window, the player gets the
// held playlist throughout, and the first segment after is marked.
TEST_F(MissingWindows, WindowsThatNeverComeAreGivenUp) {
  std::string complete = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
  for (int i = 0; i < 15; ++i) complete += "#EXTINF:2,\nc" + std::to_string(i) + ".ts\n";
  upstream.on("/archive/1000-30.m3u8", testsupport::UpstreamReply::text(200, complete));
  upstream.on("/archive/1030-30.m3u8", testsupport::UpstreamReply::text(404, ""));
  upstream.on("/archive/1060-30.m3u8",
              testsupport::UpstreamReply::text(
                  200, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ns0.ts\n#EXTINF:2,\ns1.ts\n"));
  upstream.on("/archive/1090-30.m3u8",
              testsupport::UpstreamReply::text(200, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n"));
  const std::string query = "start_time=1000&step_time=30&minimum_time=40";

  struct Step {
    int at;              // seconds after the first request
    const char* window;  // asked for; null: none
    const char* logLine;  // the last, when it is not the reply's
  };
  const Step steps[] = {
      {0, "1000-30", nullptr},
      {2, "1030-30", "Window %s is not in the archive yet"},
      {4, "1030-30", "Window %s is not in the archive yet"},
      {6, "1030-30", "Upstream request finished with HTTP code 404 (Not Found)"},
      {8, "1030-30", "Upstream request finished with HTTP code 404 (Not Found)"},
      {10, nullptr, "Using cached playlist items, the window is asked for again in 2 s"},
      {12, "1030-30", "Upstream request finished with HTTP code 404 (Not Found)"},
      {20, "1030-30", "Upstream request finished with HTTP code 404 (Not Found)"},
      {36, "1030-30", "Skipping window %s after 5 failed attempts"},
      {38, "1060-30", nullptr},  // grows no more
      {40, "1060-30", nullptr},
      {42, "1060-30", nullptr},
      {44, "1060-30", nullptr},
      {46, "1060-30", "Moving past window %s: no segment added over 3 downloads"},
      {48, "1090-30", nullptr},
  };
  const std::int64_t begin = now;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at);
    now = begin + step.at;
    const Answer answer = ask(query);
    const auto logged = [&answer](const std::string& line) {
      return std::find(answer.log.begin(), answer.log.end(), line) != answer.log.end();
    };
    const std::string url =
        step.window ? upstream.url("/archive/" + std::string(step.window) + ".m3u8") : "";
    EXPECT_EQ(answer.log.at(3).rfind("Requesting new playlist from ", 0) == 0, step.window != nullptr);
    if (step.window) {
      EXPECT_TRUE(logged("Requesting new playlist from " + url));
    }
    EXPECT_EQ(answer.reply.statusLine, "HTTP/1.1 200 Status");
    if (step.at == 38) {
      EXPECT_NE(answer.reply.body.find("c14.ts\r\n#EXT-X-DISCONTINUITY\r\n#EXTINF:2,\r\ns0.ts"),
                std::string::npos)
          << answer.reply.body;
    }
    if (!step.logLine) continue;
    std::string line = step.logLine;
    if (line.find("%s") != std::string::npos) {
      line.replace(line.find("%s"), 2, url);
    }
    EXPECT_TRUE(logged(line)) << line;
  }
}

}  // namespace
