// Start, stop by signal, fatal errors, the PID file and daemon mode of the real binary.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "ClientSocket.h"
#include "HttpClient.h"
#include "Patience.h"
#include "ServerProcess.h"
#include "TempDir.h"

namespace {

using namespace testsupport;

// Occupies a loopback port, as another program would.
struct PortHolder {
  PortHolder() : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    // The zeroed address leaves the port at 0, which makes the kernel choose a free one at bind;
    // getsockname then reads back which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 4);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    port = ntohs(addr.sin_port);
  }
  // Closing the socket frees the port, so the holder has to outlive the server that is meant to
  // find it busy.
  ~PortHolder() { ::close(fd); }
  int fd;
  int port = 0;
};

// Waits until path no longer exists; false on time-out.
bool waitGone(const TempDir& dir, const std::string& name) {
  return eventually([&] { return !dir.exists(name); });
}

TEST(StartupLifecycle, FirstLineNamesTheListenAddress) {
  RunningProxy proxy;
  std::string address = "127.0.0.1:" + std::to_string(proxy.port);
  // A line break in the log means that the first line is complete, so the cut below cannot catch
  // half of it.
  ASSERT_TRUE(proxy.process.waitForLog("\n"));
  std::string log = proxy.process.log();
  EXPECT_EQ(log.substr(0, log.find('\n') + 1), "Starting server on " + address + "\n");
}

TEST(StartupLifecycle, EachTerminationSignalStopsInOrder) {
  for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
    RunningProxy proxy;
    // The start-up probe's connection comes and goes first.
    ASSERT_TRUE(proxy.process.waitForLog("Connection to client closed\n"));
    // This client connects but sends no request, so its connection is still open when the signal
    // arrives and it is the shutdown that closes it.
    ClientSocket client(proxy.port);
    ASSERT_TRUE(client.connected);
    proxy.process.signal(sig);
    EXPECT_EQ(proxy.process.waitExit(), 0) << sig;

    std::string log = proxy.process.log();
    std::string stop = "Got signal " + std::to_string(sig) + ", exiting...\nTerminating\n";
    // This must end the test on failure, because the next check uses the found position as an
    // offset into the log.
    ASSERT_NE(log.find(stop), std::string::npos) << log;
    // The idle client and the listening connection are closed after it.
    EXPECT_EQ(log.substr(log.find(stop) + stop.size()),
              "Connection to client closed\nConnection to client closed\n");
  }
}

TEST(StartupLifecycle, BusyPortIsFatal) {
  PortHolder holder;
  TempDir dir;
  std::string address = "127.0.0.1:" + std::to_string(holder.port);
  ServerProcess server({"--listen", address, "--pid-file", dir.path("run.pid")});
  EXPECT_EQ(server.waitExit(), 255);
  // The start line is written before the bind is tried, so it appears even though the server never
  // listens.
  EXPECT_EQ(server.log(), "Starting server on " + address + "\nFatal error: Cannot bind to " +
                              address + "\n");
  EXPECT_FALSE(dir.exists("run.pid"));
}

TEST(StartupLifecycle, PidFileLocksOutASecondInstance) {
  TempDir dir;
  RunningProxy first({"--pid-file", dir.path("run.pid")});
  // The PID file is locked before the start line is logged, so once that line is there the file
  // can be read.
  ASSERT_TRUE(first.process.waitForLog("Starting server on"));
  std::string firstId = std::to_string(first.process.pid()) + "\n";
  EXPECT_EQ(dir.read("run.pid"), firstId);

  // The second instance gets a port of its own, which leaves the PID file as the one thing the two
  // compete for. It fails before its start line and must leave the first one's number in the file.
  int port = freePort();
  ServerProcess second({"--listen", "127.0.0.1:" + std::to_string(port), "--pid-file",
                        dir.path("run.pid")});
  EXPECT_EQ(second.waitExit(), 255);
  EXPECT_EQ(second.log(), "Fatal error: Cannot lock pidfile, is another instance running?\n");
  EXPECT_FALSE(canConnect(port));
  EXPECT_EQ(dir.read("run.pid"), firstId);

  first.process.signal(SIGTERM);
  EXPECT_EQ(first.process.waitExit(), 0);
  EXPECT_FALSE(dir.exists("run.pid"));
}

TEST(StartupLifecycle, PidFileInMissingDirectoryIsFatal) {
  TempDir dir;
  ServerProcess server({"--listen", "127.0.0.1:" + std::to_string(freePort()), "--pid-file",
                        dir.path("missing/run.pid")});
  EXPECT_EQ(server.waitExit(), 255);
  EXPECT_EQ(server.log(), "Fatal error: Cannot create PID file: No such file or directory\n");
}

TEST(StartupLifecycle, DaemonModeReturnsAtOnceAndRunsInTheBackground) {
  TempDir dir;
  int port = freePort();
  ServerProcess starter({"--daemonize", "--listen", "127.0.0.1:" + std::to_string(port),
                         "--log-file", dir.path("proxy.log"), "--pid-file", dir.path("run.pid")});
  EXPECT_EQ(starter.waitExit(), 0);

  // The background process writes the PID file; stop it whatever happens below.
  pid_t daemonId = 0;
  // The number counts only once its line break is there. A read in the middle of the write could
  // otherwise take "12" from "1234" and signal a stranger.
  eventually([&] {
    std::string content = dir.read("run.pid");
    if (!content.empty() && content.back() == '\n') daemonId = std::stoi(content);
    return daemonId != 0;
  });
  ASSERT_GT(daemonId, 0);
  // The guard kills the daemon even when a later assertion leaves the test early. It comes after
  // the check for a positive id because kill with id 0 would signal the test's own process group.
  struct Stop {
    pid_t id;
    ~Stop() { ::kill(id, SIGKILL); }
  } stopGuard{daemonId};

  EXPECT_NE(daemonId, starter.pid());
  EXPECT_TRUE(eventually([&] { return canConnect(port); }));
  EXPECT_EQ(starter.log(), "");  // the log goes to the file

  ASSERT_EQ(::kill(daemonId, SIGTERM), 0);
  // The daemon is not a direct child of the test, so it cannot be waited for. The removal of its
  // PID file marks the end instead, and the log read next must already hold the stop lines.
  EXPECT_TRUE(waitGone(dir, "run.pid"));
  std::string log = dir.read("proxy.log");
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // log begins with the start line.
  EXPECT_EQ(log.rfind("Starting server on 127.0.0.1:" + std::to_string(port) + "\n", 0), 0u);
  EXPECT_NE(log.find("Got signal 15, exiting...\nTerminating\n"), std::string::npos) << log;
}

}  // namespace
