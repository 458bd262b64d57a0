#include "upstream/MyCurl.h"

#include <strings.h>

#include <string_view>

namespace {

// Header names (as prefixes of the whole line) that are never relayed: the
// proxy writes its own Date and Connection lines, and the hop-by-hop ones
// describe the upstream connection, not the reply.
constexpr const char* kSkippedResponseHeaders[] = {
    "server", "date", "connection", "keep-alive", "transfer-encoding", "host"};

bool startsWith(const std::string& line, const char* prefix) {
  return strncasecmp(line.c_str(), prefix, std::char_traits<char>::length(prefix)) == 0;
}

bool isSkipped(const std::string& line) {
  for (const char* prefix : kSkippedResponseHeaders) {
    if (startsWith(line, prefix)) return true;
  }
  return false;
}

}  // namespace

MyCurl::MyCurl(const std::string& url, net::Connection* client)
    : CurlEasy(url), connection(client) {}

void MyCurl::writeHeader(const char* data, std::size_t length) {
  if (length == 0) return;
  if (data[0] == '\r' || data[0] == '\n') {
    headersComplete = true;
    return;
  }
  if (headersComplete) {
    // After a complete block only a status line starts a new one (the next
    // response after a followed redirect: only the last one counts). Any
    // other line is a trailer of a chunked body and is not part of the head.
    if (std::string_view(data, length).substr(0, 5) != "HTTP/") return;
    responseHeaders.clear();
    headersComplete = false;
  }
  std::string line = trim(std::string(data, length));
  if (isSkipped(line)) return;
  if (!keepCrossOriginHeaders && startsWith(line, "access-control-")) return;
  std::size_t colon = line.find(':');
  if (colon == std::string::npos) {
    responseHeaders.emplace_back(line, std::string());
  } else {
    responseHeaders.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
}
