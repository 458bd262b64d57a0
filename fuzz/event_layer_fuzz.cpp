// Fuzz entry for the request path of the event layer: bytes go into a client
// connection in arbitrary pieces, the manager polls them in, and the events
// that come out are checked against a parse of the same bytes in one piece.
//
// Input: byte 0 holds the options (bit 0: the client half-closes at the end
// instead of staying open until the manager is freed; bits 1-3: how many
// piece lengths follow), then that many bytes, each a piece length less one,
// used in turn; the rest is what the client sends.
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/Connection.h"
#include "net/Manager.h"
#include "net/RequestParser.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "event layer invariant broken: %s\n", what);
    std::abort();
  }
}

// A copy of what a request event carried, to outlive the event.
struct SeenRequest {
  std::string method, uri, query;
  std::vector<std::pair<std::string, std::string>> headers;

  explicit SeenRequest(const net::HttpMessage& msg)
      : method(msg.method), uri(msg.uri), query(msg.queryString) {
    for (std::size_t i = 0; i < net::HttpMessage::kHeaderSlots && !msg.headerNames[i].empty(); ++i) {
      headers.emplace_back(msg.headerNames[i], msg.headerValues[i]);
    }
  }
  bool operator==(const SeenRequest& other) const {
    return method == other.method && uri == other.uri && query == other.query &&
           headers == other.headers;
  }
};

struct Event {
  net::EventType type;
  int errorStatus = 0;
  std::vector<SeenRequest> request;  // one for a Request event
};

constexpr std::string_view kReply = "HTTP/1.1 204 No Content\r\nConnection:close\r\n\r\n";

std::vector<Event>* events = nullptr;

void checkMessage(const net::HttpMessage& msg) {
  require(!msg.method.empty(), "a request has a method");
  require(msg.uri.find('?') == std::string_view::npos, "the path holds no query");
  std::size_t filled = 0;
  while (filled < net::HttpMessage::kHeaderSlots && !msg.headerNames[filled].empty()) ++filled;
  require(filled < net::HttpMessage::kHeaderSlots, "one header slot stays empty");
  for (std::size_t i = 0; i < filled; ++i) {
    for (std::string_view text : {msg.headerNames[i], msg.headerValues[i]}) {
      require(text.find_first_of("\r\n") == std::string_view::npos, "no line break in a header");
    }
    std::string_view value = msg.headerValues[i];
    require(value.empty() || (value.back() != ' ' && value.back() != '\t'),
            "header values carry no trailing blanks");
  }
}

// Answers every request so that the write path and the close after the
// drained reply run too.
void handler(net::Connection* conn, net::EventType type, net::HttpMessage* msg) {
  Event event{type, 0, {}};
  if (type == net::EventType::Request) {
    checkMessage(*msg);
    event.request.emplace_back(*msg);
  } else if (type == net::EventType::BadRequest) {
    event.errorStatus = msg->errorStatus;
  }
  if (type != net::EventType::Close) {
    conn->send(kReply);
    conn->flags |= net::Connection::kSendAndClose;
  }
  events->push_back(std::move(event));
}

struct Input {
  bool halfCloseAtEnd = false;
  std::vector<std::size_t> pieces;  // lengths used in turn; empty: one piece
  std::string_view payload;
};

Input decode(const std::uint8_t* data, std::size_t size) {
  Input input;
  if (size == 0) return input;
  const std::uint8_t options = data[0];
  input.halfCloseAtEnd = (options & 1) != 0;
  std::size_t count = (options >> 1) & 7;
  std::size_t at = 1;
  for (; at < size && input.pieces.size() < count; ++at) input.pieces.push_back(data[at] + 1u);
  input.payload = std::string_view(reinterpret_cast<const char*>(data) + at, size - at);
  return input;
}

