/*
 * Plays an HTTP server over real sockets with replies scripted by the test. One acceptor thread
 * gives each connection a worker running serve(), which parses a request, lets replyFor() record
 * it and choose the reply, then sends head and body with whatever delay, stall or reset the reply
 * asks for. The routes, handlers and recorded requests are shared with the test's thread under
 * mutex, and the waiting methods sleep on changed. Socket waits are cut into short timed steps so
 * that the stopping flag set by the destructor is noticed.
 */
#include "FakeUpstream.h"

#include <arpa/inet.h>
#include <http_parser.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace testsupport {

namespace {

constexpr int kPollMs = 20;

// The sizes are compared first because a string_view need not end in a null: with equal sizes,
// strncasecmp stays inside both.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The leading line feed in the search ties the match to the start of a line, so
// "X-Content-Length:" does not count. The first header matches too, as the status line comes
// before it.
bool mentionsLength(const std::string& head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("\ncontent-length:") != std::string::npos;
}

// Reads one request from the bytes of a connection with libhttp-parser.
class RequestReader {
 public:
  // The parser reaches this object through parser.data, so a reader must stay where it was built.
  // No body callback is set: a request body is consumed but not kept.
  RequestReader() {
    http_parser_init(&parser, HTTP_REQUEST);
    parser.data = this;
    http_parser_settings_init(&settings);
    settings.on_url = [](http_parser* p, const char* at, std::size_t n) {
      of(p).request.target.append(at, n);
      return 0;
    };
    settings.on_header_field = [](http_parser* p, const char* at, std::size_t n) {
      RequestReader& r = of(p);
      // A name or value split over two reads arrives in several callbacks. A name piece starts a
      // new header only when the piece before it was not a name; otherwise it is appended to the
      // last one.
      if (!r.inName) r.request.headers.emplace_back();
      r.inName = true;
      r.request.headers.back().first.append(at, n);
      return 0;
    };
    settings.on_header_value = [](http_parser* p, const char* at, std::size_t n) {
      RequestReader& r = of(p);
      r.inName = false;
      r.request.headers.back().second.append(at, n);
      return 0;
    };
    settings.on_headers_complete = [](http_parser* p) {
      // Headers with an empty value get no value callback.
      of(p).inName = false;
      return 0;
    };
    settings.on_message_complete = [](http_parser* p) {
      of(p).complete = true;
      http_parser_pause(p, 1);  // leave a pipelined request in the buffer
      return 0;
    };
  }

  // Consumes bytes from buffer; true once a whole request has arrived.
  // Throws on a malformed request.
  bool feed(std::string& buffer) {
    // The buffer must not be empty here, because http_parser_execute takes a length of 0 as the
    // end of the input. HPE_PAUSED is the normal outcome of a finished request, since
    // on_message_complete pauses the parser.
    std::size_t used = http_parser_execute(&parser, &settings, buffer.data(), buffer.size());
    auto error = HTTP_PARSER_ERRNO(&parser);
    if (error != HPE_OK && error != HPE_PAUSED) throw std::runtime_error("bad request");
    buffer.erase(0, used);
    if (complete) {
      request.method = http_method_str(static_cast<http_method>(parser.method));
      // "/a?b=1" gives path "/a" and query "b=1". Without a "?", mark is npos and substr takes the
      // whole target as the path.
      std::size_t mark = request.target.find('?');
      request.path = request.target.substr(0, mark);
      if (mark != std::string::npos) request.query = request.target.substr(mark + 1);
      keepAlive = http_should_keep_alive(&parser) != 0;
    }
    return complete;
  }

  ReceivedRequest request;
  bool keepAlive = false;

 private:
  static RequestReader& of(http_parser* p) { return *static_cast<RequestReader*>(p->data); }

  http_parser parser;
  http_parser_settings settings;
  bool inName = false;
  bool complete = false;
};

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (sameName(n, name)) return v;
  }
  return std::nullopt;
}

std::size_t ReceivedRequest::headerCount(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& h) { return sameName(h.first, name); }));
}

UpstreamReply UpstreamReply::text(int status, const std::string& body,
                                  const std::string& contentType) {
  UpstreamReply reply;
  reply.head = "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: " + contentType +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  reply.body = body;
  return reply;
}

