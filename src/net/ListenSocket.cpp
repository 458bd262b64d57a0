/*
 * Opens the listening socket for an address given as text. parseAddress splits the text into host
 * and port, AddressList resolves them, and listenOn tries one resolved address at a time until one
 * can be listened on. Bad text, a failed lookup and a failed bind all end in -1, without telling
 * the caller which it was.
 */
#include "net/ListenSocket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string_view>

namespace net {

namespace {

// A decimal port 0..65535, digits only.
bool isPort(std::string_view text) {
  // Five digits keep value at 99999 or less, so the sum below cannot overflow. "70000" passes this
  // test and is refused by the range check at the end.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

struct Endpoint {
  std::string host;  // empty: every IPv4 interface
  std::string port;
  bool ipv6 = false;
};

// An optional "tcp://" prefix names the only transport there is.
constexpr std::string_view kTcpPrefix = "tcp://";

std::optional<Endpoint> parseAddress(std::string_view text) {
  Endpoint ep;
  // substr shortens its count for a text smaller than the prefix, so a bare "80" is compared
  // without running past its end.
  if (text.substr(0, kTcpPrefix.size()) == kTcpPrefix) text.remove_prefix(kTcpPrefix.size());
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:8080" close is 4: the host is the 3 characters from position 1, "::1", and the
    // port starts at position 6. Empty brackets and a missing ":" after them are refused.
    std::size_t close = text.find(']');
    if (close == std::string_view::npos || close == 1 || close + 1 >= text.size() ||
        text[close + 1] != ':') {
      return std::nullopt;
    }
    ep.host = std::string(text.substr(1, close - 1));
    ep.port = std::string(text.substr(close + 2));
    ep.ipv6 = true;
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      ep.port = std::string(text);
    } else {
      // ":8080" is refused; listening on every IPv4 interface is asked for with the port alone.
      if (colon == 0) return std::nullopt;
      ep.host = std::string(text.substr(0, colon));
      ep.port = std::string(text.substr(colon + 1));
    }
  }
  // This also catches an empty port, as in "localhost:" or "[::1]:".
  if (!isPort(ep.port)) return std::nullopt;
  return ep;
}

// Owns the result of getaddrinfo and frees it on every way out of openListeningSocket. Copying is
// disabled because two owners would free the same list twice.
class AddressList {
 public:
  explicit AddressList(const Endpoint& ep) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    // Bracketed addresses are IPv6 literals; other hosts are IPv4 addresses
    // or names resolved to IPv4, as a bare port means every IPv4 interface.
    hints.ai_family = ep.ipv6 ? AF_INET6 : AF_INET;
    if (ep.ipv6) hints.ai_flags |= AI_NUMERICHOST;
    // A null host together with AI_PASSIVE yields the wildcard address, whereas an empty string
    // would be looked up as a name.
    const char* host = ep.host.empty() ? nullptr : ep.host.c_str();
    if (::getaddrinfo(host, ep.port.c_str(), &hints, &list) != 0) list = nullptr;
  }
  ~AddressList() {
    if (list) ::freeaddrinfo(list);
  }
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  const addrinfo* first() const { return list; }

 private:
  addrinfo* list = nullptr;
};

int listenOn(const addrinfo& ai) {
  // Non-blocking, so that an accept with no client waiting returns at once; close-on-exec keeps
  // the socket out of programs the process may start.
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return -1;
  int on = 1;
  // SO_REUSEADDR has to be set before bind to have effect there: it lets a restarted proxy take
  // its port while old connections linger in TIME_WAIT. The first step that fails skips the rest.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, ai.ai_addr, ai.ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int openListeningSocket(const std::string& address) {
  std::optional<Endpoint> ep = parseAddress(address);
  if (!ep) return -1;
  AddressList addresses(*ep);
  // A name may resolve to several addresses; the first that works is used and the others are not
  // opened. After a failed lookup the list is null and the loop does not run. The caller owns the
  // returned descriptor.
  for (const addrinfo* ai = addresses.first(); ai; ai = ai->ai_next) {
    int fd = listenOn(*ai);
    if (fd >= 0) return fd;
  }
  return -1;
}

}  // namespace net
