// Log file rotation of the running binary.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "HttpClient.h"
#include "Patience.h"
#include "ServerProcess.h"
#include "TempDir.h"

namespace {

using namespace testsupport;

// Runs the proxy with a small size limit and watches log lines move from proxy.log into the
// numbered files. Rotation happens in the proxy at its own time, so the tests poll a file until
// the expected text shows up and only then compare. A rotated file ends with the kRotated line,
// which marks it as complete.
const std::string kRotated = "Rotating log file\n";

bool endsWith(const std::string& text, const std::string& end) {
  // The size test comes first because the subtraction would wrap for a text shorter than the
  // ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(AppLogRotation, OversizedFileIsRotatedAtStart) {
  TempDir dir;
  std::string old(2048, 'o');
  old.back() = '\n';
  dir.write("proxy.log", old);
  RunningProxy proxy({"--log-file", dir.path("proxy.log"), "--log-file-size", "1",
                      "--log-file-count", "3"});
  ASSERT_TRUE(eventually([&] { return endsWith(dir.read("proxy.log.0"), kRotated); }));
  std::string rotated = dir.read("proxy.log.0");
  // The old content stays and the start-up line is appended to it, so the rotation came after that
  // write.
  EXPECT_EQ(rotated.rfind(old + "Starting server on 127.0.0.1:", 0), 0u);

  proxy.process.signal(SIGTERM);
  EXPECT_EQ(proxy.process.waitExit(), 0);
  EXPECT_NE(dir.read("proxy.log").find("Got signal 15, exiting...\nTerminating\n"),
            std::string::npos);
  EXPECT_EQ(proxy.process.log(), "");  // everything went into the file
}

// Rotation also happens while the server idles: each generation of lines is
// moved to proxy.log.0, the older ones shift up, and no more than three files exist.
TEST(AppLogRotation, GenerationsMoveIntoNumberedFiles) {
  TempDir dir;
  RunningProxy proxy({"--log-file", dir.path("proxy.log"), "--log-file-size", "1",
                      "--log-file-count", "3"});
  for (int generation = 0; generation < 4; ++generation) {
    std::string marker = "/generation-" + std::to_string(generation) + "-";
    for (int i = 0; i < 3; ++i) get(proxy.port, marker + std::string(300, 'x'));
    // Waiting here keeps the next generation out of this file.
    ASSERT_TRUE(eventually([&] { return dir.read("proxy.log.0").find(marker) != std::string::npos; }))
        << generation;
    EXPECT_EQ(dir.read("proxy.log").find(marker), std::string::npos);
  }
  // After four rounds .0 holds generation 3 and .1 holds 2; generations 0 and 1 were dropped, as
  // proxy.log itself is the third file.
  std::string newest = dir.read("proxy.log.0"), older = dir.read("proxy.log.1");
  EXPECT_TRUE(endsWith(newest, kRotated));
  EXPECT_TRUE(endsWith(older, kRotated));
  EXPECT_NE(newest.find("/generation-3-"), std::string::npos);
  EXPECT_NE(older.find("/generation-2-"), std::string::npos);
  EXPECT_EQ(older.find("/generation-1-"), std::string::npos);
  EXPECT_FALSE(dir.exists("proxy.log.2"));
}

}  // namespace