UpstreamReply UpstreamReply::redirect(const std::string& location, int status) {
  UpstreamReply reply;
  reply.head = "HTTP/1.1 " + std::to_string(status) + " Redirect\r\nLocation: " + location +
               "\r\nContent-Length: 0\r\n";
  return reply;
}

UpstreamReply UpstreamReply::chunked(const std::string& body, std::size_t chunkSize,
                                     const std::string& contentType) {
  UpstreamReply reply;
  reply.head = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
               "\r\nTransfer-Encoding: chunked\r\n";
  reply.body = body;
  reply.chunkSize = chunkSize;
  return reply;
}

FakeUpstream::FakeUpstream(const std::string& address) : listenAddress(address) {
  listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port in addr is still 0, which lets the kernel pick a free one; getsockname then writes
  // the real port back into addr.
  socklen_t length = sizeof addr;
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
      ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd, 128) != 0 ||
      ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::close(listenFd);
    throw std::runtime_error("fake upstream cannot listen");
  }
  listenPort = ntohs(addr.sin_port);
  // Started last, since the new thread uses listenFd at once and the constructor can no longer
  // fail by then.
  acceptor = std::thread([this] { acceptLoop(); });
}

FakeUpstream::~FakeUpstream() {
  // The acceptor is joined before the workers because it is the one that adds to the list; after
  // that the list cannot grow while it is being joined.
  stopping = true;
  acceptor.join();
  ::close(listenFd);
  std::lock_guard<std::mutex> lock(threadsMutex);
  for (auto& worker : workers) worker.join();
}

std::string FakeUpstream::url(const std::string& path) const {
  return "http://" + listenAddress + ":" + std::to_string(listenPort) + path;
}

// A second call for the same path replaces the first reply. Routes may be changed while the server
// runs, and later requests see the change.
void FakeUpstream::on(const std::string& path, UpstreamReply reply) {
  std::lock_guard<std::mutex> lock(mutex);
  routes[path] = std::move(reply);
}

void FakeUpstream::otherwise(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex);
  fallback = std::move(handler);
}

void FakeUpstream::observe(Observer shown) {
  std::lock_guard<std::mutex> lock(mutex);
  observer = std::move(shown);
}

// This lasts: a reply with stallAfter that is sent after the call no longer holds either, because
// stall() finds the flag set.
void FakeUpstream::release() { released = true; }

std::vector<ReceivedRequest> FakeUpstream::requests() const {
  std::lock_guard<std::mutex> lock(mutex);
  return received;
}

std::size_t FakeUpstream::requestCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return received.size();
}

bool FakeUpstream::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex);
  // Requests are counted when they have been read, before any delay or reply, so a true result
  // does not mean that they were answered.
  return changed.wait_for(lock, timeout, [&] { return received.size() >= count; });
}

bool FakeUpstream::waitForAbandoned(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, timeout, [&] { return abandonedReplies >= count; });
}

