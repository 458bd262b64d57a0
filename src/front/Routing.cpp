// Routing of upstream requests to a proxy mode, and the start of a transfer.
#include <iostream>
#include <new>

#include "app/ProxyCore.h"
#include "net/Connection.h"
#include "net/QueryVar.h"
#include "upstream/TransparentProxyCurl.h"

namespace {

// Never forwarded: libcurl writes its own Host, and the upstream request is
// a GET without a body, so the body's framing must not travel either.
// Hop-by-hop headers describe the client's connection to the proxy, not the
// request (RFC 9110 7.6.1); a forwarded "Connection: close" would also end
// every upstream connection after one request.
constexpr const char* kSkippedRequestHeaders[] = {
    "host",       "transfer-encoding", "content-length", "expect", "connection",
    "keep-alive", "proxy-connection",  "te",             "upgrade"};
// Also not forwarded on a window download: they concern the playlist the
// proxy writes, not the upstream's file (a Range made the upstream answer 206).
constexpr const char* kSkippedWindowHeaders[] = {"range", "if-range", "if-none-match",
                                                  "if-modified-since"};

template <std::size_t N>
bool nameIn(std::string_view name, const char* const (&names)[N]) {
  for (const char* candidate : names) {
    if (net::equalsIgnoringCase(name, candidate)) return true;
  }
  return false;
}

// Whether name is one of the comma-separated options of a Connection header.
bool namedByConnection(std::string_view name, std::string_view options) {
  while (!options.empty()) {
    std::size_t comma = options.find(',');
    std::string_view option = options.substr(0, comma);
    std::size_t first = option.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      option = option.substr(first, option.find_last_not_of(" \t") - first + 1);
      if (net::equalsIgnoringCase(name, option)) return true;
    }
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return false;
}

// The one list of client headers that stay behind: the fixed ones above and
// every header that one of the client's Connection headers names.
bool isDropped(std::string_view name, bool isWindowDownload, const net::HttpMessage& message) {
  if (nameIn(name, kSkippedRequestHeaders)) return true;
  if (isWindowDownload && nameIn(name, kSkippedWindowHeaders)) return true;
  for (std::size_t i = 0; i < net::HttpMessage::kHeaderSlots && !message.headerNames[i].empty();
       ++i) {
    if (net::equalsIgnoringCase(message.headerNames[i], "connection") &&
        namedByConnection(name, message.headerValues[i])) {
      return true;
    }
  }
  return false;
}

// "Name: value"; an empty value as "Name;", the form in which libcurl sends a
// header with an empty value instead of dropping it.
std::string headerLine(std::string_view name, std::string_view value) {
  std::string line(name);
  if (value.empty()) return line + ";";
  return line.append(": ").append(value);
}

}  // namespace

void ProxyCore::routeRequest(net::Connection* client, net::HttpMessage* message) {
  ProxyRequest request;
  request.client = client;
  request.fill(*message);
  std::clog << "Using " << (request.isTimeshift ? "rewrite proxy" : "transparent proxy")
            << std::endl;
  if (request.isTimeshift) {
    handleTimeshiftRequest(request, *message);
    return;
  }
  playlistRequestCount = 0;
  std::string target(message->uri);
  if (!message->queryString.empty()) target.append("?").append(message->queryString);
  session.segmentFetched(target);
  std::string url = request.url;
  auto token = request.params.find("token");
  // Encoded, so that a token holding "&", "+", "#", "%" or blanks reaches the
  // upstream with the value the player sent.
  if (token != request.params.end()) url += "?token=" + net::percentEncode(token->second.text);
  startTransfer(request, std::make_unique<TransparentProxyCurl>(url, client), *message);
}

void ProxyCore::startTransfer(const ProxyRequest& request, std::unique_ptr<MyCurl> transfer,
                              const net::HttpMessage& message) {
  for (std::size_t i = 0; i < net::HttpMessage::kHeaderSlots && !message.headerNames[i].empty();
       ++i) {
    if (isDropped(message.headerNames[i], request.isTimeshift, message)) continue;
    std::string line = headerLine(message.headerNames[i], message.headerValues[i]);
    curl_slist* list = curl_slist_append(transfer->requestHeaders, line.c_str());
    if (!list) throw std::bad_alloc();
    transfer->requestHeaders = list;
  }
  transfer->check(curl_easy_setopt(transfer->handle, CURLOPT_HTTPHEADER, transfer->requestHeaders));
  transfer->keepCrossOriginHeaders = !crossOrigin.enabled();
  transfer->check(curl_easy_setopt(transfer->handle, CURLOPT_SSL_VERIFYPEER, 1L));
  transfer->check(curl_easy_setopt(transfer->handle, CURLOPT_CONNECTTIMEOUT_MS,
                                   static_cast<long>(upstreamLimits.connect.count())));
  // Less than a byte a second for that long: libcurl skips paused transfers.
  transfer->check(curl_easy_setopt(transfer->handle, CURLOPT_LOW_SPEED_LIMIT, 1L));
  transfer->check(curl_easy_setopt(transfer->handle, CURLOPT_LOW_SPEED_TIME,
                                   static_cast<long>(upstreamLimits.idle.count())));

  // From here the tables own the transfer; undo the entries made so far if
  // one of them cannot be made.
  CurlEasy* owned = transfer.get();
  try {
    requests[owned] = request;
    connections[request.client] = owned;
    curlMulti.add(owned);
  } catch (...) {
    requests.erase(owned);
    connections.erase(request.client);
    throw;
  }
  transfer.release();
}
