// Hostile windows and requests through the built binary: none may hold the
// loop that serves every other player, grow the proxy's memory with the size
// of its key and map lines, or write its text raw and whole into the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "FaultSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::UpstreamReply;

std::size_t longestLine(const std::string& text) {
  std::size_t longest = 0;
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    longest = std::max(longest, end - at);
  }
  return longest;
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string result;
  result.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) result += text;
  return result;
}

class InputCost : public fault::FaultFixture {
 protected:
  // The timeshift playlist of a new channel whose window is body, as a
  // player asks for it.
  testsupport::Reply askTimeshift(const std::string& body) {
    const std::string channel = "/channel" + std::to_string(++channels);
    upstream.on(channel + "/100-60.m3u8",
                UpstreamReply::text(200, body, "application/vnd.apple.mpegurl"));
    return testsupport::parseReply(
        testsupport::get(proxy.port, target(channel + "/timeshift.m3u8") +
                                         "?start_time=100&step_time=60&minimum_time=10"));
  }

  // Serves body as the window of a timeshift request while another client
  // asks again and again for a page the proxy answers itself; returns the
  // longest such client waited for its answer.
  std::chrono::milliseconds longestWaitOfAnotherClient(const std::string& body) {
    std::atomic<bool> answered{false};
    std::thread player([&] {
      askTimeshift(body);
      answered = true;
    });
    std::chrono::steady_clock::duration longest{};
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
      const auto start = std::chrono::steady_clock::now();
      const std::string reply = testsupport::get(proxy.port, "/not-proxied", "", 300s);
      longest = std::max(longest, std::chrono::steady_clock::now() - start);
      EXPECT_EQ(testsupport::parseReply(reply).statusLine.substr(0, 12), "HTTP/1.1 404");
      std::this_thread::sleep_for(5ms);
    }
    player.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
  }

  // How far the proxy's peak resident memory rose above what it held before
  // the window, once the window is processed.
  std::size_t peakGrowthKiB(const std::string& body) {
    fault::resetPeakResident(pid());
    const std::size_t before = fault::residentKiB(pid());
    EXPECT_EQ(askTimeshift(body).statusLine, "HTTP/1.1 200 Status");
    const std::size_t peak = fault::peakResidentKiB(pid());
    return peak - std::min(before, peak);
  }

  int channels = 0;
};

// The old reference resolution moved the rest of the path once per segment:
// this 2 MB line stopped the proxy for 24 s on this machine, and a 16 MiB one
// for about 25 minutes. Key lookup searched the keys in force for every key
// line: 60,000 key formats stopped it for 8 s.
TEST_F(InputCost, NoWindowLineHoldsTheLoop) {
  struct Case {
    const char* name;
    std::string window;
  } cases[] = {
      {"2 MB root-relative segment URI",
       "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n/" + repeated("a/", 1000000) + "\n"},
      {"60,000 key lines of distinct formats",
       "#EXTM3U\n#EXT-X-TARGETDURATION:10\n" +
           [] {
             std::string keys;
             for (int i = 0; i < 60000; ++i) {
               keys += "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"f" + std::to_string(i) +
                       "\"\n";
             }
             return keys;
           }() +
           "#EXTINF:10,\ns.ts\n"},
  };
  // The old code held the loop for 24 s and 8 s on this machine; sanitized
  // or emulated code runs several times slower.
  bool slowed = testsupport::underEmulation();
#if defined(__SANITIZE_ADDRESS__)
  slowed = true;
#endif
  const long boundMs = slowed ? 10000 : 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(longestWaitOfAnotherClient(c.window).count(), boundMs)
        << "milliseconds another client waited";
    expectStillAnswers();
  }
  EXPECT_EQ(count("Error processing playlist: Too many key formats: more than 16 in force\n"),
            1u);
}

// A segment's memory does not grow with the key and map lines in force: the
// old model copied them into every segment, and again while merging (a
// 141 KiB window took the proxy from 12 MB to 526 MB).
TEST_F(InputCost, KeyAndMapLinesAreHeldOnceForAllSegments) {
  const std::string longUri(64 * 1024, 'm');
  std::string mapWindow = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MAP:URI=\"" + longUri + "\"\n";
  for (int i = 0; i < 4000; ++i) mapWindow += "#EXTINF:10,\nm" + std::to_string(i) + ".mp4\n";
  std::string keyWindow = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
  for (int i = 0; i < 16; ++i) {
    keyWindow += "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"" + std::string(2048, 'k') +
                 "\",KEYFORMAT=\"f" + std::to_string(i) + "\"\n";
  }
  for (int i = 0; i < 5000; ++i) keyWindow += "#EXTINF:10,\nk" + std::to_string(i) + ".ts\n";

  // Peak RSS growth in KiB; the old model needed about 500 MB for each.
  fault::expectResidentAtMost(peakGrowthKiB(mapWindow), 48 * 1024);
  fault::expectResidentAtMost(peakGrowthKiB(keyWindow), 48 * 1024);
}

// The cap on held segments is applied while the window is read: a window of
// just under 16 MiB with 991,003 segments peaked at 587 MB when the cap came
// after parsing and merging it.
TEST_F(InputCost, MemoryFollowsTheSegmentCapNotTheWindow) {
  std::string window = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  window.reserve(16 * 1024 * 1024);
  const std::string digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int i = 0; i < 991003; ++i) {
    window += "#EXTINF:.5\n";
    for (int rest = i; rest != 0 || window.back() == '\n'; rest /= 62) window += digits[rest % 62];
    window += "\n";
  }
  ASSERT_LT(window.size(), 16u * 1024 * 1024);
  const std::size_t growth = peakGrowthKiB(window);
  EXPECT_EQ(count("Playlist segment count = 991003, truncating to 100000\n"), 1u);
  // Peak RSS growth in KiB: the window, its download buffer and the 100,000
  // held segments.
  fault::expectResidentAtMost(growth, 160 * 1024);
}

// Outside text is cut to 200 bytes and its control bytes are escaped, so no
// log line grows with what an upstream or a client sends, and none can draw
// a line of its own in a terminal.
TEST_F(InputCost, OutsideTextInTheLogIsCutAndEscaped) {
  const std::string forged = "\rFatal error: forged";
  EXPECT_EQ(askTimeshift(forged + std::string(15 * 1024 * 1024, '\x01')).statusLine,
            "HTTP/1.1 502 Bad Gateway");
  testsupport::get(proxy.port, "/" + std::string(12 * 1024, 'u'));
  expectStillAnswers();
  const std::string log = proxy.process.log();
  EXPECT_NE(log.find("Error processing playlist: Unsupported playlist format: first line is "
                     "\\x0DFatal error: forged\\x01\\x01"),
            std::string::npos);
  EXPECT_NE(log.find("\\x01... (#EXTM3U is missing)\n"), std::string::npos);
  EXPECT_NE(log.find("URI not found: /uuu"), std::string::npos);
  EXPECT_EQ(log.find('\r'), std::string::npos) << "a raw CR reached the log";
  EXPECT_LT(longestLine(log), 1024u) << "longest log line in bytes";
}

}  // namespace
