// Drives a net::Manager in-process against real loopback client sockets.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Patience.h"
#include "net/Manager.h"

namespace nettest {

using namespace std::chrono_literals;

// A copy of one delivered event, made while its views were valid.
struct Event {
  net::EventType type;
  net::Connection* conn = nullptr;
  std::string method, uri, query;
  std::vector<std::pair<std::string, std::string>> headers;  // the filled slots
  bool lastSlotEmpty = true;
  int errorStatus = 0;
};

// The port a listening socket is bound to.
int localPort(int fd);

// A client socket connected to 127.0.0.1:port, non-blocking; closed on destruction.
class Client {
 public:
  explicit Client(int port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  int fd() const { return socketFd; }
  // Queues bytes the socket could not take yet; flush() pushes them on.
  void write(const std::string& bytes);
  bool flush();
  // Reads what has arrived; returns false once the server has closed.
  bool readAvailable(std::string& into);
  void close();

 private:
  int socketFd = -1;
  std::string unsent;
};

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override;

  // Polls the manager (and flushes the clients) until done() holds or time
  // runs out; returns done().
  bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = testsupport::kPatience);
  // Sends bytes from a client and polls until the manager has delivered a
  // request event or time runs out.
  bool sendAndWait(Client& client, const std::string& bytes);
  // Reads from the client until the server closes it; polls meanwhile.
  std::string readUntilClosed(Client& client, std::chrono::milliseconds limit = testsupport::kPatience);
  std::size_t count(net::EventType type) const;
  std::size_t requestEvents() const;  // Request and BadRequest
  std::vector<Event> requests() const;  // the Request and BadRequest events

  static void handle(net::Connection* conn, net::EventType type, net::HttpMessage* msg);

  std::vector<Event> events;
  // Extra behaviour of the handler, run after the event is recorded.
  std::function<void(net::Connection*, net::EventType, net::HttpMessage*)> onEvent;
  std::vector<Client*> clients;  // flushed by pollUntil
  net::Connection* listener = nullptr;
  int port = 0;
  net::Manager manager;  // last: its destructor delivers Close events
};

}  // namespace nettest
