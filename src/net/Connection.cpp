#include "net/Connection.h"

#include <unistd.h>

#include "net/RequestParser.h"
#include "net/SendBudget.h"

namespace net {

namespace {
// Written bytes are dropped from the front of the send buffer only once this
// many have gathered and they are at least half of it, so that the erase is
// amortised over many writes.
constexpr std::size_t kCompactThreshold = 256 * 1024;
// While the budget is pressed, a queue that has drained keeps no more memory
// than this for the next bytes: the rest goes back to the clients that wait.
constexpr std::size_t kKeptWhenPressed = 16 * 1024;
}  // namespace

Connection::Connection(int fd, SendBudget* budget) : budget(budget), socketFd(fd) {}

Connection::~Connection() {
  if (budget) budget->giveBack(budgetHeld);
  if (socketFd >= 0) ::close(socketFd);
}

void Connection::reportHeld() {
  if (!budget) return;
  // A short text lives inside the string itself and holds nothing apart.
  const std::size_t inside = std::string().capacity();
  const std::size_t held = sendBuffer.capacity() > inside ? sendBuffer.capacity() : 0;
  if (held > budgetHeld) {
    budget->take(held - budgetHeld);
  } else {
    budget->giveBack(budgetHeld - held);
  }
  budgetHeld = held;
}

bool Connection::mayQueueMore() const { return !budget || budget->allowsMore(pendingBytes()); }

void Connection::send(const void* data, std::size_t length) {
  if (length == 0) return;
  if (sendOffset == sendBuffer.size()) {
    sendBuffer.clear();
    sendOffset = 0;
  } else if (sendBuffer.size() + length > sendBuffer.capacity() &&
             sendOffset >= sendBuffer.size() - sendOffset) {
    // Moving the pending bytes to the front beats a larger buffer: the
    // buffer keeps its size, the heap does not grow and shrink on every
    // relay turn, and what is moved is never more than what was written
    // since the last move.
    sendBuffer.erase(0, sendOffset);
    sendOffset = 0;
  }
  sendBuffer.append(static_cast<const char*>(data), length);
  reportHeld();
}

void Connection::sendMoved(std::string&& text) {
  if (sendOffset != sendBuffer.size()) {
    send(std::string_view(text));
    return;
  }
  sendBuffer = std::move(text);
  sendOffset = 0;
  reportHeld();
}

void Connection::consume(std::size_t length) {
  sendOffset += length;
  if (sendOffset == sendBuffer.size()) {
    sendBuffer.clear();
    sendOffset = 0;
    if (budget && budget->pressed() && sendBuffer.capacity() > kKeptWhenPressed) {
      std::string().swap(sendBuffer);
      reportHeld();
    }
  } else if (sendOffset >= kCompactThreshold && sendOffset * 2 >= sendBuffer.size()) {
    sendBuffer.erase(0, sendOffset);
    sendOffset = 0;
  }
}

}  // namespace net
