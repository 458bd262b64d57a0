/*
 * Checks opening, appending to and rotating the log file on real files in a temporary directory.
 * The fixture points std::clog at the LogFile's stream, so the tests log as the program does, call
 * rotateIfNeeded themselves and then read the current file and its numbered predecessors. Rotation
 * is never expected from logging alone.
 */
#include "app/LogFile.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "TempDir.h"
#include "app/LogRedirect.h"

namespace {

using testsupport::TempDir;

// A log file with the log stream pointed at it, as the program sets it up.
class LogFileTest : public ::testing::Test {
 protected:
  // A limit or count of 0 turns rotation off. Some tests call this repeatedly on one LogFile, and
  // each open appends to what the file already holds.
  void start(std::uint32_t limitKiB, std::uint32_t count) {
    logFile.open(dir.path("proxy.log"), limitKiB, count);
    redirect.to(logFile.stream.rdbuf());
  }
  // One log line; the whole line is length bytes, line feed included.
  static void logLine(char fill, std::size_t length) {
    // The line feed is one of the length bytes, so length must be at least 1; a length of 1 gives
    // an empty line.
    std::clog << std::string(length - 1, fill) << std::endl;
  }
  std::string read(const std::string& suffix = "") { return dir.read("proxy.log" + suffix); }

  // Declared first, so the directory outlives the log file opened in it.
  TempDir dir;
  LogFile logFile;
  LogRedirect redirect;  // declared last: restored before the file closes
};

TEST_F(LogFileTest, OpenAppendsToWhatIsThere) {
  dir.write("proxy.log", "earlier\n");
  start(0, 0);
  std::clog << "later" << std::endl;
  EXPECT_EQ(read(), "earlier\nlater\n");
}

TEST_F(LogFileTest, RotatesFromOneKiBTimesTheLimit) {
  start(1, 2);
  // One byte short of 1024, so the first check leaves the file alone.
  logLine('a', 1023);
  logFile.rotateIfNeeded();
  EXPECT_FALSE(dir.exists("proxy.log.0"));

  // A lone line feed brings the file to exactly 1024 bytes, which is already enough to rotate.
  logLine('b', 1);
  logFile.rotateIfNeeded();
  // The closing notice goes into the old file before it is moved, so the new one starts empty.
  EXPECT_EQ(read(".0"), std::string(1022, 'a') + "\n\nRotating log file\n");
  EXPECT_EQ(read(), "");
  std::clog << "fresh" << std::endl;
  EXPECT_EQ(read(), "fresh\n");
}

TEST_F(LogFileTest, KeepsFileCountGenerations) {
  start(1, 3);
  // Four rotations with a count of 3: the current file counts as one, leaving .0 and .1 for the
  // newest two, d and c, while a and b are dropped.
  for (char generation = 'a'; generation <= 'd'; ++generation) {
    logLine(generation, 1024);
    logFile.rotateIfNeeded();
  }
  std::string rotated = "\nRotating log file\n";
  EXPECT_EQ(read(".0"), std::string(1023, 'd') + rotated);
  EXPECT_EQ(read(".1"), std::string(1023, 'c') + rotated);
  EXPECT_FALSE(dir.exists("proxy.log.2"));
  EXPECT_EQ(read(), "");
}

TEST_F(LogFileTest, CountOfOneNeverMovesTheFile) {
  start(1, 1);
  logLine('a', 1024);
  // With no older generation allowed, each check over the limit still writes its notice but the
  // same file goes on growing.
  logFile.rotateIfNeeded();
  logFile.rotateIfNeeded();
  EXPECT_EQ(read(), std::string(1023, 'a') + "\nRotating log file\nRotating log file\n");
  EXPECT_FALSE(dir.exists("proxy.log.0"));
}

TEST_F(LogFileTest, NoRotationWithoutLimitCountOrFile) {
  for (auto [limit, count] : {std::pair{0u, 3u}, std::pair{1u, 0u}}) {
    start(limit, count);
    logLine('x', 2048);
    logFile.rotateIfNeeded();
    EXPECT_FALSE(dir.exists("proxy.log.0")) << limit << " " << count;
  }
  start(1, 3);
  logLine('y', 2048);
  // The stream still has the removed file open, so the size has to be looked up by path for the
  // loss to be noticed.
  std::remove(dir.path("proxy.log").c_str());
  logFile.rotateIfNeeded();  // no file to look at: no line, no new file
  EXPECT_FALSE(dir.exists("proxy.log.0"));
  EXPECT_FALSE(dir.exists("proxy.log"));

  LogFile unused;
  unused.rotateIfNeeded();  // never opened: returns at once
}

TEST_F(LogFileTest, UnopenableFileLosesLinesQuietly) {
  logFile.open(dir.path("missing/proxy.log"), 1, 2);
  EXPECT_FALSE(logFile.stream.is_open());
  EXPECT_TRUE(logFile.stream.fail());
  // The limit and count would permit rotation here, yet the call must neither fail nor create the
  // directory.
  logFile.rotateIfNeeded();
  EXPECT_FALSE(dir.exists("missing"));
}

}  // namespace
