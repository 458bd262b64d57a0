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
    transferCoded = false;
  }
  // Views into libcurl's bytes: only the kept pairs are copied.
  const std::string_view line = trimView(std::string_view(data, length));
  const std::size_t colon = line.find(':');
  const std::string_view name = trimView(line.substr(0, colon));
  // A Transfer-Encoding frames the body, whatever Content-Length says
  // (RFC 9112 6.3); libcurl delivers the decoded body, so a Content-Length
  // relayed with it would cut it short or make the client wait.
  if (!transferCoded && equalsIgnoringCase(name, "transfer-encoding")) {
    transferCoded = true;
    dropContentLength();
  }
  if (transferCoded && equalsIgnoringCase(name, "content-length")) return;
  if (isDroppedResponseLine(line, keepCrossOriginHeaders)) return;
  if (colon == std::string_view::npos) {
    responseHeaders.emplace_back(line, std::string());
  } else {
    responseHeaders.emplace_back(name, trimView(line.substr(colon + 1)));
  }
}

void MyCurl::dropContentLength() {
  // The status line is first and never matches.
  for (auto pair = responseHeaders.begin(); pair != responseHeaders.end();) {
    pair = equalsIgnoringCase(pair->first, "content-length") ? responseHeaders.erase(pair)
                                                              : pair + 1;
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

bool MyCurl::reportRefusedAddress(CURLcode result) const {
  const bool refused = refusedAddress && (result == CURLE_COULDNT_CONNECT ||
                                          result == CURLE_ABORTED_BY_CALLBACK);
  if (refused) {
    std::clog << "Upstream address not allowed for a network client: " << refusedAddress->text()
              << std::endl;
  }
  return refused;
}
