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

struct LiveCase {
  const char* name;  // for the test name
  int lead;  // start_time is this many seconds before now
  int step;  // step_time
  FutureWindow future;
  int keep = 0;  // keep_time; 0: the default
};

using MissingWindows = TimeshiftHarness;

class LiveEdge : public TimeshiftHarness, public ::testing::WithParamInterface<LiveCase> {
 protected:
  static constexpr int kSegmentSeconds = 2;

  // Segment n of the archive covers [2n, 2n + 2) in seconds since the
  // epoch; window "<start>-<step>.m3u8" lists those that begin within
  // [start, start + step) and have ended at the archive's clock.
  void serveGrowingArchive(FutureWindow future) {
    upstream.otherwise([this, future](const testsupport::ReceivedRequest& request) {
      long long start = 0, step = 0, number = 0;
      if (std::sscanf(request.path.c_str(), "/archive/%lld-%lld.m3u8", &start, &step) == 2) {
        std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
        bool listed = false;
        const long long first = (start + kSegmentSeconds - 1) / kSegmentSeconds;
        for (long long n = first; n * kSegmentSeconds < start + step; ++n) {
          if ((n + 1) * kSegmentSeconds > archiveClock.load()) break;
          text += "#EXTINF:2.000,\n" + segmentUrl(n) + "\n";
          listed = true;
        }
        if (!listed && future == FutureWindow::notFound) {
          return testsupport::UpstreamReply::text(404, "");
        }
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

  void setClock(std::time_t time) {
    now = time;
    archiveClock = time;
  }

  std::atomic<std::time_t> archiveClock{0};
};

// A live player: reloads the playlist every target duration and fetches
// every segment it has not had yet, through the proxy.
TEST_P(LiveEdge, PlayerGetsEverySegmentInOrderFromAnArchiveGrowingWithTheClock) {
  const LiveCase& c = GetParam();
  const std::time_t begin = now;
  setClock(begin);
  serveGrowingArchive(c.future);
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
    setClock(begin + elapsed);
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
  // No window of this archive stops growing or fails.
  const std::string written = log.take();
  EXPECT_EQ(givenUp + testsupport::occurrences(written, "Moving past window") +
                testsupport::occurrences(written, "Skipping window"),
            0u);
}

// start_time 20 s, 2 and 10 minutes before now; windows of 30, 60 and 300 s;
// future windows empty or 404.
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
    {"Lead20sStep60Keep10", 20, 60, FutureWindow::empty, 10},
    {"Lead2minStep60Keep10Future404", 120, 60, FutureWindow::notFound, 10},
};

INSTANTIATE_TEST_SUITE_P(Archives, LiveEdge, ::testing::ValuesIn(kLiveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The window after a complete one never appears: its 404 is answered with
// the held playlist for three target durations, then counted as a failed
// attempt; a window that stops growing is given up. Either way the session
// moves on, and the log names the window.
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
    const char* window;
    const char* statusLine;
    const char* logLine;  // the last, when it is not the reply's
  };
  const Step steps[] = {
      {"1000-30", "HTTP/1.1 200 Status", nullptr},
      {"1030-30", "HTTP/1.1 200 Status", "Window %s is not in the archive yet"},
      {"1030-30", "HTTP/1.1 200 Status", "Window %s is not in the archive yet"},
      {"1030-30", "HTTP/1.1 404 Not Found", "Upstream request finished with HTTP code 404 (Not Found)"},
      {"1030-30", "HTTP/1.1 404 Not Found", "Upstream request finished with HTTP code 404 (Not Found)"},
      {"1030-30", "HTTP/1.1 404 Not Found", "Skipping window %s after 3 failed attempts"},
      {"1060-30", "HTTP/1.1 200 Status", nullptr},  // grows no more
      {"1060-30", "HTTP/1.1 200 Status", nullptr},
      {"1060-30", "HTTP/1.1 200 Status", nullptr},
      {"1060-30", "HTTP/1.1 200 Status", nullptr},
      {"1060-30", "HTTP/1.1 200 Status",
       "Moving past window %s: no segment added over 3 downloads"},
      {"1090-30", "HTTP/1.1 200 Status", nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.window);
    const Answer answer = ask(query);
    now += 2;
    const std::string url = upstream.url("/archive/" + std::string(step.window) + ".m3u8");
    const auto logged = [&answer](const std::string& line) {
      return std::find(answer.log.begin(), answer.log.end(), line) != answer.log.end();
    };
    EXPECT_TRUE(logged("Requesting new playlist from " + url));
    EXPECT_EQ(answer.reply.statusLine, step.statusLine);
    if (!step.logLine) continue;
    std::string line = step.logLine;
    if (line.find("%s") != std::string::npos) line.replace(line.find("%s"), 2, url);
    EXPECT_TRUE(logged(line)) << line;
  }
}

}  // namespace
