// A client connection to a loopback port that the test holds open and closes itself.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "Patience.h"

namespace testsupport {

class ClientSocket {
 public:
  explicit ClientSocket(int port) : ClientSocket(port, "") {}
  // From source, an IPv4 address of the loopback range ("127.0.0.2"), when
  // not empty: a client on another device as the proxy sees it.
  ClientSocket(int port, const std::string& source) : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (!source.empty()) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
          ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        return;
      }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~ClientSocket() { close(); }
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;

  bool send(const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads until at least count bytes have arrived in all, the server closes
  // or timeout passes. Returns what arrived in this call.
  std::string read(std::size_t count,
                   std::chrono::milliseconds timeout = kPatience) {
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

  int fd;
  bool connected = false;
  bool closedByServer = false;
  std::size_t received = 0;
};

}  // namespace testsupport
