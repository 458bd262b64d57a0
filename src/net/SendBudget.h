// The memory of every client connection's send queue, held against one
// limit: what slow and stalled clients together can make the process hold,
// whatever each of them does.
#pragma once

#include <cstddef>

namespace net {

class SendBudget {
 public:
  static constexpr std::size_t kDefaultLimit = 8 * 1024 * 1024;

  explicit SendBudget(std::size_t limit = kDefaultLimit) : limitBytes(limit) {}
  SendBudget(const SendBudget&) = delete;
  SendBudget& operator=(const SendBudget&) = delete;

  std::size_t limit() const { return limitBytes; }
  void setLimit(std::size_t limit) { limitBytes = limit; }
  // Bytes the send queues hold (their buffers, queued bytes and room).
  std::size_t held() const { return heldBytes; }

  // Whether a producer (a relay) may add to a queue that has ownQueued
  // bytes waiting: while the budget has room, and always into an empty
  // queue. A client that keeps up with its queue so gets its turns however
  // the others hold the budget, and the budget is passed by at most one
  // turn's bytes per producer.
  bool allowsMore(std::size_t ownQueued) const {
    return ownQueued == 0 || heldBytes < limitBytes;
  }
  // Half the budget is held: queues that drain hand their memory back
  // instead of keeping it for their next bytes.
  bool pressed() const { return heldBytes >= limitBytes / 2; }

  // The queues report what they take and give back.
  void take(std::size_t bytes) { heldBytes += bytes; }
  void giveBack(std::size_t bytes) { heldBytes -= bytes; }

 private:
  std::size_t limitBytes;
  std::size_t heldBytes = 0;
};

}  // namespace net
