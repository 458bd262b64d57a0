// A scripted HTTP/1.1 upstream server on loopback for tests. It runs in
// threads of its own, records every request it receives and answers each with
// a reply chosen by the test: any head, a plain or chunked body, a delay, a
// stall in the middle of the body, or a connection reset.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Patience.h"

namespace testsupport {

struct ReceivedRequest {
  std::string method;
  std::string target;  // as on the request line
  std::string path;    // target without its query
  std::string query;   // after "?", without it; empty when none
  // In arrival order, names and values as received.
  std::vector<std::pair<std::string, std::string>> headers;

  // Value of the first header of that name (any letter case).
  std::optional<std::string> header(std::string_view name) const;
  // How many headers of that name (any letter case) arrived.
  std::size_t headerCount(std::string_view name) const;
};

struct UpstreamReply {
  // Status line and header lines, each ended by CR LF; the empty line that
  // ends the head is added when sending.
  std::string head;
  std::string body;
  // Not 0: the body goes out chunked, in chunks of this size (the head should
  // then say "Transfer-Encoding: chunked").
  std::size_t chunkSize = 0;
  // Waits this long before answering.
  std::chrono::milliseconds delay{0};
  // Sends the head and this many body bytes, then holds the connection open
  // until the peer closes it, release() is called or the server stops.
  std::optional<std::size_t> stallAfter;
  // Resets the connection (TCP RST) instead of answering.
  bool reset = false;
  // Resets the connection once this many body bytes have been sent.
  std::optional<std::size_t> resetAfter;
  // Closes the connection after the reply (always so when the head announces
  // no length and the body is not chunked).
  bool close = false;

  // A complete reply with Content-Length.
  static UpstreamReply text(int status, const std::string& body,
                            const std::string& contentType = "text/plain");
  // A redirect to location, with an empty body.
  static UpstreamReply redirect(const std::string& location, int status = 302);
  // A 200 reply whose body goes out chunked.
  static UpstreamReply chunked(const std::string& body, std::size_t chunkSize,
                               const std::string& contentType = "video/mp2t");
};

class FakeUpstream {
 public:
  using Handler = std::function<UpstreamReply(const ReceivedRequest&)>;

  // Listens on a free port of an IPv4 address of the machine (loopback
  // unless told). Unknown paths get 404.
  explicit FakeUpstream(const std::string& address = "127.0.0.1");
  // Stops accepting, ends every connection and joins the threads.
  ~FakeUpstream();
  FakeUpstream(const FakeUpstream&) = delete;
  FakeUpstream& operator=(const FakeUpstream&) = delete;

  int port() const { return listenPort; }
  // "http://<address>:<port>" followed by path.
  std::string url(const std::string& path) const;

  // Answers requests for path (query ignored) with reply.
  void on(const std::string& path, UpstreamReply reply);
  // Answers every request that no on() path matches.
  void otherwise(Handler handler);
  // Shows every reply chosen to observer, on the server's thread, before it
  // goes out.
  using Observer = std::function<void(const ReceivedRequest&, const UpstreamReply&)>;
  void observe(Observer observer);

  // From now on a request that arrives on a connection which has already
  // carried one is not answered: the connection is closed at once, as by a
  // server whose keep-alive time ran out just as the request came.
  void closeReusedConnections() { closingReused = true; }

  // Lets stalled replies go on with the rest of their body.
  void release();

  std::vector<ReceivedRequest> requests() const;
  std::size_t requestCount() const;
  // Waits until at least count requests have arrived; false on time-out.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = kPatience) const;
  // Connections accepted so far.
  std::size_t connectionCount() const { return accepted; }
  // Bytes written to peers so far (heads and bodies).
  std::size_t bytesSent() const { return sent; }
  // Replies the peer went away from before they were complete.
  std::size_t abandonedCount() const { return abandonedReplies; }
  bool waitForAbandoned(std::size_t count, std::chrono::milliseconds timeout = kPatience) const;

 private:
  void acceptLoop();
  void serve(int fd);
  UpstreamReply replyFor(const ReceivedRequest& request);
  // false when the connection ended or the server stops.
  bool sendAll(int fd, std::string_view bytes);
  bool sendBody(int fd, const UpstreamReply& reply);
  bool stall(int fd);

  std::string listenAddress;
  int listenFd = -1;
  int listenPort = 0;
  std::atomic<bool> stopping{false};
  std::atomic<bool> released{false};
  std::atomic<bool> closingReused{false};
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::size_t> abandonedReplies{0};
  std::atomic<std::size_t> sent{0};

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, UpstreamReply> routes;
  Handler fallback;
  Observer observer;
  std::vector<ReceivedRequest> received;

  std::mutex threadsMutex;
  std::vector<std::thread> workers;
  std::thread acceptor;
};

}  // namespace testsupport
