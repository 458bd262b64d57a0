// Connection life cycle: replies, closing, shutdown, binding.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackHarness.h"

namespace nettest {
namespace {

using net::Connection;
using net::EventType;

const std::string kGet = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";

// The period of 251 does not divide the usual power-of-two buffer sizes, so a lost, repeated or
// swapped block shows up as a mismatch: byte 4096 is 4096 % 251 = 80, not 0 again.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

using ManagerTest = Loopback;

TEST_F(ManagerTest, SendAndCloseClosesOnceALargeReplyHasDrained) {
  const std::string reply = pattern(8 * 1024 * 1024);
  onEvent = [&](Connection* conn, EventType type, net::HttpMessage*) {
    if (type != EventType::Request) return;
    // Queued in pieces, as a relayed body would be.
    for (std::size_t at = 0; at < reply.size(); at += 100000) {
      // substr clamps the last piece: 8388608 bytes make 83 pieces of 100000 and one of 88608.
      conn->send(std::string_view(reply).substr(at, 100000));
    }
    // Set while most of the reply is still queued, so closing right away would cut it short.
    conn->flags |= Connection::kSendAndClose;
  };
  Client client(port);
  client.write(kGet);
  std::string received = readUntilClosed(client);
  EXPECT_EQ(received.size(), reply.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two 8 MiB strings.
  EXPECT_TRUE(received == reply);
  EXPECT_EQ(count(EventType::Close), 1u);
  // The listener counts as a connection too, and is the one that remains.
  EXPECT_EQ(manager.connectionCount(), 1u);
}

TEST_F(ManagerTest, SendAndCloseWithNothingQueuedClosesAtOnce) {
  onEvent = [](Connection* conn, EventType type, net::HttpMessage*) {
    if (type == EventType::Request) conn->flags |= Connection::kSendAndClose;
  };
  Client client(port);
  ASSERT_TRUE(sendAndWait(client, kGet));
  EXPECT_EQ(readUntilClosed(client), "");
  // readUntilClosed returns an empty string on a timeout as well, so this count is what proves the
  // close.
  EXPECT_EQ(count(EventType::Close), 1u);
}

TEST_F(ManagerTest, ConnectionWithoutTheFlagStaysOpenAfterItsReply) {
  onEvent = [](Connection* conn, EventType type, net::HttpMessage*) {
    if (type == EventType::Request) conn->send("partial");
  };
  Client client(port);
  ASSERT_TRUE(sendAndWait(client, kGet));
  std::string received;
  pollUntil([&] { return client.readAvailable(received) && received == "partial"; });
  EXPECT_EQ(received, "partial");
  // The condition never holds, so this simply keeps polling for 20 ms, giving an unwanted close
  // the time to happen.
  pollUntil([] { return false; }, 20ms);
  EXPECT_EQ(count(EventType::Close), 0u);
  // The listener and the client.
  EXPECT_EQ(manager.connectionCount(), 2u);
}

TEST_F(ManagerTest, HandlerMayWriteToAndCloseAnotherConnection) {
  Connection* waiting = nullptr;
  onEvent = [&](Connection* conn, EventType type, net::HttpMessage* msg) {
    if (type != EventType::Request) return;
    if (msg->uri == "/wait") {
      waiting = conn;  // answered later, from another connection's event
      return;
    }
    waiting->send("late answer");
    waiting->flags |= Connection::kSendAndClose;
    conn->send("done");
    conn->flags |= Connection::kSendAndClose;
  };
  Client first(port);
  // The first request must have been handled before the second is sent, because the handler uses
  // waiting without checking it.
  ASSERT_TRUE(sendAndWait(first, "GET /wait HTTP/1.1\r\n\r\n"));
  Client second(port);
  second.write(kGet);
  EXPECT_EQ(readUntilClosed(second), "done");
  // The late answer was sent while second was being polled; it waits in the first client's socket
  // buffer until it is read here.
  EXPECT_EQ(readUntilClosed(first), "late answer");
  EXPECT_EQ(count(EventType::Close), 2u);
  EXPECT_EQ(manager.connectionCount(), 1u);
}

// The exception must not escape from poll, which would end the test early; the manager has to drop
// the failing connection and go on accepting. The Close event reaches the same handler, which
// returns before it looks at msg.
TEST_F(ManagerTest, ThrowingHandlerClosesOnlyItsConnection) {
  onEvent = [](Connection* conn, EventType type, net::HttpMessage* msg) {
    if (type != EventType::Request) return;
    if (msg->uri == "/throw") throw std::runtime_error("handler failed");
    conn->send("fine");
    conn->flags |= Connection::kSendAndClose;
  };
  Client failing(port);
  failing.write("GET /throw HTTP/1.1\r\n\r\n");
  EXPECT_EQ(readUntilClosed(failing), "");
  EXPECT_EQ(count(EventType::Close), 1u);
  Client next(port);
  next.write(kGet);
  EXPECT_EQ(readUntilClosed(next), "fine");
}

TEST_F(ManagerTest, FreeClosesEveryConnectionOnce) {
  Client idle(port);
  Client answered(port);
  onEvent = [](Connection* conn, EventType type, net::HttpMessage*) {
    if (type == EventType::Request) conn->send(std::string(64, 'x'));
  };
  ASSERT_TRUE(sendAndWait(answered, kGet));
  // The idle client sends nothing and so causes no event to wait for; the count shows when it has
  // been accepted. Three means the listener and two clients.
  pollUntil([&] { return manager.connectionCount() == 3; });
  ASSERT_EQ(manager.connectionCount(), 3u);

  manager.free();
  EXPECT_EQ(manager.connectionCount(), 0u);
  ASSERT_EQ(count(EventType::Close), 3u);
  bool listenerClosed = false;
  for (const Event& e : events) listenerClosed |= e.type == EventType::Close && e.conn == listener;
  EXPECT_TRUE(listenerClosed);
  // The last poll still wrote what was queued; then the sockets were closed.
  std::string received;
  EXPECT_FALSE(answered.readAvailable(received));
  EXPECT_EQ(received, std::string(64, 'x'));
  // Closed without data: received still holds only the 64 bytes read from the other client.
  EXPECT_FALSE(idle.readAvailable(received));

  // A second call finds nothing left to close and must not deliver Close again.
  manager.free();
  EXPECT_EQ(count(EventType::Close), 3u);
}

// The handler's own connection is among those being closed, as are the listener it came through
// and a client that takes no part. Close is expected once for each of the three.
TEST_F(ManagerTest, FreeFromAHandlerClosesEverythingSafely) {
  onEvent = [&](Connection*, EventType type, net::HttpMessage*) {
    if (type == EventType::Request) manager.free();
  };
  Client bystander(port);
  Client client(port);
  // Holds although the handler frees the manager, because the event is recorded before onEvent
  // runs.
  ASSERT_TRUE(sendAndWait(client, kGet));
  // Allows for connections that go only after the handler has returned.
  pollUntil([&] { return manager.connectionCount() == 0; });
  EXPECT_EQ(manager.connectionCount(), 0u);
  EXPECT_EQ(count(EventType::Close), 3u);
}

// Returns the events seen over the whole life of a manager, including those its destructor
// delivers: the inner block ends, and with it the manager, before the final return copies the
// list.
std::vector<EventType> closeEventsOfScopedManager() {
  // Static because the handler captures nothing and could not reach a local variable; it is
  // cleared so that a repeated run starts empty.
  static std::vector<EventType> seen;
  seen.clear();
  {
    net::Manager scoped;
    Connection* l = scoped.bind("127.0.0.1:0", [](Connection*, EventType type, net::HttpMessage*) {
      seen.push_back(type);
    });
    EXPECT_NE(l, nullptr);
    // ASSERT_NE cannot be used in a function that returns a value, so the null case is left by
    // hand.
    if (!l) return seen;
    Client client(localPort(l->fd()));
    // Bounded by a number of polls, so a connection that is never accepted fails the check below
    // instead of hanging the test.
    for (int i = 0; i < 1000 && scoped.connectionCount() < 2; ++i) scoped.poll(1);
    EXPECT_EQ(scoped.connectionCount(), 2u);
  }
  return seen;
}

TEST_F(ManagerTest, ClientWithoutAWholeRequestInTimeGets408) {
  manager.setRequestTimeout(3s);
  onEvent = [](Connection* conn, EventType type, net::HttpMessage*) {
    // Flags the connection without sending anything, so it can close at once after either a
    // Request or a BadRequest.
    if (type != EventType::Close) conn->flags |= Connection::kSendAndClose;
  };
  Client idle(port), half(port), prompt(port);
  clients = {&idle, &half, &prompt};
  half.write("GET /x HTTP/1.1\r\nHost:");
  prompt.write(kGet);
  ASSERT_TRUE(pollUntil([&] { return requestEvents() == 3; }));
  std::vector<Event> got = requests();
  // The prompt client's request is complete at once, long before the 3 s limit, so it comes first.
  // The other two, one silent and one with half a header, must both end in 408.
  EXPECT_EQ(got[0].type, EventType::Request);
  for (std::size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].type, EventType::BadRequest);
    EXPECT_EQ(got[i].errorStatus, 408);
  }
  // Too late is too late: bytes after the deadline change nothing.
  half.write(" h\r\n\r\n");
  EXPECT_TRUE(pollUntil([&] { return count(EventType::Close) == 3; }));
  EXPECT_EQ(requestEvents(), 3u);
}

// A client that reads nothing is closed once its queued reply has made no
// progress for the send limit; one that reads a little now and then is not,
// however long its reply takes.
TEST_F(ManagerTest, ClientThatReadsNothingIsClosedAfterTheSendLimit) {
  // Short enough to pass several times during the test, while the steady client's reads, about 50
  // ms apart, stay well within it.
  manager.setSendTimeout(1s);
  const std::string reply = pattern(32 * 1024 * 1024);
  onEvent = [&](Connection* conn, EventType type, net::HttpMessage*) {
    if (type == EventType::Request) conn->send(reply);
  };
  Client stalled(port), steady(port);
  stalled.write("GET /stalled HTTP/1.1\r\n\r\n");
  steady.write("GET /steady HTTP/1.1\r\n\r\n");
  clients = {&stalled, &steady};
  ASSERT_TRUE(pollUntil([&] { return requestEvents() == 2; }));
  Connection* stalledConn = nullptr;
  for (const Event& e : requests()) {
    // Kept only to match events by identity; the connection is closed later, so the pointer must
    // not be dereferenced.
    if (e.uri == "/stalled") stalledConn = e.conn;
  }

  // 64 KiB every 50 ms: far less than the queue holds, never idle for long.
  std::string received;
  auto lastRead = std::chrono::steady_clock::now();
  auto readALittle = [&] {
    if (std::chrono::steady_clock::now() - lastRead < 50ms) return;
    std::string buffer(64 * 1024, '\0');
    // Reads the socket directly, since readAvailable would drain all that has arrived. At 64 KiB
    // per 50 ms, or 1.25 MiB a second, the 32 MiB reply needs over 25 s, so it is still unfinished
    // when the checks below run.
    ssize_t n = ::recv(steady.fd(), buffer.data(), buffer.size(), 0);
    if (n > 0) received.append(buffer, 0, static_cast<std::size_t>(n));
    lastRead = std::chrono::steady_clock::now();
  };
  ASSERT_TRUE(pollUntil(
      [&] {
        readALittle();
        return count(EventType::Close) == 1;
      },
      30s));
  std::vector<EventType> ofStalled;
  for (const Event& e : events) {
    if (e.conn == stalledConn) ofStalled.push_back(e.type);
  }
  // The order matters: the handler hears of the timeout while the connection still exists, and
  // Close comes last.
  EXPECT_EQ(ofStalled, (std::vector<EventType>{EventType::Request, EventType::SendTimeout,
                                                EventType::Close}));
  // Three more limits long, the steady reader stays served.
  pollUntil(
      [&] {
        readALittle();
        return false;
      },
      3s);
  EXPECT_EQ(count(EventType::SendTimeout), 1u);
  EXPECT_EQ(count(EventType::Close), 1u);
  // Only part of the reply has been read, so just that prefix is compared.
  EXPECT_EQ(reply.compare(0, received.size(), received), 0);
  EXPECT_GT(received.size(), 0u);
}

// Clients beyond the limit are told at once, without their request being
// delivered, and take no slot; once a client has gone the next is served.
TEST_F(ManagerTest, ClientsBeyondTheLimitAreToldAtOnce) {
  manager.setMaxClients(2);
  onEvent = [](Connection* conn, EventType type, net::HttpMessage*) {
    // Ordinary requests get no answer, which keeps the first two clients connected and their slots
    // taken.
    if (type != EventType::TooManyClients) return;
    conn->send("busy");
    conn->flags |= Connection::kSendAndClose;
  };
  Client first(port);
  Client second(port);
  ASSERT_TRUE(sendAndWait(first, kGet));
  ASSERT_TRUE(sendAndWait(second, kGet));
  Client third(port);
  third.write(kGet);
  EXPECT_EQ(readUntilClosed(third), "busy");
  EXPECT_EQ(count(EventType::TooManyClients), 1u);
  EXPECT_EQ(requestEvents(), 2u);
  // Neither the listener nor the refused client is included in this count.
  EXPECT_EQ(manager.clientCount(), 2u);

  first.close();
  // The manager learns of the closed client only by polling; a fourth client arriving before that
  // could still be refused.
  ASSERT_TRUE(pollUntil([&] { return manager.clientCount() == 1; }));
  Client fourth(port);
  EXPECT_TRUE(sendAndWait(fourth, kGet));
  EXPECT_EQ(count(EventType::TooManyClients), 1u);
  EXPECT_EQ(manager.clientCount(), 2u);
}

// Every client queue draws its memory from the manager's budget: a client
// that reads nothing uses it up, yet a client that keeps up may still queue
// more; a queue that drains while the budget is pressed hands its memory
// back, and a closed connection gives back all it held.
TEST_F(ManagerTest, ClientQueuesDrawFromOneBudget) {
  net::SendBudget& budget = manager.sendBudget();
  budget.setLimit(1024 * 1024);
  const std::string large = pattern(32 * 1024 * 1024);  // beyond what the kernel holds
  const std::string small = pattern(64 * 1024);
  std::vector<Connection*> served;
  onEvent = [&](Connection* conn, EventType type, net::HttpMessage* msg) {
    if (type != EventType::Request) return;
    // Each client's request is awaited before the next is sent, so served[0] is the stalled client
    // and served[1] the reader.
    served.push_back(conn);
    conn->send(msg->uri == "/large" ? large : small);
  };
  Client stalled(port);
  ASSERT_TRUE(sendAndWait(stalled, "GET /large HTTP/1.1\r\n\r\n"));
  // The limit does not cut a send short: the whole reply is queued, and it is mayQueueMore that
  // tells the sender to stop.
  EXPECT_GE(budget.held(), budget.limit());
  EXPECT_FALSE(served[0]->mayQueueMore());

  Client reader(port);
  ASSERT_TRUE(sendAndWait(reader, kGet));
  std::string received;
  pollUntil([&] { return reader.readAvailable(received) && received.size() == small.size(); });
  EXPECT_TRUE(received == small);
  EXPECT_EQ(served[1]->pendingBytes(), 0u);
  // True although the stalled client still holds more than the limit: an empty queue may grow even
  // when the budget is used up.
  EXPECT_TRUE(served[1]->mayQueueMore());
  EXPECT_LE(budget.held(), large.size() * 2);  // the stalled queue alone

  stalled.close();
  ASSERT_TRUE(pollUntil([&] { return count(EventType::Close) == 1; }));
  // The reader is still connected, so reaching zero also requires that its drained queue has kept
  // no memory.
  EXPECT_EQ(budget.held(), 0u);
}

TEST(ManagerLifetimeTest, DestructorClosesEveryConnection) {
  // One for the listener and one for the client, which sends nothing and therefore causes no other
  // event.
  EXPECT_EQ(closeEventsOfScopedManager(), (std::vector<EventType>{EventType::Close, EventType::Close}));
}

TEST_F(ManagerTest, WaitFunctionSeesEverySocketAndPendingOutput) {
  Client client(port);
  Connection* conn = nullptr;
  onEvent = [&](Connection* c, EventType type, net::HttpMessage*) {
    if (type == EventType::Request) conn = c;
  };
  ASSERT_TRUE(sendAndWait(client, kGet));
  ASSERT_NE(conn, nullptr);
  // Fill the client's socket buffers so that output stays queued.
  conn->send(pattern(32 * 1024 * 1024));
  // With a zero timeout these polls do not wait; they move output until the kernel buffers are
  // full, and the client never reads, so the rest stays queued.
  for (int i = 0; i < 50; ++i) manager.poll(0);
  ASSERT_GT(conn->pendingBytes(), 0u);

  int calls = 0;
  // Starting from 0 makes a socket that is absent from the array fail the checks below.
  short listenerEvents = 0, clientEvents = 0;
  // Stands in for the system's poll for this one call. It receives the manager's own array, and
  // inside it count is the number of entries, not the fixture's method.
  manager.poll(7, [&](pollfd* fds, nfds_t count, int timeoutMs) {
    ++calls;
    EXPECT_EQ(timeoutMs, 7);
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].fd == listener->fd()) listenerEvents = fds[i].events;
      if (fds[i].fd == conn->fd()) clientEvents = fds[i].events;
    }
    // Passes on to the real poll, which fills in revents and gives the result the manager
    // continues with.
    return ::poll(fds, count, timeoutMs);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(listenerEvents, POLLIN);
  // POLLOUT is asked for because output is pending; the listener, with nothing to write, asks for
  // POLLIN alone.
  EXPECT_EQ(clientEvents, POLLIN | POLLOUT);
}

