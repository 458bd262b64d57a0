// Fuzz entry for a kept client connection: requests, pipelined or one after
// another, go into a connection in arbitrary pieces, every request is
// answered, and what the client reads must be what a parse of the same
// bytes in one piece, request after request, says it should read.
//
// Input: byte 0 holds how many piece lengths follow (bits 0-2), then that
// many bytes, each a piece length less one, used in turn; the rest is what
// the client sends.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "net/Connection.h"
#include "net/Manager.h"
#include "net/RequestParser.h"

namespace {

constexpr std::size_t kMaxRequests = 4;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "kept connection invariant broken: %s\n", what);
    std::abort();
  }
}

// The reply to one request: it names everything the request carried and
// whether the connection is kept, so that any difference shows in the bytes.
std::string replyTo(const net::HttpMessage& msg, bool kept) {
  std::string text = std::string(msg.method) + " " + std::string(msg.uri) + "?" +
                     std::string(msg.queryString) + (msg.http11 ? " 1.1" : " 1.0");
  for (std::size_t i = 0; i < net::HttpMessage::kHeaderSlots && !msg.headerNames[i].empty(); ++i) {
    text += "|" + std::string(msg.headerNames[i]) + "=" + std::string(msg.headerValues[i]);
  }
  return "HTTP/1.1 200 OK\r\nConnection:" + std::string(kept ? "keep-alive" : "close") +
         "\r\nContent-Length:" + std::to_string(text.size()) + "\r\n\r\n" + text;
}

std::string statusReply(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " \r\nConnection:close\r\n\r\n";
}

void handler(net::Connection* conn, net::EventType type, net::HttpMessage* msg) {
  if (type == net::EventType::Request) {
    conn->send(replyTo(*msg, conn->keepAlive));
  } else if (type == net::EventType::BadRequest) {
    require(!conn->keepAlive, "a bad request ends its connection");
    conn->send(statusReply(msg->errorStatus));
  } else {
    return;
  }
  conn->flags |= net::Connection::kSendAndClose;
}

// What the client should read: each request parsed in one piece from where
// the one before it ended; the connection ends with a request that is bad,
// not kept, or not complete.
struct Expected {
  std::string replies;
  bool closed = false;
};

Expected expectedFor(std::string_view payload) {
  Expected expected;
  for (std::size_t answered = 0; !payload.empty();) {
    net::RequestParser parser;
    const net::RequestParser::State state = parser.feed(payload.data(), payload.size());
    using State = net::RequestParser::State;
    if (state == State::Reading) break;
    if (state != State::Complete) {
      expected.replies += statusReply(state == State::TooLarge         ? 413
                                      : state == State::TooManyHeaders ? 431
                                                                       : 400);
      expected.closed = true;
      break;
    }
    const bool kept = parser.keepAlive() && ++answered < kMaxRequests;
    expected.replies += replyTo(parser.message(), kept);
    payload.remove_prefix(parser.taken());
    if (!kept) {
      expected.closed = true;
      break;
    }
  }
  return expected;
}

struct Input {
  std::vector<std::size_t> pieces;  // lengths used in turn; empty: one piece
  std::string_view payload;
};

Input decode(const std::uint8_t* data, std::size_t size) {
  Input input;
  if (size == 0) return input;
  const std::size_t count = data[0] & 7;
  std::size_t at = 1;
  for (; at < size && input.pieces.size() < count; ++at) input.pieces.push_back(data[at] + 1u);
  input.payload = std::string_view(reinterpret_cast<const char*>(data) + at, size - at);
  return input;
}

void drainInto(int fd, std::string& got) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// Sends the payload piece by piece, polling and reading the replies after
// each, then polls until nothing more comes. Bounded in rounds.
std::string exchange(net::Manager& manager, int client, const Input& input) {
  std::string got;
  std::size_t sent = 0;
  std::size_t turn = 0;
  for (int retries = 0; sent < input.payload.size() && manager.connectionCount() > 0;) {
    std::size_t length = input.payload.size() - sent;
    if (!input.pieces.empty()) {
      std::size_t piece = input.pieces[turn++ % input.pieces.size()];
      if (piece < length) length = piece;
    }
    ssize_t n = ::send(client, input.payload.data() + sent, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent += static_cast<std::size_t>(n);
    manager.poll(0);
    drainInto(client, got);
    if (n < 0 && ((errno != EAGAIN && errno != EWOULDBLOCK) || ++retries > 16)) break;
  }
  for (int quiet = 0, round = 0; quiet < 3 && round < 64; ++round) {
    const std::size_t before = got.size();
    manager.poll(0);
    drainInto(client, got);
    quiet = got.size() == before ? quiet + 1 : 0;
  }
  return got;
}

// A client that waits for "100 Continue" is told so whenever its head comes
// before its body: that depends on the pieces, and is no reply of its own.
std::string withoutContinues(std::string replies) {
  for (std::size_t at; (at = replies.find(kContinue)) != std::string::npos;) {
    replies.erase(at, kContinue.size());
  }
  return replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = decode(data, size);
  int ends[2];
  require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "socketpair");
  std::string got;
  bool open = false;
  {
    net::Manager manager;
    // No clock may decide anything here: only the bytes do.
    manager.setRequestTimeout(std::chrono::milliseconds(0));
    manager.setSendTimeout(std::chrono::milliseconds(0));
    manager.setIdleTimeout(std::chrono::milliseconds(0));
    manager.setMaxRequests(kMaxRequests);
    require(manager.adopt(ends[0], handler) != nullptr, "adopt a connected socket");
    got = exchange(manager, ends[1], input);
    open = manager.connectionCount() == 1;
  }
  ::close(ends[1]);
  const Expected expected = expectedFor(input.payload);
  require(withoutContinues(got) == expected.replies, "the pieces give the replies of the whole");
  require(open != expected.closed, "the connection ends where the whole says");
  return 0;
}
