// The upstream request made for one client request: collects the response head.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "upstream/CurlEasy.h"

namespace net {
class Connection;
}

// Ordered (name, value) pairs; the status line is the first pair, with an empty value.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

class MyCurl : public CurlEasy {
 public:
  MyCurl(const std::string& url, net::Connection* client);

  void writeHeader(const char* data, std::size_t length) override;

  net::Connection* connection;
  HeaderList responseHeaders;
  bool headersComplete = false;
  // False when the proxy answers for cross-origin access itself: the
  // upstream's Access-Control-* lines are then not kept.
  bool keepCrossOriginHeaders = true;
};

#include "playlist/Trim.h"
