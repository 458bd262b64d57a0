// How few turns of the loop a short exchange takes: no wake-up is spent on
// what can be done at once.
#include <poll.h>

#include <chrono>
#include <string>

#include "LoopbackHarness.h"

namespace nettest {
namespace {

using net::Connection;
using net::EventType;

using ManagerTurns = Loopback;

// Waits up to limit for the client to have bytes or an EOF to read, without
// polling the manager.
bool readable(const Client& client, std::chrono::milliseconds limit = testsupport::kPatience) {
  pollfd p{client.fd(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

TEST_F(ManagerTurns, ARequestSentWithTheConnectionIsAnsweredInThePollThatAcceptsIt) {
  onEvent = [](Connection* conn, EventType type, net::HttpMessage*) {
    if (type != EventType::Request) return;
    conn->send("answer");
    conn->flags |= Connection::kSendAndClose;
  };
  Client client(port);
  client.write("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  manager.poll(static_cast<int>(std::chrono::milliseconds(testsupport::kPatience).count()));

  ASSERT_TRUE(readable(client));
  std::string received;
  EXPECT_FALSE(client.readAvailable(received));  // closed after the answer
  EXPECT_EQ(received, "answer");
}

TEST_F(ManagerTurns, AReplyQueuedBetweenPollsLeavesBeforeTheNextWait) {
  Connection* server = nullptr;
  onEvent = [&server](Connection* conn, EventType type, net::HttpMessage*) {
    if (type == EventType::Request) server = conn;
  };
  Client client(port);
  ASSERT_TRUE(sendAndWait(client, "GET /x HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_NE(server, nullptr);

  // As a finished transfer does, outside any poll.
  server->send("answer");
  bool sentBeforeWaiting = false;
  manager.poll(0, [&](pollfd* fds, nfds_t count, int timeoutMs) {
    sentBeforeWaiting = readable(client, 0ms);
    return ::poll(fds, count, timeoutMs);
  });
  EXPECT_TRUE(sentBeforeWaiting);
  std::string received;
  EXPECT_TRUE(client.readAvailable(received));
  EXPECT_EQ(received, "answer");
}

}  // namespace
}  // namespace nettest
