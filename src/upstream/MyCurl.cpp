#include "upstream/MyCurl.h"

#include <iostream>
#include <string_view>

#include "base/Text.h"
#include "http/HeaderRules.h"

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
  if (isDroppedResponseLine(line, keepCrossOriginHeaders)) return;
  std::size_t colon = line.find(':');
  if (colon == std::string::npos) {
    responseHeaders.emplace_back(line, std::string());
  } else {
    responseHeaders.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
}

bool MyCurl::reportFailureAfterStatus(CURLcode result, long httpCode) const {
  const bool failed = httpCode != 0 && result != CURLE_OK &&
                      result != CURLE_HTTP_RETURNED_ERROR && !refuseData;
  if (failed) {
    std::clog << "Upstream request failed after its status: error #" << result << " ("
              << curl_easy_strerror(result) << ")" << std::endl;
  }
  return failed;
}