TEST(ConnectionTest, SocketlessConnectionBuffersEverything) {
  Connection conn;
  conn.send("HTTP/1.1 200 OK\r\n");
  conn.send(std::string(100000, 'b'));
  // A zero length adds nothing, as the total of 17 + 100000 below confirms.
  conn.send("", 0);
  EXPECT_EQ(conn.fd(), -1);
  EXPECT_EQ(conn.pendingBytes(), 17u + 100000u);
  EXPECT_EQ(conn.pendingOutput().substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(conn.pendingOutput().substr(17), std::string(100000, 'b'));
}

// --- binding ---

std::string boundAddress(int fd) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  // INET6_ADDRSTRLEN has room for the longest text of either family, including the terminating
  // null.
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
    // Brackets give the result the same form that bind takes for IPv6.
    return std::string("[") + text + "]";
  }
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
  return text;
}

void ignore(Connection*, EventType, net::HttpMessage*) {}

TEST(ManagerBindTest, AcceptsTheThreeAddressForms) {
  net::Manager manager;
  Connection* v4 = manager.bind("127.0.0.1:0", &ignore);
  ASSERT_NE(v4, nullptr);
  EXPECT_TRUE(v4->isListening());
  EXPECT_EQ(boundAddress(v4->fd()), "127.0.0.1");

  // A bare port listens on every IPv4 interface; the test talks to it over
  // loopback only.
  Connection* any = manager.bind("0", &ignore);
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(boundAddress(any->fd()), "0.0.0.0");
  int anyPort = localPort(any->fd());
  // The wildcard listener already holds this port on every IPv4 interface, loopback included, so
  // the more specific address is refused.
  Connection* samePort = manager.bind("127.0.0.1:" + std::to_string(anyPort), &ignore);
  EXPECT_EQ(samePort, nullptr);

  Connection* v6 = manager.bind("[::1]:0", &ignore);
  ASSERT_NE(v6, nullptr);
  EXPECT_EQ(boundAddress(v6->fd()), "[::1]");

  Connection* named = manager.bind("localhost:0", &ignore);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(boundAddress(named->fd()), "127.0.0.1");
  // The refused bind has left no connection behind.
  EXPECT_EQ(manager.connectionCount(), 4u);

  // Each accepts connections.
  Client toV4(localPort(v4->fd()));
  Client toAny(anyPort);
  for (int i = 0; i < 1000 && manager.connectionCount() < 6; ++i) manager.poll(1);
  // Four listeners and the two accepted clients.
  EXPECT_EQ(manager.connectionCount(), 6u);
}

