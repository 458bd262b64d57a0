// A transfer that relays the upstream response to its client as it arrives.
#pragma once

#include <cstddef>

#include "upstream/MyCurl.h"

class TransparentProxyCurl : public MyCurl {
 public:
  // Back-pressure: above this many bytes queued for the client the transfer
  // is paused, and it resumes once the queue has drained below the second.
  static constexpr std::size_t kPauseAbove = 1024 * 1024;
  static constexpr std::size_t kResumeBelow = 256 * 1024;

  TransparentProxyCurl(const std::string& url, net::Connection* client);

  // Relays the head before the first bytes, then the bytes; pauses the
  // transfer while the client lags behind.
  void writeData(const char* data, std::size_t length) override;

  // Resumes a paused transfer once its client has drained enough.
  void resumeIfDrained();

  // The answer at completion for a response of which nothing was relayed:
  // an upstream error status as a status-only reply, the head of a complete
  // response without body, or 502 when the transfer failed after a status
  // (a redirect loop, a refused redirect, a reply cut short).
  void finish(CURLcode result, long httpCode);

  bool headRelayed = false;
  bool paused = false;

 private:
  void relayHead();
};
