/*
 * Lets one thread play both ends of a TCP connection: the client sockets are non-blocking, and the
 * manager is advanced by polling it in between. SetUp binds a listener and passes the fixture
 * through userData; handle reads it back, appends a copy of the event to events and then runs the
 * test's onEvent. The waiting helpers go through pollUntil, which alternates between flushing the
 * registered clients and polling the manager until a condition holds.
 */
#include "LoopbackHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace nettest {

int localPort(int fd) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return -1;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

Client::Client(int port) {
  // Stays blocking until connect has returned; a non-blocking connect could report EINPROGRESS,
  // which would be counted as a failure here.
  socketFd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On loopback the connect completes from the listen backlog, before accept.
  if (::connect(socketFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "cannot connect to port " << port;
  }
  ::fcntl(socketFd, F_SETFL, ::fcntl(socketFd, F_GETFL) | O_NONBLOCK);
}

Client::~Client() { close(); }

void Client::close() {
  if (socketFd >= 0) ::close(socketFd);
  // The reset makes a second close a no-op, so a test may close a client before its destructor
  // does.
  socketFd = -1;
}

void Client::write(const std::string& bytes) {
  unsent += bytes;
  flush();
}

bool Client::flush() {
  while (!unsent.empty() && socketFd >= 0) {
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
    // end the whole test process.
    ssize_t n = ::send(socketFd, unsent.data(), unsent.size(), MSG_NOSIGNAL);
    // A full socket buffer and an error both end the loop; the bytes stay in unsent for the next
    // flush.
    if (n <= 0) break;
    unsent.erase(0, static_cast<std::size_t>(n));
  }
  return unsent.empty();
}

bool Client::readAvailable(std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(socketFd, buf, sizeof buf, 0);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else {
      return false;  // EOF or reset
    }
  }
}

void Loopback::SetUp() {
  listener = manager.bind("127.0.0.1:0", &Loopback::handle);
  ASSERT_NE(listener, nullptr);
  listener->userData = this;
  port = localPort(listener->fd());
  // A reply ends its connection unless a test keeps connections itself.
  manager.setMaxRequests(1);
}

void Loopback::handle(net::Connection* conn, net::EventType type, net::HttpMessage* msg) {
  auto* self = static_cast<Loopback*>(conn->userData);
  Event e;
  e.type = type;
  e.conn = conn;
  if (msg) {
    e.method = std::string(msg->method);
    e.uri = std::string(msg->uri);
    e.query = std::string(msg->queryString);
    for (std::size_t i = 0; i < msg->headerNames.size() && !msg->headerNames[i].empty(); ++i) {
      e.headers.emplace_back(msg->headerNames[i], msg->headerValues[i]);
    }
    e.lastSlotEmpty = msg->headerNames.back().empty();
    e.errorStatus = msg->errorStatus;
  }
  // Recorded before onEvent runs, so the event is kept even when the test's handler throws.
  self->events.push_back(e);
  if (self->onEvent) self->onEvent(conn, type, msg);
}

bool Loopback::pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    for (Client* c : clients) c->flush();
    manager.poll(1);
  }
  // Calls done() once more even after it ended the loop, so a condition with side effects must
  // give the same answer again.
  return done();
}

bool Loopback::sendAndWait(Client& client, const std::string& bytes) {
  // Counted before writing, so requests delivered earlier cannot satisfy the wait.
  std::size_t before = requestEvents();
  client.write(bytes);
  clients.push_back(&client);
  bool delivered = pollUntil([&] { return requestEvents() > before; });
  clients.pop_back();
  return delivered;
}

std::string Loopback::readUntilClosed(Client& client, std::chrono::milliseconds limit) {
  std::string received;
  pollUntil([&] { return !client.readAvailable(received); }, limit);
  return received;
}

std::size_t Loopback::count(net::EventType type) const {
  std::size_t n = 0;
  for (const Event& e : events) n += e.type == type;
  return n;
}

std::size_t Loopback::requestEvents() const {
  return count(net::EventType::Request) + count(net::EventType::BadRequest);
}

std::vector<Event> Loopback::requests() const {
  std::vector<Event> found;
  for (const Event& e : events) {
    if (e.type != net::EventType::Close) found.push_back(e);
  }
  return found;
}

}  // namespace nettest
