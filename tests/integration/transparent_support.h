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

#include "FakeUpstream.h"
#include "HttpClient.h"
#include "ServerProcess.h"

namespace transparent {

using namespace std::chrono_literals;

// hlsgate running in front of a fake upstream.
struct ProxyFixture {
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
    std::string log = proxy.process.log();
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

// One client connection that sends a request and is read as the test wishes.
class ClientConnection {
 public:
  ClientConnection(int port, const std::string& request) : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      connected = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(request.size());
    }
  }
  ~ClientConnection() { close(); }
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Reads until at least count bytes have arrived in all, the server closes
  // or timeout passes. Returns what arrived in this call.
  std::string read(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (received < count && !closedByServer) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closedByServer = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
      received += static_cast<std::size_t>(n);
    }
    return got;
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  bool connected = false;
  bool closedByServer = false;
  std::size_t received = 0;

 private:
  int fd;
};

inline std::string getRequest(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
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
