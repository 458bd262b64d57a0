// A raw HTTP client for tests: sends bytes to a loopback port, reads the reply.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "Patience.h"

namespace testsupport {

using namespace std::chrono_literals;

bool canConnect(int port);

// Sends request as it stands and reads until the server closes or timeout
// passes. Returns everything received.
std::string rawRequest(int port, const std::string& request,
                       std::chrono::milliseconds timeout = kPatience);

// What one connection received, and whether the server closed it (rather
// than the time-out ending the read).
struct Exchange {
  std::string received;
  bool closedByServer = false;
};
Exchange sendAndRead(int port, const std::string& request,
                     std::chrono::milliseconds timeout = kPatience);

// "GET <target> HTTP/1.1" with a Host header and "Connection: close" (the
// reply is read until the close), then rawRequest.
std::string get(int port, const std::string& target, const std::string& extraHeaders = "",
                std::chrono::milliseconds timeout = kPatience);

// A reply split into its parts.
struct Reply {
  std::string statusLine;
  std::string head;  // everything before the empty line, CR LF included
  std::string body;
  std::multimap<std::string, std::string> headers;  // names in lower case
};
Reply parseReply(const std::string& raw);

// The head with the value of its Date line replaced by "<date>", so heads
// can be compared byte for byte.
std::string maskDate(const std::string& head);

}  // namespace testsupport
