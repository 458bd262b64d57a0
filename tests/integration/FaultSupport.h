// Shared pieces of the fault tests: the proxy in front of a fake upstream,
// a look at the proxy's memory and descriptors from /proc, and the check that
// it still answers.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeUpstream.h"
#include "HttpClient.h"
#include "Occurrences.h"
#include "Patience.h"
#include "ServerProcess.h"
#include "TransparentSupport.h"

namespace fault {

using namespace std::chrono_literals;

// A memory figure of a process in KiB ("VmRSS", "VmHWM"), from /proc.
inline std::size_t statusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
  }
  return 0;
}

// Resident memory of a process in KiB.
inline std::size_t residentKiB(pid_t pid) { return statusKiB(pid, "VmRSS"); }

// Peak resident memory of a process in KiB, since its start or since the
// last resetPeakResident.
inline std::size_t peakResidentKiB(pid_t pid) { return statusKiB(pid, "VmHWM"); }
inline void resetPeakResident(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// Open descriptors of a process.
inline std::size_t openDescriptors(pid_t pid) {
  std::size_t count = 0;
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return 0;
  while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count;
}

// CPU time (user and system) a process has used, in clock ticks.
inline long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field && i <= 15; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Lets this process hold many sockets (the client side of idle connections).
inline void raiseOwnDescriptorLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// How far resident memory may move between two rounds of the same work and
// still count as having returned: allocator noise, not a leak per round.
constexpr std::size_t kMemoryToleranceKiB = 1024;

// Expects resident memory of at most limit KiB. Only in a plain build: a
// sanitized build keeps freed memory in quarantine, and its leak check at the
// proxy's exit takes the place of this one there.
inline void expectResidentAtMost(std::size_t resident, std::size_t limit) {
#if !defined(__SANITIZE_ADDRESS__)
  if (testsupport::underEmulation()) {
    std::cout << "resident memory not checked: under emulation it is the emulator's too\n";
    return;
  }
  EXPECT_LE(resident, limit) << "resident KiB";
#else
  (void)resident;
  (void)limit;
#endif
}

// hlsgate in front of a fake upstream that also serves a small resource, to
// show that the proxy still answers.
class FaultFixture : public ::testing::Test {
 public:
  explicit FaultFixture(const std::vector<std::string>& prefix = {})
      : proxy({}, prefix) {
    upstream.on("/probe.txt", testsupport::UpstreamReply::text(200, "still here"));
  }
  void TearDown() override { stopCleanly(); }

  std::string target(const std::string& path) const { return "/" + upstream.url(path); }
  pid_t pid() const { return proxy.process.pid(); }

  // A request through the proxy gets its whole answer.
  void expectStillAnswers() const {
    testsupport::Reply reply =
        testsupport::parseReply(testsupport::get(proxy.port, target("/probe.txt")));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 Status");
    EXPECT_EQ(reply.body, "still here");
  }

  std::size_t count(const std::string& text) const {
    return testsupport::occurrences(proxy.process.log(), text);
  }

  // Waits until text appears at least n times in the log.
  bool waitForCount(const std::string& text, std::size_t n,
                    std::chrono::milliseconds timeout = testsupport::kPatience) const {
    return testsupport::eventually([&] { return count(text) >= n; }, timeout);
  }

  // Waits until the proxy holds at most descriptors open (the listener,
  // the standard streams and libcurl's own).
  bool waitForDescriptors(std::size_t descriptors) const {
    return testsupport::eventually([&] { return openDescriptors(pid()) <= descriptors; });
  }

  // SIGTERM ends the proxy with status 0 and no sanitizer report (leaks
  // included, in a sanitized build).
  void stopCleanly() {
    if (stopped) return;
    stopped = true;
    proxy.process.stopCleanly();
  }

  testsupport::FakeUpstream upstream;
  testsupport::RunningProxy proxy;
  bool stopped = false;
};

}  // namespace fault
