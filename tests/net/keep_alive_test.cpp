// Connections kept across requests: which requests keep them, one request at
// a time, the idle time, the request bound, the time limits per request.
#include <chrono>
#include <string>
#include <vector>

#include "LoopbackHarness.h"

namespace nettest {
namespace {

using namespace std::chrono_literals;
using net::Connection;
using net::EventType;

class KeepAlive : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    manager.setMaxRequests(100);
    // Answers each request with its path, and says whether it is kept.
    onEvent = [this](Connection* conn, EventType type, net::HttpMessage* msg) {
      if (type == EventType::Request) {
        kept.push_back(conn->keepAlive);
        conn->send("[" + std::string(msg->uri) + "]");
      } else if (type == EventType::BadRequest) {
        conn->send("[" + std::to_string(msg->errorStatus) + "]");
      } else {
        return;
      }
      conn->flags |= Connection::kSendAndClose;
    };
  }

  // Reads from the client until want has arrived or the server closes.
  std::string readUntil(Client& client, const std::string& want) {
    std::string received;
    clients.push_back(&client);
    pollUntil([&] {
      return !client.readAvailable(received) || received.find(want) != std::string::npos;
    });
    clients.pop_back();
    return received;
  }
  bool closedSoon(Client& client, std::chrono::milliseconds limit = testsupport::kPatience) {
    std::string ignored;
    return pollUntil([&] { return !client.readAvailable(ignored); }, limit);
  }

  std::vector<bool> kept;
};

const std::string kGet = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";

// RFC 9112 9.3: HTTP/1.1 keeps the connection unless it says close; HTTP/1.0
// only when it asks.
TEST_F(KeepAlive, TheRequestDecidesWhetherTheConnectionIsKept) {
  struct Case {
    const char* request;
    bool kept;
  };
  const std::vector<Case> cases{
      {"GET /a HTTP/1.1\r\nHost: h\r\n\r\n", true},
      {"GET /a HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", false},
      {"GET /a HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive, Close\r\n\r\n", false},
      {"GET /a HTTP/1.0\r\n\r\n", false},
      {"GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    kept.clear();
    Client client(port);
    client.write(c.request);
    EXPECT_EQ(readUntil(client, "]"), "[/a]") << c.request;
    ASSERT_EQ(kept.size(), 1u) << c.request;
    EXPECT_EQ(kept[0], c.kept) << c.request;
    if (c.kept) {
      client.write(c.request);
      EXPECT_EQ(readUntil(client, "]"), "[/a]") << c.request;
      EXPECT_EQ(kept.size(), 2u) << c.request;
    } else {
      EXPECT_TRUE(closedSoon(client)) << c.request;
    }
  }
}

// A pipelined request waits for the reply before it: replies leave in order,
// and the handler never sees a second request while one is being answered.
TEST_F(KeepAlive, PipelinedRequestsAreAnsweredOneAtATimeInOrder) {
  Connection* waiting = nullptr;
  onEvent = [&](Connection* conn, EventType type, net::HttpMessage* msg) {
    if (type != EventType::Request) return;
    if (msg->uri == "/slow") {
      waiting = conn;  // answered later, as a transfer would
      return;
    }
    conn->send("[" + std::string(msg->uri) + "]");
    conn->flags |= Connection::kSendAndClose;
  };
  Client client(port);
  client.write("GET /slow HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n"
               "\r\nGET /c HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nxyzGET /d HTTP/1.1\r\n");
  clients.push_back(&client);
  pollUntil([] { return false; }, 50ms);
  clients.pop_back();
  ASSERT_EQ(requestEvents(), 1u);
  ASSERT_NE(waiting, nullptr);
  waiting->send("[/slow]");
  waiting->flags |= Connection::kSendAndClose;
  client.write("Host: h\r\n\r\n");
  EXPECT_EQ(readUntil(client, "[/d]"), "[/slow][/b][/c][/d]");
  ASSERT_EQ(requestEvents(), 4u);
  EXPECT_EQ(count(EventType::Close), 0u);
}

TEST_F(KeepAlive, AnIdleConnectionClosesAfterTheIdleTime) {
  manager.setIdleTimeout(300ms);
  Client client(port);
  client.write(kGet);
  EXPECT_EQ(readUntil(client, "]"), "[/a]");
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_TRUE(closedSoon(client));
  EXPECT_GE(std::chrono::steady_clock::now() - answered, 250ms);
  EXPECT_EQ(count(EventType::Close), 1u);
  EXPECT_EQ(requestEvents(), 1u);  // nothing delivered for the idle time
}

TEST_F(KeepAlive, TheLastRequestOfTheBoundClosesTheConnection) {
  manager.setMaxRequests(3);
  Client client(port);
  client.write(kGet + kGet + kGet + kGet);
  EXPECT_EQ(readUntil(client, "[/a][/a][/a]"), "[/a][/a][/a]");
  EXPECT_TRUE(closedSoon(client));
  EXPECT_EQ(kept, (std::vector<bool>{true, true, false}));
}

// Each request on a kept connection has the whole request time limit; one
// that does not arrive whole in it gets 408, and the connection closes.
TEST_F(KeepAlive, EveryRequestHasItsOwnTimeLimit) {
  manager.setRequestTimeout(400ms);
  manager.setIdleTimeout(10s);
  Client client(port);
  for (int i = 0; i < 3; ++i) {
    pollUntil([] { return false; }, 200ms);  // together longer than the limit
    client.write(kGet);
    EXPECT_EQ(readUntil(client, "]"), "[/a]") << i;
  }
  client.write("GET /half HTTP/1.1\r\n");
  EXPECT_EQ(readUntil(client, "[408]"), "[408]");
  EXPECT_TRUE(closedSoon(client));
}

// The send limit too holds for each reply: a client that stops reading in
// the middle of its second reply is closed as a new one would be.
TEST_F(KeepAlive, AClientThatStopsReadingOnAKeptConnectionIsClosed) {
  manager.setSendTimeout(300ms);
  onEvent = [](Connection* conn, EventType type, net::HttpMessage* msg) {
    if (type != EventType::Request) return;
    conn->send(msg->uri == "/big" ? std::string(16 * 1024 * 1024, 'b') : "[small]");
    conn->flags |= Connection::kSendAndClose;
  };
  Client client(port);
  client.write(kGet);
  EXPECT_EQ(readUntil(client, "]"), "[small]");
  pollUntil([] { return false; }, 400ms);  // idle longer than the send limit
  client.write("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
  clients.push_back(&client);
  EXPECT_TRUE(pollUntil([&] { return count(EventType::SendTimeout) == 1; }));
  clients.pop_back();
  EXPECT_TRUE(pollUntil([&] { return count(EventType::Close) == 1; }));
}

// Shapes that could make the proxy and another server read different
// requests from the same bytes: the 400 ends the connection, and nothing
// after it is taken as a request.
TEST_F(KeepAlive, AMalformedRequestClosesTheConnectionAfterIts400) {
  for (const char* bad : {
           "GET /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
           "0\r\n\r\n",
           "GET /x HTTP/1.1\r\nHost: h\r\nContent-Length : 3\r\n\r\nabc",
           "GET /x HTTP/1.1\r\nHost: h\r\nX-Folded: a\r\n b\r\n\r\n",
       }) {
    Client client(port);
    client.write(kGet + bad + kGet);
    EXPECT_EQ(readUntil(client, "[400]"), "[/a][400]") << bad;
    EXPECT_TRUE(closedSoon(client)) << bad;
  }
}

}  // namespace
}  // namespace nettest
