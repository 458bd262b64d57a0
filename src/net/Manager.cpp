#include "net/Manager.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <optional>

#include "base/Counters.h"
#include "net/ListenSocket.h"
#include "net/RequestParser.h"

namespace net {

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
// Bounds per poll, so that one busy socket cannot starve the others.
constexpr int kMaxReadsPerPoll = 4;
constexpr int kMaxAcceptsPerPoll = 64;
// How long listeners rest when a client can be neither accepted nor refused.
constexpr std::chrono::milliseconds kAcceptPause{100};
// A kept connection keeps a send buffer up to this size for its next reply
// (a status-only reply, a small playlist); a larger one (a segment's) is
// freed rather than held while the connection waits.
constexpr std::size_t kKeptBufferBytes = 16 * 1024;

// Bytes in the socket's send queue that the peer has not acknowledged yet;
// 0 when it cannot be told.
std::size_t kernelUnsent(int fd) {
  int unsent = 0;
  if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent < 0) return 0;
  return static_cast<std::size_t>(unsent);
}

// Marks the manager busy for the whole of a poll, also when it throws.
class PollingScope {
 public:
  explicit PollingScope(bool& flag) : flag(flag) { flag = true; }
  ~PollingScope() { flag = false; }
  PollingScope(const PollingScope&) = delete;
  PollingScope& operator=(const PollingScope&) = delete;

 private:
  bool& flag;
};
}  // namespace

Manager::Manager()
    : readBuffer(new char[kReadChunk]), spareFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

Manager::~Manager() {
  free();
  if (spareFd >= 0) ::close(spareFd);
}

Connection* Manager::bind(const std::string& address, EventHandler handler) {
  int fd = openListeningSocket(address);
  if (fd < 0) return nullptr;
  auto conn = std::make_unique<Connection>(fd);
  conn->listening = true;
  conn->handler = handler;
  connections.push_back(std::move(conn));
  return connections.back().get();
}

Connection* Manager::adopt(int fd, EventHandler handler, void* userData) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto conn = std::make_unique<Connection>(fd, &budget);
  conn->userData = userData;
  conn->handler = handler;
  startRequestClock(*conn);
  connections.push_back(std::move(conn));
  return connections.back().get();
}

bool Manager::admit(Connection& conn) {
  if (conn.admitted) return true;
  if (admittedClients >= maxClients) return false;
  conn.admitted = true;
  ++admittedClients;
  return true;
}

void Manager::poll(int timeoutMs, const WaitFunction& wait) {
  if (polling) return;  // not from inside a handler
  PollingScope busy(polling);
  // A queue that has just drained may be refilled at once (a relay held back
  // until its client took everything): the wait must not hold that up.
  if (writeFreshReplies()) timeoutMs = 0;
  // Flags may have been set since the last poll (by transfers, for example).
  closeFinished();

  pollSet.clear();
  polled.clear();
  const auto now = std::chrono::steady_clock::now();
  const bool acceptPaused = now < acceptPausedUntil;
  if (acceptPaused) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(acceptPausedUntil - now).count();
    if (timeoutMs < 0 || left < timeoutMs) timeoutMs = static_cast<int>(left);
  }
  timeoutMs = waitUntilNextDeadline(timeoutMs, now);
  for (const auto& conn : connections) {
    if (conn->listening && acceptPaused) continue;
    // While a request is served and the next already waits, the socket is
    // not read further; its peer's going away is still seen.
    short events = readsMore(*conn) ? POLLIN : POLLRDHUP;
    if (conn->pendingBytes() > 0) events |= POLLOUT;
    pollSet.push_back(pollfd{conn->socketFd, events, 0});
    polled.push_back(conn.get());
  }
  // revents were zeroed above and are trusted whatever the wait returns: a
  // wait that also watches other descriptors may count differently.
  if (wait) {
    wait(pollSet.data(), pollSet.size(), timeoutMs);
  } else {
    ::poll(pollSet.data(), pollSet.size(), timeoutMs);
  }

  // Connections are only deleted by closeFinished, so every pointer in
  // polled stays valid until then, whatever the handlers do.
  for (std::size_t i = 0; i < pollSet.size(); ++i) {
    if (pollSet[i].revents == 0) continue;
    Connection& conn = *polled[i];
    if (conn.listening) {
      acceptClients(conn);
    } else if (pollSet[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      readFrom(conn);
    } else if (pollSet[i].revents & POLLRDHUP) {
      conn.closing = true;  // the client has gone
    }
  }
  expireRequests(std::chrono::steady_clock::now());
  // Write where the socket is ready, and where the handlers have just
  // queued a reply on a connection that had nothing pending.
  for (std::size_t i = 0; i < pollSet.size(); ++i) {
    Connection& conn = *polled[i];
    if (conn.pendingBytes() == 0) continue;
    if ((pollSet[i].revents & POLLOUT) || !(pollSet[i].events & POLLOUT)) writeTo(conn);
  }
  expireStalledSends(std::chrono::steady_clock::now());
  closeFinished();
}

