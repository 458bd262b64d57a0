#include "HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace testsupport {

static int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool canConnect(int port) {
  int fd = connectTo(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Exchange sendAndRead(int port, const std::string& request, std::chrono::milliseconds timeout) {
  Exchange result;
  int fd = connectTo(port);
  if (fd < 0) return result;
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      result.closedByServer = true;
      break;
    }
    result.received.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return result;
}

std::string rawRequest(int port, const std::string& request, std::chrono::milliseconds timeout) {
  return sendAndRead(port, request, timeout).received;
}

std::string get(int port, const std::string& target, const std::string& extraHeaders,
                std::chrono::milliseconds timeout) {
  return rawRequest(port,
                    "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n",
                    timeout);
}

Reply parseReply(const std::string& raw) {
  Reply r;
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) {
    r.head = raw;
    return r;
  }
  r.head = raw.substr(0, end + 2);
  r.body = raw.substr(end + 4);
  size_t lineEnd = r.head.find("\r\n");
  r.statusLine = r.head.substr(0, lineEnd);
  size_t pos = lineEnd + 2;
  while (pos < r.head.size()) {
    size_t next = r.head.find("\r\n", pos);
    std::string line = r.head.substr(pos, next - pos);
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    r.headers.emplace(name, value);
    pos = next + 2;
  }
  return r;
}

std::string maskDate(const std::string& head) {
  // Every line that starts with "Date:" keeps its name and loses its value.
  std::string masked;
  size_t pos = 0;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    masked += line.rfind("Date:", 0) == 0 ? "Date:<date>" : line;
    if (end < head.size()) masked += "\r\n";
    pos = end + 2;
  }
  return masked;
}

}  // namespace testsupport
