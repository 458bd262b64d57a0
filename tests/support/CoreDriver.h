// Runs a ProxyCore in-process against loopback upstreams, with clients that
// are socketless connections buffering what the proxy sends them.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "Patience.h"
#include "app/ProxyCore.h"
#include "net/Http.h"

// A request message and the text its views point into.
class RequestMessage {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  explicit RequestMessage(std::string uri, std::string query = "", Headers headers = {})
      : uriText(std::move(uri)), queryText(std::move(query)), headerTexts(std::move(headers)) {
    message.method = "GET";
    message.uri = uriText;
    message.queryString = queryText;
    for (std::size_t i = 0; i < headerTexts.size() && i < net::HttpMessage::kHeaderSlots; ++i) {
      message.headerNames[i] = headerTexts[i].first;
      message.headerValues[i] = headerTexts[i].second;
    }
  }
  RequestMessage(const RequestMessage&) = delete;
  RequestMessage& operator=(const RequestMessage&) = delete;

  net::HttpMessage message;

 private:
  std::string uriText;
  std::string queryText;
  Headers headerTexts;
};

// Drives the core until no transfer is registered or the time is up.
inline bool runTransfers(ProxyCore& core,
                         std::chrono::milliseconds timeout = testsupport::kPatience) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!core.transfers.curlMulti.handles.empty() && std::chrono::steady_clock::now() < deadline) {
    core.processTransfers();
    core.transfers.curlMulti.wait(nullptr, 0, 10);
  }
  core.processTransfers();
  return core.transfers.curlMulti.handles.empty();
}