void Manager::free() {
  if (polling) {
    // Called from a handler: the poll under way closes them all at its end.
    for (const auto& conn : connections) conn->closing = true;
    return;
  }
  if (freeing || connections.empty()) return;
  freeing = true;
  poll(0);
  // Close handlers may bind new connections; those are closed too.
  while (!connections.empty()) closeConnection(connections.begin());
  freeing = false;
}

void Manager::acceptClients(Connection& listener) {
  for (int i = 0; i < kMaxAcceptsPerPoll; ++i) {
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    int fd = ::accept4(listener.socketFd, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      const bool outOfDescriptors = errno == EMFILE || errno == ENFILE;
      // The pending client would keep the listener readable: refuse it, or
      // stop polling the listener for a moment, rather than spin.
      if (outOfDescriptors && refuseClient(listener, errno)) continue;
      if (outOfDescriptors || errno == ENOBUFS || errno == ENOMEM) {
        acceptPausedUntil = std::chrono::steady_clock::now() + kAcceptPause;
      }
      return;  // nothing left to accept, or no room for now
    }
    // A reply's last bytes go out at once on a kept connection: Nagle's
    // algorithm would hold them for the client's delayed ACK (40 ms).
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto conn = std::make_unique<Connection>(fd, &budget);
    // Listeners are IPv4 or IPv6 sockets, whose peers always have an address.
    if (std::optional<IpAddress> address = IpAddress::of(reinterpret_cast<sockaddr*>(&peer))) {
      conn->peer = *address;
    }
    conn->userData = listener.userData;
    conn->handler = listener.handler;
    startRequestClock(*conn);
    connections.push_back(std::move(conn));
    // The request mostly follows the handshake at once: read it now, and
    // send what the handlers answer at once, rather than a turn later.
    Connection& taken = *connections.back();
    readFrom(taken);
    if (taken.pendingBytes() > 0 && !taken.closing) writeTo(taken);
  }
}

bool Manager::refuseClient(Connection& listener, int error) {
  if (spareFd < 0) return false;
  ::close(spareFd);
  int fd = ::accept4(listener.socketFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) ::close(fd);
  spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  HttpMessage msg;
  msg.errorStatus = error;
  deliver(listener, EventType::Refused, &msg);
  return true;
}

void Manager::startRequestClock(Connection& conn) {
  if (requestTimeout.count() > 0) {
    conn.requestDeadline = std::chrono::steady_clock::now() + requestTimeout;
  }
}

void Manager::expireRequests(std::chrono::steady_clock::time_point now) {
  for (const auto& conn : connections) {
    if (conn->listening || conn->requestDelivered || conn->closing) continue;
    if (waitsIdle(*conn) && now >= conn->idleDeadline) {
      conn->closing = true;  // kept, and no next request came
      continue;
    }
    if (conn->requestDeadline == std::chrono::steady_clock::time_point{}) continue;
    if (now < conn->requestDeadline) continue;
    conn->requestDelivered = true;
    conn->parser.reset();
    HttpMessage msg;
    msg.errorStatus = 408;
    deliver(*conn, EventType::BadRequest, &msg);
  }
}

