// One socket of the event layer: the listening socket or an accepted client.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/IpAddress.h"
#include "net/Http.h"

namespace net {

class RequestParser;
class SendBudget;

class Connection {
 public:
  // The reply to the current request is queued whole: once the send buffer
  // has drained, the connection closes, or, when keepAlive holds, goes on
  // with the next request.
  static constexpr unsigned kSendAndClose = 1u << 10;

  // A connection without a socket (fd -1) only buffers what is sent to it;
  // tests use such connections to look at replies. Its send buffer's memory
  // is drawn from budget when one is given.
  explicit Connection(int fd = -1, SendBudget* budget = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Appends bytes to the send buffer; the manager's poll writes them out.
  void send(const void* data, std::size_t length);
  void send(std::string_view text) { send(text.data(), text.size()); }
  // Takes text as the send buffer when nothing is pending, else appends it.
  void sendMoved(std::string&& text);

  // Bytes queued and not yet written to the socket.
  std::size_t pendingBytes() const { return sendBuffer.size() - sendOffset; }
  std::string_view pendingOutput() const {
    return std::string_view(sendBuffer).substr(sendOffset);
  }

  // Whether a producer may queue more: the manager's budget for every
  // client queue has room, or this queue is empty (see SendBudget).
  bool mayQueueMore() const;

  int fd() const { return socketFd; }
  bool isListening() const { return listening; }

  void* userData = nullptr;  // copied from the listening connection on accept
  // The client's address, taken on accept; a socketless connection stands
  // for a client on the device itself.
  IpAddress peer = IpAddress::v4(0x7f000001);
  // Header lines (each ended by CR LF) that the layer's user adds to every
  // reply it writes on this connection; the layer itself never reads them.
  std::string replyHeaders;
  unsigned flags = 0;        // kSendAndClose
  // Whether the connection serves another request after the current reply:
  // set by the manager for each request from what the request allows (RFC
  // 9112 9.3) and the request bound. The user clears it for a reply that
  // must end with the connection: one delimited by the close, one cut short.
  bool keepAlive = false;
  // The client of the current request reads chunked replies (HTTP/1.1).
  bool chunkedReplies = false;

 private:
  friend class Manager;

  // Drops length written bytes from the front of the send buffer.
  void consume(std::size_t length);
  // Tells the budget what the send buffer holds now.
  void reportHeld();

  // The send buffer's memory is drawn from it; none for socketless connections.
  SendBudget* budget = nullptr;
  std::size_t budgetHeld = 0;  // the buffer's capacity the budget was last told
  int socketFd;
  bool listening = false;
  // Counted against the manager's client limit while open.
  bool admitted = false;
  // A request has been delivered and its reply has not gone yet: one request
  // at a time, later bytes wait in unread.
  bool requestDelivered = false;
  std::size_t requestsDelivered = 0;
  // Bytes that came after the request being served (a pipelined request).
  std::string unread;
  // When the request must have arrived; set on accept and after each reply.
  std::chrono::steady_clock::time_point requestDeadline{};
  // A kept connection closes when no byte of a next request has come by
  // then; unset before the first request.
  std::chrono::steady_clock::time_point idleDeadline{};
  // When the queued reply last made progress (or began to wait); unset while
  // nothing is queued.
  std::chrono::steady_clock::time_point sendProgressAt{};
  // Bytes the kernel held unacknowledged then: when it holds fewer later, the
  // client has read some, even if the socket has not become writable yet.
  std::size_t kernelUnsentAt = 0;
  bool closing = false;           // close at once, whatever is queued
  EventHandler handler = nullptr;
  std::string sendBuffer;
  std::size_t sendOffset = 0;
  std::unique_ptr<RequestParser> parser;
};

}  // namespace net