void FakeUpstream::acceptLoop() {
  while (!stopping) {
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    int fd = ::accept(listenFd, nullptr, nullptr);
    if (fd < 0) continue;
    ++accepted;
    // With a send time-out, a send blocked by a peer that does not read fails with EAGAIN after 20
    // ms, which lets sendAll() look at stopping again.
    timeval timeout{0, kPollMs * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // The head and the body go out in separate writes: without this, the
    // body of every small reply waited for the peer's delayed ACK.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(threadsMutex);
    workers.emplace_back([this, fd] { serve(fd); });
  }
}

UpstreamReply FakeUpstream::replyFor(const ReceivedRequest& request) {
  UpstreamReply reply;
  Observer shown;
  {
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(request);
    changed.notify_all();
    auto route = routes.find(request.path);
    if (route != routes.end()) {
      reply = route->second;
    } else {
      // The handler runs with mutex held, so it must not call members that lock it, such as on()
      // or requests(): that would deadlock.
      reply = fallback ? fallback(request) : UpstreamReply::text(404, "");
    }
    shown = observer;
  }
  // The observer was copied under the lock and is called after its release, so it may call back
  // into this server.
  if (shown) shown(request, reply);
  return reply;
}

void FakeUpstream::serve(int fd) {
  // The buffer outlives the readers: bytes of a pipelined request stay in it for the next round,
  // while each request gets a fresh parser.
  std::string buffer;
  bool open = true;
  bool abandoned = false;  // the peer went away before the reply was complete
  for (std::size_t served = 0; open && !stopping; ++served) {
    RequestReader reader;
    bool complete = false;
    try {
      // Leftover bytes are tried before polling, because a request already in the buffer would not
      // make the socket readable again.
      complete = !buffer.empty() && reader.feed(buffer);
      while (!complete && !stopping) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        char chunk[16384];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        complete = reader.feed(buffer);
      }
    } catch (const std::exception&) {
      break;
    }
    // A request dropped for closingReused never reaches replyFor(), so it is neither recorded nor
    // counted.
    if (!complete || (served > 0 && closingReused)) break;

    UpstreamReply reply = replyFor(reader.request);
    // The delay is slept in steps of 5 ms so that a stop can cut it short. It is rounded up: 12 ms
    // takes three steps, at least 15 ms.
    for (auto waited = std::chrono::milliseconds(0); waited < reply.delay && !stopping;
         waited += std::chrono::milliseconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (reply.reset) {
      // Lingering switched on with a time of 0 makes close() drop unsent data and send RST instead
      // of the usual FIN.
      linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      ::close(fd);
      return;
    }
    if (!sendAll(fd, reply.head + "\r\n") || !sendBody(fd, reply)) {
      // A send that failed because this server is stopping is not the peer's doing and is not
      // counted.
      abandoned = !stopping;
      break;
    }
    if (reply.resetAfter) {
      linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      ::close(fd);
      return;
    }
    // The connection can be reused only if the peer can tell where the body ends, by chunks or by
    // a length; otherwise the close has to mark the end.
    open = !reply.close && reader.keepAlive && (reply.chunkSize != 0 || mentionsLength(reply.head));
  }
  if (abandoned) {
    // The counter is atomic, yet it is raised under mutex so that a waiter cannot miss the wake-up
    // between its check and its sleep.
    std::lock_guard<std::mutex> lock(mutex);
    ++abandonedReplies;
    changed.notify_all();
  } else {
    // Graceful close: no reset that could cut off what the peer has not read.
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    // Reads on until the peer closes, since closing with unread input would make TCP send a reset.
    // At most 50 rounds of up to 20 ms bound this to about a second.
    for (int i = 0; i < 50; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kPollMs) > 0 && ::recv(fd, sink, sizeof sink, 0) <= 0) break;
    }
  }
  ::close(fd);
}

bool FakeUpstream::sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (stopping) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would by default
    // end the whole test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool FakeUpstream::sendBody(int fd, const UpstreamReply& reply) {
  std::string_view body = reply.body;
  // With a body of 100 bytes, stallAfter 40 and chunkSize 16, cut is 40: chunks of 16, 16 and 8 go
  // out, then the stall, then 16, 16, 16 and 12.
  std::size_t cut = std::min({body.size(), reply.stallAfter.value_or(body.size()),
                              reply.resetAfter.value_or(body.size())});
  auto sendPart = [&](std::string_view part) {
    if (reply.chunkSize == 0) return sendAll(fd, part);
    // An empty part sends nothing. That matters because a chunk of size 0 would end the body
    // early.
    for (std::size_t at = 0; at < part.size(); at += reply.chunkSize) {
      std::string_view chunk = part.substr(at, reply.chunkSize);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      if (!sendAll(fd, size) || !sendAll(fd, chunk) || !sendAll(fd, "\r\n")) return false;
    }
    return true;
  };
  if (!sendPart(body.substr(0, cut))) return false;
  // The reset wins over a stall, and the last chunk is left out, so a chunked body stays visibly
  // incomplete.
  if (reply.resetAfter) return true;
  if (reply.stallAfter && !stall(fd)) return false;
  if (!sendPart(body.substr(cut))) return false;
  return reply.chunkSize == 0 || sendAll(fd, "0\r\n\r\n");
}

// Input is read and thrown away only to notice the peer closing, which returns false and makes
// serve() count the reply as abandoned.
bool FakeUpstream::stall(int fd) {
  while (!released && !stopping) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    char sink[4096];
    if (::recv(fd, sink, sizeof sink, 0) <= 0) return false;
  }
  return !stopping;
}

}  // namespace testsupport