bool Manager::writeFreshReplies() {
  bool drained = false;
  for (const auto& conn : connections) {
    if (conn->listening || conn->closing || conn->pendingBytes() == 0) continue;
    // A send clock runs for every queue left over by the last poll; one not
    // running means the queue filled since, on a socket not known to be full.
    if (conn->sendProgressAt != std::chrono::steady_clock::time_point{}) continue;
    writeTo(*conn);
    drained |= conn->pendingBytes() == 0 && !(conn->flags & Connection::kSendAndClose);
  }
  return drained;
}

void Manager::expireStalledSends(std::chrono::steady_clock::time_point now) {
  using TimePoint = std::chrono::steady_clock::time_point;
  for (const auto& conn : connections) {
    if (conn->listening || conn->closing) continue;
    if (conn->pendingBytes() == 0) {
      conn->sendProgressAt = TimePoint{};
    } else if (conn->sendProgressAt == TimePoint{}) {
      startSendClock(*conn, now);
    } else if (sendTimeout.count() > 0 && now - conn->sendProgressAt >= sendTimeout) {
      // The socket turns writable only once much of its queue has gone, so a
      // client reading slowly is seen in the kernel's queue first.
      if (kernelUnsent(conn->socketFd) < conn->kernelUnsentAt) {
        startSendClock(*conn, now);
        continue;
      }
      deliver(*conn, EventType::SendTimeout, nullptr);
      conn->closing = true;
    }
  }
}

void Manager::startSendClock(Connection& conn, std::chrono::steady_clock::time_point now) {
  conn.sendProgressAt = now;
  conn.kernelUnsentAt = kernelUnsent(conn.socketFd);
}

int Manager::waitUntilNextDeadline(int timeoutMs, std::chrono::steady_clock::time_point now) const {
  using TimePoint = std::chrono::steady_clock::time_point;
  auto waitFor = [&timeoutMs, now](TimePoint deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (left < 0) left = 0;
    if (timeoutMs < 0 || left < timeoutMs) timeoutMs = static_cast<int>(left);
  };
  for (const auto& conn : connections) {
    if (conn->listening) continue;
    if (!conn->requestDelivered && conn->requestDeadline != TimePoint{}) {
      waitFor(conn->requestDeadline);
    }
    if (!conn->requestDelivered && waitsIdle(*conn)) waitFor(conn->idleDeadline);
    if (sendTimeout.count() > 0 && conn->sendProgressAt != TimePoint{}) {
      waitFor(conn->sendProgressAt + sendTimeout);
    }
  }
  return timeoutMs;
}

void Manager::readFrom(Connection& conn) {
  for (int i = 0; i < kMaxReadsPerPoll && !conn.closing; ++i) {
    ssize_t n = ::recv(conn.socketFd, readBuffer.get(), kReadChunk, 0);
    if (n > 0) {
      received(conn, readBuffer.get(), static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < kReadChunk) return;  // drained for now
    } else if (n == 0) {
      conn.closing = true;  // the client has gone
    } else if (errno == EINTR) {
      continue;
    } else {
      if (errno != EAGAIN && errno != EWOULDBLOCK) conn.closing = true;
      return;
    }
  }
}

void Manager::received(Connection& conn, const char* data, std::size_t length) {
  // One request at a time: the next one waits for the reply to this one.
  if (conn.requestDelivered) {
    conn.unread.append(data, length);
    return;
  }
  parseRequest(conn, data, length);
}

