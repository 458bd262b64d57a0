// The status page in Debian's headless Chromium, as a person on a phone
// opens it: a phone-sized window, the text it shows checked, and a
// screenshot kept in the test's output folder (test-output/StatusPage/ in
// the build tree).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FakeUpstream.h"
#include "HttpClient.h"
#include "ServerProcess.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

constexpr int kPhoneWidth = 412;
constexpr int kPhoneHeight = 915;

const char* const kWindow =
    "#EXTM3U\n#EXT-X-TARGETDURATION:10\n"
    "#EXTINF:10,\nhttp://cdn.test/s0.ts\n#EXTINF:10,\nhttp://cdn.test/s1.ts\n"
    "#EXTINF:10,\nhttp://cdn.test/s2.ts\n";

// Chromium headless on url with extra arguments (--dump-dom,
// --screenshot=...); its standard output.
std::string runChromium(const std::string& url, const std::vector<std::string>& extra) {
  testsupport::TempDir profile;
  std::vector<std::string> argv{"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                "--no-first-run", "--disable-background-networking",
                                "--disable-extensions", "--hide-scrollbars",
                                "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
                                "--window-size=" + std::to_string(kPhoneWidth) + "," +
                                    std::to_string(kPhoneHeight),
                                "--user-data-dir=" + profile.root};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  ChildProcess chromium(argv);
  const std::optional<int> status = chromium.waitExit(120s);
  EXPECT_EQ(status, 0) << chromium.errors();
  return chromium.output();
}

// What the page shows as text: the markup of the DOM without its tags and
// the style sheet, blanks folded.
std::string shownText(const std::string& dom) {
  std::string text = std::regex_replace(dom, std::regex("<style>[^<]*</style>"), " ");
  text = std::regex_replace(text, std::regex("<[^>]*>"), " ");
  text = std::regex_replace(text, std::regex("&amp;"), "&");
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

// Width and height from a PNG's header.
std::pair<std::uint32_t, std::uint32_t> pngSize(const std::string& png) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  const auto word = [&png](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  return {word(16), word(20)};
}

TEST(StatusPage, AChromiumOnAPhoneShowsTheSessionWithoutItsToken) {
  testsupport::FakeUpstream upstream;
  upstream.on("/tv/100-300.m3u8", testsupport::UpstreamReply::text(200, kWindow));
  testsupport::RunningProxy proxy;
  const std::string playlist = testsupport::get(
      proxy.port, "/" + upstream.url("/tv/timeshift.m3u8") + "?start_time=100&token=secret");
  ASSERT_EQ(testsupport::parseReply(playlist).body.find("#EXTM3U"), 0u) << playlist;

  const std::string page = "http://127.0.0.1:" + std::to_string(proxy.port) + "/status";
  const std::string text = shownText(runChromium(page, {"--dump-dom"}));
  for (const std::string& shown :
       {std::string("hlsgate status"), std::string("Listening on 127.0.0.1:") +
                                           std::to_string(proxy.port),
        std::string("Timeshift 1 "), std::string("Sessions 1 "), std::string("Session 1 "),
        "Channel " + upstream.url("/tv/timeshift.m3u8") + "?start_time=***&token=***",
        std::string("Player 127.0.0.1"), std::string("start_time 100"),
        std::string("Held segments 3 "), std::string("Held seconds 30 ")}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  }
  EXPECT_EQ(text.find("secret"), std::string::npos);

  const std::filesystem::path folder =
      std::filesystem::path(HLSGATE_TEST_OUTPUT_DIR) / "StatusPage";
  std::filesystem::create_directories(folder);
  const std::filesystem::path screenshot = folder / "status.png";
  std::filesystem::remove(screenshot);
  runChromium(page, {"--screenshot=" + screenshot.string()});
  std::ifstream file(screenshot, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(pngSize(png), std::make_pair(std::uint32_t{kPhoneWidth}, std::uint32_t{kPhoneHeight}))
      << screenshot;
  // Chromium loaded the page three times, the proxy logged no script or
  // other request it made.
  proxy.process.stopCleanly();
  EXPECT_EQ(proxy.process.log().find("URI not found"), std::string::npos) << proxy.process.log();
}

}  // namespace
