// Runs the built hlsgate binary for integration tests and reads its log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Patience.h"

namespace testsupport {

using namespace std::chrono_literals;

// A loopback TCP port that was free a moment ago.
int freePort();

// A listening TCP socket on a free loopback port with the given backlog;
// returns its descriptor and sets port.
int listenOnLoopback(int backlog, int& port);

// True when the tests and every hlsgate they start run under an emulator
// (qemu-user, in a cross build): figures of the process itself, such as its
// memory, then measure the emulator too.
bool underEmulation();

// The target's build of a library preloaded into hlsgate: path is taken
// under the target's multiarch folder, e.g. "faketime/libfaketimeMT.so.1".
std::string targetLibrary(const std::string& path);

// Debian's libfaketime for the architecture of hlsgate, or "" when it is not
// installed (other architectures' builds may be installed beside it).
std::string fakeTimeLibrary();

class ServerProcess {
 public:
  // Starts the binary with args (program name excluded). Standard error goes
  // to a file that log() reads; standard output to another (output()).
  // prefix, when not empty, is put in front of the command (e.g. valgrind),
  // or is "env NAME=VALUE..." to set the environment of hlsgate alone.
  explicit ServerProcess(const std::vector<std::string>& args,
                         const std::vector<std::string>& prefix = {});
  // Kills the process if it still runs.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::string log() const;
  std::string output() const;
  // Waits until the log contains text; false on time-out.
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = kPatience) const;
  void signal(int sig) const;
  // Sends SIGTERM and expects exit status 0 with no sanitizer report in the
  // log (leaks are reported at exit in a sanitized build).
  void stopCleanly(std::chrono::milliseconds timeout = kPatience);
  // The exit status, or nothing when the process still runs after timeout.
  std::optional<int> waitExit(std::chrono::milliseconds timeout = kPatience);
  pid_t pid() const { return child; }

 private:
  pid_t child = -1;
  bool exited = false;
  std::string dir;
};

// Starts hlsgate on a free loopback port and waits for it to listen.
struct RunningProxy {
  RunningProxy(const std::vector<std::string>& extraArgs = {},
               const std::vector<std::string>& prefix = {});
  int port;
  ServerProcess process;
};

}  // namespace testsupport
