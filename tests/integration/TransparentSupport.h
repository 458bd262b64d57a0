// Shared pieces of the pass-through integration tests: the proxy in front of
// a fake upstream, and a client connection the test reads at its own pace.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ClientSocket.h"
#include "FakeUpstream.h"
#include "HttpClient.h"
#include "Occurrences.h"
#include "ServerProcess.h"

namespace transparent {

using namespace std::chrono_literals;

// hlsgate running in front of a fake upstream.
struct ProxyFixture {
  // prefix goes in front of the proxy's command (ServerProcess).
  explicit ProxyFixture(const std::vector<std::string>& prefix = {}) : proxy({}, prefix) {}

  testsupport::FakeUpstream upstream;
  testsupport::RunningProxy proxy;

  // The request target that makes the proxy fetch path from the upstream.
  std::string target(const std::string& path) const { return "/" + upstream.url(path); }
  std::string get(const std::string& path, const std::string& extraHeaders = "") const {
    return testsupport::get(proxy.port, target(path), extraHeaders);
  }
  // Stops the proxy with SIGTERM and checks that it ends cleanly: status 0 and
  // no report of a sanitizer (leaks are reported at exit).
  void stopCleanly() {
    if (stopped) return;
    stopped = true;
    proxy.process.stopCleanly();
  }
  bool stopped = false;

  std::size_t count(const std::string& text) const {
    return testsupport::occurrences(proxy.process.log(), text);
  }
};

// One client connection that sends a request and is read as the test wishes.
class ClientConnection : public testsupport::ClientSocket {
 public:
  ClientConnection(int port, const std::string& request) : ClientSocket(port) {
    if (connected) connected = send(request);
  }
};

inline std::string getRequest(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// Bytes that differ from position to position, so that a lost, doubled or
// reordered run shows.
inline std::string patternBody(std::size_t size) {
  std::string body(size, '\0');
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    body[i] = static_cast<char>(x);
  }
  return body;
}

}  // namespace transparent
