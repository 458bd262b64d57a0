// The event manager: owns every connection, polls them and delivers events.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "net/Http.h"
#include "net/SendBudget.h"

namespace net {

class Manager {
 public:
  // Waits on the descriptors like poll(2). The user may replace it to wait on
  // descriptors of its own in the same call (an upstream library's sockets).
  using WaitFunction = std::function<int(pollfd* fds, nfds_t count, int timeoutMs)>;

  // Writes to clients never raise SIGPIPE (they are sent with MSG_NOSIGNAL).
  Manager();
  // Same as free().
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Listens on "HOST:PORT", "PORT" or "[IPV6]:PORT". Returns the listening
  // connection, or nullptr when the address cannot be parsed or bound.
  Connection* bind(const std::string& address, EventHandler handler);

  // Takes over a connected stream socket (one end of a socketpair, for
  // example) as if it had been accepted: its bytes are parsed as a request
  // and its events go to handler. Closes fd and returns nullptr when it
  // cannot be made non-blocking.
  Connection* adopt(int fd, EventHandler handler, void* userData = nullptr);

  // Waits up to timeoutMs for socket activity, then accepts, reads, delivers
  // events, writes send buffers and closes finished connections. Does
  // nothing when called from a handler.
  void poll(int timeoutMs, const WaitFunction& wait = {});

  // One last poll with timeout 0, then closes every connection (a Close event
  // each, the listening ones included). Safe to call twice. Called from a
  // handler, it marks every connection to be closed by the poll under way
  // (those that poll has already passed, by the next one).
  void free();

  std::size_t connectionCount() const { return connections.size(); }

  // At most this many clients are served at once: a connection becomes one
  // with its first complete request and stays one until it closes. A
  // request that finds every slot taken is not delivered; its connection
  // gets a TooManyClients event instead (its handler answers and closes
  // it). Connections still sending their request take no slot. No limit
  // unless set.
  void setMaxClients(std::size_t limit) { maxClients = limit; }
  std::size_t clientCount() const { return admittedClients; }
  std::size_t clientLimit() const { return maxClients; }

  // What every client connection's send queue draws from.
  SendBudget& sendBudget() { return budget; }

  // A client that has not sent its whole request this long after it was
  // accepted gets a BadRequest event with status 408; its handler answers
  // and closes it. Zero: no limit. Applies to connections accepted later.
  static constexpr std::chrono::milliseconds kDefaultRequestTimeout{60000};
  void setRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout = timeout; }

  // A client whose queued reply makes no progress this long (it reads
  // nothing) gets a SendTimeout event and is closed. Zero: no limit.
  static constexpr std::chrono::milliseconds kDefaultSendTimeout{60000};
  void setSendTimeout(std::chrono::milliseconds timeout) { sendTimeout = timeout; }

  // A connection whose request allows it stays open after its reply for the
  // next one, until it has waited this long without a byte of a next
  // request, and up to this many requests (the last reply says it closes).
  // One request: every reply closes its connection.
  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{15000};
  static constexpr std::size_t kDefaultMaxRequests = 1000;
  void setIdleTimeout(std::chrono::milliseconds timeout) { idleTimeout = timeout; }
  void setMaxRequests(std::size_t count) { maxRequests = count; }

 private:
  void acceptClients(Connection& listener);
  // Counts a connection whose request has come against the client limit
  // (once); false when the limit leaves no room for it.
  bool admit(Connection& conn);
  // Out of descriptors: accepts the next client on the spare descriptor and
  // closes it at once, so that it is told instead of left waiting and the
  // listener does not stay readable. False when that was not possible.
  bool refuseClient(Connection& listener, int error);
  void readFrom(Connection& conn);
  // Starts the request time limit of a connection just taken in.
  void startRequestClock(Connection& conn);
  // BadRequest 408 for every client past its deadline; returns how long the
  // next poll may wait for the earliest deadline still ahead (or timeoutMs).
  void expireRequests(std::chrono::steady_clock::time_point now);
  int waitUntilNextDeadline(int timeoutMs, std::chrono::steady_clock::time_point now) const;
  // Starts or stops the send clock of each client as its queue fills or
  // empties; SendTimeout and close for every client past its send deadline.
  void expireStalledSends(std::chrono::steady_clock::time_point now);
  void startSendClock(Connection& conn, std::chrono::steady_clock::time_point now);
  void received(Connection& conn, const char* data, std::size_t length);
  // Parses bytes of the next request; delivers it once it is whole, keeping
  // what follows it for after its reply.
  void parseRequest(Connection& conn, const char* data, std::size_t length);
  // After a reply has gone on a kept connection: ready for the next request,
  // which may have come already.
  void awaitNextRequest(Connection& conn);
  // Whether the socket is read in this poll: not while bytes of a next
  // request are already waiting beyond a bound.
  static bool readsMore(const Connection& conn);
  // Kept after a reply, and no byte of a next request has come yet.
  static bool waitsIdle(const Connection& conn);
  void writeTo(Connection& conn);
  // Sends what was queued since the last poll (a finished transfer's reply,
  // relayed bytes) before waiting: a reply that drains and closes its
  // connection then needs no wake-up of its own. True when a queue of a
  // connection that stays open drained.
  bool writeFreshReplies();
  // Closes connections that failed, hit EOF, or drained with kSendAndClose
  // and are not kept; a kept one goes on with its next request.
  void closeFinished();
  void closeConnection(std::list<std::unique_ptr<Connection>>::iterator it);
  void deliver(Connection& conn, EventType type, HttpMessage* msg);

  // Declared before the connections, which give their bytes back to it.
  SendBudget budget;
  std::size_t maxClients = std::numeric_limits<std::size_t>::max();
  std::size_t admittedClients = 0;
  std::list<std::unique_ptr<Connection>> connections;
  // Reused by every poll: the descriptors waited on and their connections.
  std::vector<pollfd> pollSet;
  std::vector<Connection*> polled;
  std::unique_ptr<char[]> readBuffer;
  int spareFd = -1;  // held in reserve for refusing clients
  std::chrono::milliseconds requestTimeout = kDefaultRequestTimeout;
  std::chrono::milliseconds sendTimeout = kDefaultSendTimeout;
  std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout;
  std::size_t maxRequests = kDefaultMaxRequests;
  // While refusing is not possible either, listeners are not polled until then.
  std::chrono::steady_clock::time_point acceptPausedUntil{};
  bool polling = false;
  bool freeing = false;
};

}  // namespace net
