// A transfer that relays the upstream response to its client as it arrives.
#pragma once

#include <cstddef>

#include "upstream/MyCurl.h"

class TransparentProxyCurl : public MyCurl {
 public:
  // Back-pressure: above this many bytes queued for the client the transfer
  // is paused, and it resumes once the queue has drained below the second.
  // It is also paused while the budget of all client queues is used up, and
  // resumes once it has room again or the client's queue is empty.
  static constexpr std::size_t kPauseAbove = 1024 * 1024;
  static constexpr std::size_t kResumeBelow = 256 * 1024;
  // libcurl keeps reading while its socket has data; after this many bytes in
  // one drive of the multi handle the transfer yields, so that the bytes
  // reach the client (and other transfers get their turn) without waiting
  // for the whole burst.
  static constexpr std::size_t kYieldAfter = 256 * 1024;

  enum class Pause { None, Yield, BackPressure };

  TransparentProxyCurl(const std::string& url, net::Connection* client);

  // For a HEAD request: the upstream is asked with HEAD too, and its head is
  // relayed at completion without a body.
  void askHeadOnly();

  // Relays the head before the first bytes, then the bytes; pauses the
  // transfer while the client lags behind or when it has had its share.
  void writeData(const char* data, std::size_t length) override;

  // A new drive of the multi handle begins: resumes a transfer that yielded,
  // or that was held back and whose client has drained.
  void startTurn() override;
  bool hasYielded() const override { return pause == Pause::Yield; }

  // 502 when no upstream status arrived, otherwise finish.
  void complete(CURLcode result, long httpCode) override;

  // The answer at completion for a response of which nothing was relayed:
  // an upstream error status as a status-only reply, the head of a complete
  // response without body, or 502 when the transfer failed after a status
  // (a redirect loop, a refused redirect, a reply cut short).
  void finish(CURLcode result, long httpCode);

  bool headRelayed = false;
  Pause pause = Pause::None;

 private:
  // The head, with the body's framing decided: the upstream's length, none
  // (HEAD, 204, 304), chunks on a kept HTTP/1.1 connection, else the close.
  void relayHead();
  // After the last body bytes: the last chunk; a body cut short closes the
  // connection instead, so the client sees it end early.
  void endBody(CURLcode result);

  bool headOnly = false;
  bool chunked = false;

  std::size_t relayedThisTurn = 0;
};