// Reads what the manager wrote to the client end; the socket is non-blocking.
std::string drain(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// Sends the payload piece by piece, letting the manager poll after each.
// Stops early once the manager has closed its end.
void sendInPieces(net::Manager& manager, int client, const Input& input) {
  std::size_t sent = 0;
  std::size_t turn = 0;
  // Bounded: every round sends at least one byte or is one of a few retries.
  for (int retries = 0; sent < input.payload.size() && manager.connectionCount() > 0;) {
    std::size_t length = input.payload.size() - sent;
    if (!input.pieces.empty()) {
      std::size_t piece = input.pieces[turn++ % input.pieces.size()];
      if (piece < length) length = piece;
    }
    ssize_t n = ::send(client, input.payload.data() + sent, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent += static_cast<std::size_t>(n);
    manager.poll(0);
    if (n < 0 && ((errno != EAGAIN && errno != EWOULDBLOCK) || ++retries > 16)) break;
  }
}

// The outcome of parsing the whole payload at once.
std::pair<net::RequestParser::State, std::vector<SeenRequest>> parseWhole(std::string_view payload) {
  net::RequestParser parser;
  auto state = parser.feed(payload.data(), payload.size());
  std::vector<SeenRequest> seen;
  if (state == net::RequestParser::State::Complete) seen.emplace_back(parser.message());
  return {state, seen};
}

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A head that asks for it is told to go on before its body comes, when the
// body comes after the head; what went before the reply proper.
std::string_view withoutContinue(std::string_view replies, std::string_view payload) {
  std::string lower(payload);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("100-continue") == std::string::npos) return replies;
  if (replies.substr(0, kContinue.size()) == kContinue) replies.remove_prefix(kContinue.size());
  return replies;
}

void checkEvents(const std::vector<Event>& seen, const Input& input, const std::string& written) {
  const std::string_view replies = withoutContinue(written, input.payload);
  require(!seen.empty() && seen.back().type == net::EventType::Close, "the last event is Close");
  std::size_t closes = 0;
  for (const Event& e : seen) closes += e.type == net::EventType::Close;
  require(closes == 1, "exactly one Close event");
  require(seen.size() <= 2, "at most one request event before the Close");

  auto [state, whole] = parseWhole(input.payload);
  using State = net::RequestParser::State;
  if (state == State::Reading) {
    require(seen.size() == 1, "no request event for an unfinished request");
    require(replies.empty(), "nothing written without a request event");
    return;
  }
  require(seen.size() == 2, "a finished request gives one event");
  const Event& first = seen.front();
  if (state == State::Complete) {
    require(first.type == net::EventType::Request, "a complete request gives a Request event");
    require(first.request == whole, "the pieces give the request of the whole");
  } else {
    require(first.type == net::EventType::BadRequest, "a bad request gives a BadRequest event");
    const int status = state == State::TooLarge         ? 413
                       : state == State::TooManyHeaders ? 431
                                                        : 400;
    require(first.errorStatus == status,
            "the pieces give the error status of the whole");
  }
  require(replies == kReply, "the reply reaches the client whole");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = decode(data, size);
  int ends[2];
  require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "socketpair");
  std::vector<Event> seen;
  events = &seen;
  std::string replies;
  {
    net::Manager manager;
    manager.setMaxRequests(1);  // one request and its reply, then the close
    require(manager.adopt(ends[0], handler) != nullptr, "adopt a connected socket");
    sendInPieces(manager, ends[1], input);
    if (input.halfCloseAtEnd) {
      ::shutdown(ends[1], SHUT_WR);
      // The end of input closes the connection within a few polls.
      for (int i = 0; i < 8 && manager.connectionCount() > 0; ++i) manager.poll(0);
      require(manager.connectionCount() == 0, "end of input closes the connection");
    }
    manager.poll(0);
    replies = drain(ends[1]);
  }  // the manager closes whatever is left
  events = nullptr;
  ::close(ends[1]);
  checkEvents(seen, input, replies);
  return 0;
}
