/*
 * Builds a second network on the same machine by running the ip tool, and runs commands inside it.
 * The constructor makes the namespace and a veth pair, moves one end inside, then gives both ends
 * addresses and brings them up. run() starts a command inside the namespace, and get() uses it to
 * fetch a URL with curl.
 */
#include "NetworkNamespace.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "ChildProcess.h"

namespace testsupport {

namespace {

using namespace std::chrono_literals;

// A failed step throws with the command and its report, so the constructor stops at the first one
// that fails.
void mustRun(const std::vector<std::string>& argv) {
  std::string report;
  if (!runToEnd(argv, 30s, &report)) {
    std::string command;
    for (const std::string& word : argv) command += word + " ";
    throw std::runtime_error("cannot set the namespace up: " + command + ": " + report);
  }
}

}  // namespace

std::optional<std::string> NetworkNamespace::unavailable() {
  if (::geteuid() != 0) return "not root: a network namespace needs root";
  if (std::system("ip netns list >/dev/null 2>&1") != 0) return "`ip netns` is not available";
  return std::nullopt;
}

NetworkNamespace::NetworkNamespace() {
  static std::atomic<unsigned> made{0};
  const unsigned pid = static_cast<unsigned>(::getpid()) & 0x3fffff;  // 22 bits
  const unsigned serial = made++;
  name = "hlsgate-test-" + std::to_string(pid) + "-" + std::to_string(serial);
  // Linux limits interface names to 15 characters. A 22-bit number has at most 7 digits, so with
  // the serial cut to two digits the name has at most 12.
  hostLink = "hg" + std::to_string(pid) + "h" + std::to_string(serial % 100);
  const std::string insideLink = "hg" + std::to_string(pid) + "n" + std::to_string(serial % 100);
  // 10.x.y.z/30 from the pid: 4 addresses each, 2^22 pids fill 10/8.
  const unsigned base = pid * 4;
  auto v4 = [base](unsigned host) {
    const unsigned a = base + host;
    return "10." + std::to_string(a >> 16 & 0xff) + "." + std::to_string(a >> 8 & 0xff) + "." +
           std::to_string(a & 0xff);
  };
  hostV4 = v4(1);
  insideV4 = v4(2);
  char prefix[32];
  // The pid is split over two groups of 16 bits: 12345 is 0x3039 and gives fd68:6c73:0:3039::1 and
  // ::2.
  std::snprintf(prefix, sizeof prefix, "fd68:6c73:%x:%x::", pid >> 16, pid & 0xffff);
  hostV6 = std::string(prefix) + "1";
  insideV6 = std::string(prefix) + "2";
  try {
    mustRun({"ip", "netns", "add", name});
    mustRun({"ip", "link", "add", hostLink, "type", "veth", "peer", "name", insideLink});
    // The move comes before the inside addresses are set, because an interface loses its addresses
    // when it changes namespace.
    mustRun({"ip", "link", "set", insideLink, "netns", name});
    mustRun({"ip", "addr", "add", hostV4, "peer", insideV4, "dev", hostLink});
    // "nodad" skips duplicate address detection, during which the address could not be used yet.
    mustRun({"ip", "-6", "addr", "add", hostV6 + "/64", "dev", hostLink, "nodad"});
    mustRun({"ip", "link", "set", hostLink, "up"});
    const std::vector<std::string> inside = {"ip", "netns", "exec", name, "ip"};
    auto in = [&inside](std::vector<std::string> words) {
      std::vector<std::string> argv = inside;
      argv.insert(argv.end(), words.begin(), words.end());
      return argv;
    };
    mustRun(in({"addr", "add", insideV4, "peer", hostV4, "dev", insideLink}));
    mustRun(in({"-6", "addr", "add", insideV6 + "/64", "dev", insideLink, "nodad"}));
    mustRun(in({"link", "set", insideLink, "up"}));
    // A new namespace starts with its loopback interface down.
    mustRun(in({"link", "set", "lo", "up"}));
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so what was already made
    // is removed here.
    remove();
    throw;
  }
}

NetworkNamespace::~NetworkNamespace() { remove(); }

void NetworkNamespace::remove() {
  // The pair goes with either end; its host end is deleted too in case it
  // was never moved.
  std::string ignored;
  // Results are ignored, as after a partial set-up either thing may not exist.
  runToEnd({"ip", "link", "del", hostLink}, 30s, &ignored);
  runToEnd({"ip", "netns", "del", name}, 30s, &ignored);
}

std::string NetworkNamespace::run(const std::vector<std::string>& argv, int* status) const {
  std::vector<std::string> command = {"ip", "netns", "exec", name};
  command.insert(command.end(), argv.begin(), argv.end());
  ChildProcess child(command);
  std::optional<int> exit = child.waitExit(30s);
  if (!exit) exit = child.stop(SIGKILL, 1s);
  if (status) *status = *exit;
  return child.output();
}

int NetworkNamespace::get(const std::string& url, std::string* body) const {
  int status = -1;
  // No proxy of the environment, no URL globbing ("[::1]" is a literal).
  std::string out = run({"curl", "-sS", "-g", "--noproxy", "*", "--max-time", "20", "-o", "-",
                         "-w", "\n%{http_code}", url},
                        &status);
  // curl writes the status after a line feed of its own, so the last one is the border:
  // "hi\n\n200" gives body "hi\n" and 200. When no response came, curl prints 000 and the result
  // is 0.
  const std::size_t last = out.rfind('\n');
  if (last == std::string::npos) return -1;
  if (body) *body = out.substr(0, last);
  return std::atoi(out.c_str() + last + 1);
}

}  // namespace testsupport