TEST(ManagerBindTest, AcceptsATcpPrefixBeforeEachForm) {
  net::Manager manager;
  const std::pair<std::string, std::string> forms[] = {
      {"tcp://127.0.0.1:0", "127.0.0.1"},
      {"tcp://0", "0.0.0.0"},
      {"tcp://[::1]:0", "[::1]"},
      {"tcp://localhost:0", "127.0.0.1"},
  };
  for (const auto& [address, bound] : forms) {
    // Port 0 lets the system pick a free port for each form, so the listeners, all open at the
    // same time, do not collide.
    Connection* listener = manager.bind(address, &ignore);
    ASSERT_NE(listener, nullptr) << address;
    EXPECT_EQ(boundAddress(listener->fd()), bound) << address;
  }
}

TEST(ManagerBindTest, RefusesAddressesItCannotParseOrBind) {
  net::Manager manager;
  // Holds a port for the last entry of the list, which parses correctly and fails only when it is
  // bound.
  Connection* taken = manager.bind("127.0.0.1:0", &ignore);
  ASSERT_NE(taken, nullptr);
  const std::string bad[] = {
      "",
      "http",
      "127.0.0.1",
      "127.0.0.1:",
      ":8085",
      "127.0.0.1:65536",
      "127.0.0.1:80x",
      "127.0.0.1:-1",
      "300.1.1.1:0",
      "[::1]",
      "[::1]0",
      "[]:0",
      "[127.0.0.1]:0",
      "::1:0",
      "tcp://",
      "tcp:/127.0.0.1:0",
      "udp://127.0.0.1:0",
      "tcp://tcp://127.0.0.1:0",
      "127.0.0.1:" + std::to_string(localPort(taken->fd())),  // in use
  };
  for (const std::string& address : bad) {
    EXPECT_EQ(manager.bind(address, &ignore), nullptr) << address;
  }
  // Only the listener bound first remains; a refused address adds no connection.
  EXPECT_EQ(manager.connectionCount(), 1u);
}

}  // namespace
}  // namespace nettest
