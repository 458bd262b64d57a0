// Events and the parsed request that the event layer hands to its user.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace net {

class Connection;

enum class EventType {
  Request,     // a complete request arrived; the message is filled
  // The request could not be read: message->errorStatus is 400 (malformed),
  // 413 (head too large), 431 (more header lines than the message holds) or
  // 408 (not complete within the request time limit). The connection closes
  // after the reply: what follows in the stream cannot be trusted.
  BadRequest,
  Close,       // the connection is being closed; no message
  // Delivered to a listening connection: a client had to be refused (accepted
  // and closed at once) because the process is out of descriptors;
  // message->errorStatus holds the errno of the failed accept.
  Refused,
  // The queued reply made no progress for the send time limit: the client
  // reads nothing. The connection is closed right after; no message.
  SendTimeout,
  // A complete request came while the client limit was reached: it is not
  // delivered, and the handler answers and closes the connection. No message.
  TooManyClients,
};

// One parsed request. The views point into the connection's receive buffer
// and stay valid only during the event that delivers them.
struct HttpMessage {
  static constexpr std::size_t kHeaderSlots = 40;

  std::string_view method;
  std::string_view uri;          // the path, without the query string
  std::string_view queryString;  // after the "?", without it; empty when none
  // The headers present come first; the first empty name ends them, so at
  // most kHeaderSlots - 1 are filled.
  std::array<std::string_view, kHeaderSlots> headerNames{};
  std::array<std::string_view, kHeaderSlots> headerValues{};
  // HTTP/1.1 or later: Host is required, and chunked replies are understood.
  bool http11 = false;
  int errorStatus = 0;  // only for EventType::BadRequest and EventType::Refused
};

// The one handler of a listening connection, copied to every accepted one.
// It must not throw; the layer closes the connection if it does.
using EventHandler = void (*)(Connection* conn, EventType type, HttpMessage* msg);

}  // namespace net
