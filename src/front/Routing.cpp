// Routing of upstream requests to a proxy mode, and the start of a transfer.
#include <strings.h>

#include <iostream>
#include <new>

#include "app/ProxyCore.h"
#include "net/Connection.h"
#include "net/QueryVar.h"
#include "upstream/TransparentProxyCurl.h"

namespace {

// Never forwarded: libcurl writes its own Host, and the upstream request is
// a GET without a body, so the body's framing must not travel either.
constexpr const char* kSkippedRequestHeaders[] = {"host", "transfer-encoding", "content-length",
                                                  "expect"};
// Also not forwarded on a window download: they concern the playlist the
// proxy writes, not the upstream's file (a Range made the upstream answer 206).
constexpr const char* kSkippedWindowHeaders[] = {"range", "if-range", "if-none-match",
                                                 "if-modified-since"};

template <std::size_t N>
bool nameIn(std::string_view name, const char* const (&names)[N]) {
  for (const char* candidate : names) {
    if (name.size() == std::char_traits<char>::length(candidate) &&
        strncasecmp(name.data(), candidate, name.size()) == 0) {
      return true;
    }
  }
  return false;
}

bool isForwarded(std::string_view name, bool isWindowDownload) {
  if (nameIn(name, kSkippedRequestHeaders)) return false;
  return !(isWindowDownload && nameIn(name, kSkippedWindowHeaders));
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
    if (!isForwarded(message.headerNames[i], request.isTimeshift)) continue;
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