void Manager::parseRequest(Connection& conn, const char* data, std::size_t length) {
  if (!conn.parser) conn.parser = std::make_unique<RequestParser>();
  RequestParser::State state = conn.parser->feed(data, length);
  if (state == RequestParser::State::Reading) {
    // The client holds its body back until told to go on.
    if (conn.parser->takeContinueRequest()) conn.send("HTTP/1.1 100 Continue\r\n\r\n");
    return;
  }

  conn.requestDelivered = true;
  conn.idleDeadline = {};
  HttpMessage msg;
  if (state == RequestParser::State::Complete) {
    const std::size_t taken = conn.parser->taken();
    if (taken < length) conn.unread.append(data + taken, length - taken);
    if (conn.requestsDelivered > 0) ++counters().clientKeptRequests;
    conn.keepAlive = conn.parser->keepAlive() && ++conn.requestsDelivered < maxRequests;
  }
  if (state == RequestParser::State::Complete && !admit(conn)) {
    // The client limit's 503 ends the connection, which frees nothing else.
    conn.keepAlive = false;
    deliver(conn, EventType::TooManyClients, nullptr);
  } else if (state == RequestParser::State::Complete) {
    msg = conn.parser->message();
    conn.chunkedReplies = msg.http11;
    deliver(conn, EventType::Request, &msg);
  } else {
    // The bytes that follow cannot be told apart from this request's.
    conn.keepAlive = false;
    msg.errorStatus = state == RequestParser::State::TooLarge          ? 413
                      : state == RequestParser::State::TooManyHeaders ? 431
                                                                      : 400;
    deliver(conn, EventType::BadRequest, &msg);
  }
  conn.parser.reset();  // the message's bytes are no longer needed
}

void Manager::awaitNextRequest(Connection& conn) {
  conn.flags &= ~Connection::kSendAndClose;
  conn.keepAlive = false;
  conn.requestDelivered = false;
  conn.replyHeaders.clear();
  if (conn.sendBuffer.capacity() > kKeptBufferBytes) {
    std::string().swap(conn.sendBuffer);
    conn.sendOffset = 0;
  }
  startRequestClock(conn);
  if (idleTimeout.count() > 0) conn.idleDeadline = std::chrono::steady_clock::now() + idleTimeout;
  if (conn.unread.empty()) return;
  std::string pipelined;
  pipelined.swap(conn.unread);
  parseRequest(conn, pipelined.data(), pipelined.size());
}

bool Manager::readsMore(const Connection& conn) {
  return !conn.requestDelivered || conn.unread.size() < RequestParser::kMaxHeadBytes;
}

bool Manager::waitsIdle(const Connection& conn) {
  return conn.idleDeadline != std::chrono::steady_clock::time_point{} && !conn.parser;
}

void Manager::writeTo(Connection& conn) {
  ssize_t n = ::send(conn.socketFd, conn.sendBuffer.data() + conn.sendOffset, conn.pendingBytes(),
                     MSG_NOSIGNAL);
  if (n > 0) {
    counters().clientSentBytes += static_cast<std::uint64_t>(n);
    conn.consume(static_cast<std::size_t>(n));
    if (conn.pendingBytes() > 0) startSendClock(conn, std::chrono::steady_clock::now());
  } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    conn.closing = true;
  }
}

void Manager::closeFinished() {
  for (auto it = connections.begin(); it != connections.end();) {
    auto next = std::next(it);
    Connection& conn = **it;
    bool drained = (conn.flags & Connection::kSendAndClose) && conn.pendingBytes() == 0;
    if (conn.closing || (drained && !conn.keepAlive)) {
      closeConnection(it);
    } else if (drained) {
      awaitNextRequest(conn);
    }
    it = next;
  }
}

void Manager::closeConnection(std::list<std::unique_ptr<Connection>>::iterator it) {
  std::unique_ptr<Connection> conn = std::move(*it);
  connections.erase(it);
  if (conn->admitted) --admittedClients;
  deliver(*conn, EventType::Close, nullptr);
  // The descriptor is closed as conn goes.
}

void Manager::deliver(Connection& conn, EventType type, HttpMessage* msg) {
  if (!conn.handler) return;
  try {
    conn.handler(&conn, type, msg);
  } catch (...) {
    conn.closing = true;  // no exception leaves the layer; the connection goes
  }
}

}  // namespace net
