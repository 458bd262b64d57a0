// The command line of the real binary: usage, refusals and their exit statuses.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "HttpClient.h"
#include "ServerProcess.h"
#include "TempDir.h"
#include "app/Settings.h"

namespace {

using namespace testsupport;

// The text itself is pinned by the unit tests of the command line.
std::string usage() {
  std::ostringstream text;
  // The expected text comes from calling printUsage in this process with the binary's own path as
  // the program name, so these tests hold no second copy of the wording.
  printUsage(text, HLSGATE_BINARY);
  return text.str();
}

TEST(StartupCommandLine, HelpPrintsUsageAndExitsWithOne) {
  // A zero log file size is refused when it stands alone, as the next test shows. Placed after
  // --help it changes nothing: the usage still comes out, with status 1 and no complaint in the
  // log.
  TempDir dir;
  int port = freePort();
  ServerProcess server({"--listen", "127.0.0.1:" + std::to_string(port), "--help", "--daemonize",
                        "--log-file-size", "0", "--pid-file", dir.path("run.pid")});
  EXPECT_EQ(server.waitExit(), 1);
  EXPECT_EQ(server.output(), usage());
  EXPECT_EQ(server.log(), "");
  EXPECT_FALSE(canConnect(port));
  EXPECT_FALSE(dir.exists("run.pid"));
}

TEST(StartupCommandLine, RefusedCommandLinesExitWithZero) {
  struct Case {
    std::vector<std::string> args;
    std::string diagnostic;  // getopt's own line, before ours
    std::string message;
  } cases[] = {
      {{"--log-file-size", "0"}, "", "Invalid argument for option log-file-size"},
      {{"--log-file-size=abc"}, "", "Invalid argument for option log-file-size"},
      {{"--log-file-count", "0"}, "", "Invalid argument for option log-file-count"},
      {{"--log-file-count", "-1"}, "", "Invalid argument for option log-file-count"},
      {{"--log-file-size", "4294967296"}, "", "Invalid argument for option log-file-size"},
      {{"--verbose"}, "unrecognized option '--verbose'\n", "Unknown option"},
      {{"-h"}, "invalid option -- 'h'\n", "Unknown option"},
      {{"--pid-file"}, "option '--pid-file' requires an argument\n", "Unknown option"},
  };
  // Each case runs a new process on a new port. 4294967296 is 2^32, one more than a 32-bit
  // unsigned number can hold, so a conversion that wrapped would read it as 0.
  for (const auto& c : cases) {
    TempDir dir;
    int port = freePort();
    std::vector<std::string> args{"--listen", "127.0.0.1:" + std::to_string(port), "--log-file",
                                  dir.path("proxy.log"), "--pid-file", dir.path("run.pid")};
    // The case's words must come last. A bare --pid-file lacks its argument only because nothing
    // follows it, and the valid options before it name the files that must not appear.
    args.insert(args.end(), c.args.begin(), c.args.end());
    ServerProcess server(args);
    EXPECT_EQ(server.waitExit(), 0) << c.message;
    std::string expected = "Bad usage: " + c.message + "\n" + usage();
    // getopt starts its line with the program name, so --verbose gives the binary's path, ":
    // unrecognized option '--verbose'", then "Bad usage: Unknown option" and the usage.
    if (!c.diagnostic.empty()) expected = std::string(HLSGATE_BINARY) + ": " + c.diagnostic + expected;
    EXPECT_EQ(server.log(), expected);
    EXPECT_EQ(server.output(), "");
    EXPECT_FALSE(canConnect(port));
    EXPECT_FALSE(dir.exists("proxy.log"));
    EXPECT_FALSE(dir.exists("run.pid"));
  }
}

TEST(StartupCommandLine, WordsThatAreNotOptionsAreIgnored) {
  RunningProxy proxy({"stray", "words"});
  EXPECT_TRUE(proxy.process.waitForLog("Starting server on 127.0.0.1:" +
                                       std::to_string(proxy.port) + "\n"));
  EXPECT_TRUE(canConnect(proxy.port));
}

TEST(StartupCommandLine, ListenAddressMayCarryATcpPrefix) {
  const int port = freePort();
  const std::string address = "tcp://127.0.0.1:" + std::to_string(port);
  ServerProcess server({"--listen", address});
  ASSERT_TRUE(server.waitForLog("Starting server on " + address + "\n"));
  bool listening = false;
  // The start line is logged before the port is bound, so it does not prove that connections are
  // accepted. The loop tries to connect until that works or the process exits; 5000 rounds of 10
  // ms bound it to about 50 seconds of waiting.
  for (int i = 0; i < 5000 && !listening && !server.waitExit(10ms); ++i) listening = canConnect(port);
  EXPECT_TRUE(listening);
  server.stopCleanly();
  EXPECT_EQ(server.log().find("Fatal error"), std::string::npos) << server.log();
}

}  // namespace
