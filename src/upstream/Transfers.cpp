// Starting, driving, completing and aborting upstream transfers.
#include "upstream/Transfers.h"

#include <iostream>
#include <new>
#include <string>

#include "http/HeaderRules.h"
#include "http/ResponseWriter.h"
#include "net/Connection.h"
#include "upstream/MyCurl.h"
#include "upstream/SourcePosition.h"

namespace {

// "Name: value"; an empty value as "Name;", the form in which libcurl sends a
// header with an empty value instead of dropping it.
std::string headerLine(std::string_view name, std::string_view value) {
  std::string line(name);
  if (value.empty()) return line + ";";
  return line.append(": ").append(value);
}

void forwardClientHeaders(MyCurl& transfer, bool isWindowDownload,
                          const net::HttpMessage& message) {
  for (std::size_t i = 0; i < net::HttpMessage::kHeaderSlots && !message.headerNames[i].empty();
       ++i) {
    if (isDroppedRequestHeader(message.headerNames[i], isWindowDownload, message)) continue;
    std::string line = headerLine(message.headerNames[i], message.headerValues[i]);
    curl_slist* list = curl_slist_append(transfer.requestHeaders, line.c_str());
    if (!list) throw std::bad_alloc();
    transfer.requestHeaders = list;
  }
  transfer.check(curl_easy_setopt(transfer.handle, CURLOPT_HTTPHEADER, transfer.requestHeaders));
}

void setTimeLimits(MyCurl& transfer, const UpstreamTimeLimits& limits, bool isWindowDownload) {
  if (isWindowDownload) {
    transfer.check(curl_easy_setopt(transfer.handle, CURLOPT_TIMEOUT_MS,
                                    static_cast<long>(limits.window.count())));
  }
  transfer.check(curl_easy_setopt(transfer.handle, CURLOPT_CONNECTTIMEOUT_MS,
                                  static_cast<long>(limits.connect.count())));
  // Less than a byte a second for that long: libcurl skips paused transfers.
  transfer.check(curl_easy_setopt(transfer.handle, CURLOPT_LOW_SPEED_LIMIT, 1L));
  transfer.check(curl_easy_setopt(transfer.handle, CURLOPT_LOW_SPEED_TIME,
                                  static_cast<long>(limits.idle.count())));
}

void logOutcome(long httpCode, CURLcode result) {
  std::clog << "Upstream request finished with ";
  if (httpCode != 0) {
    std::clog << "HTTP code " << httpCode << " (" << statusReason(static_cast<int>(httpCode))
              << ")";
  } else {
    std::clog << "error #" << result << " (" << curl_easy_strerror(result) << ")";
  }
  std::clog << std::endl;
}

}  // namespace

Transfers::~Transfers() {
  // Normally only downloads that serve no client are left: closing the
  // clients has aborted every other transfer.
  while (!connections.empty()) {
    removeTransfer(connections.begin()->second, connections.begin()->first);
  }
  while (!requests.empty()) removeTransfer(requests.begin()->first, requests.begin()->second.client);
}

void Transfers::startTransfer(const ProxyRequest& request, std::unique_ptr<MyCurl> transfer,
                              const net::HttpMessage& message) {
  forwardClientHeaders(*transfer, request.isTimeshift, message);
  transfer->keepCrossOriginHeaders = keepCrossOriginHeaders;
  transfer->check(curl_easy_setopt(transfer->handle, CURLOPT_SSL_VERIFYPEER, 1L));
  setTimeLimits(*transfer, upstreamLimits, request.isTimeshift);

  // From here the tables own the transfer; undo the entries made so far if
  // one of them cannot be made.
  CurlEasy* owned = transfer.get();
  try {
    requests[owned] = request;
    if (request.client) connections[request.client] = owned;
    curlMulti.add(owned);
  } catch (...) {
    requests.erase(owned);
    if (request.client) connections.erase(request.client);
    throw;
  }
  transfer.release();
}

void Transfers::abortTransfer(net::Connection* client) {
  auto served = connections.find(client);
  if (served == connections.end()) return;  // no transfer, or it has finished
  std::clog << "Aborting active upstream connection" << std::endl;
  removeTransfer(served->second, client);
}

void Transfers::abortDownload(CurlEasy* download) {
  auto entry = requests.find(download);
  if (entry == requests.end()) return;
  std::clog << "Aborting active upstream connection" << std::endl;
  removeTransfer(download, entry->second.client);
}

bool Transfers::processTransfers() {
  // Resumes the relays that yielded, and those held back for a slow client
  // which has caught up.
  for (const auto& entry : connections) static_cast<MyCurl*>(entry.second)->startTurn();
  curlMulti.act([this](CURL* easy, CURLcode result) { completeTransfer(easy, result); });
  for (const auto& entry : connections) {
    if (static_cast<MyCurl*>(entry.second)->hasYielded()) return true;
  }
  return false;
}

void Transfers::completeTransfer(CURL* easy, CURLcode result) {
  auto handle = curlMulti.handles.find(easy);
  if (handle == curlMulti.handles.end()) return;
  CurlEasy* transfer = handle->second;
  transfer->code = result;
  curlMulti.remove(easy);

  auto entry = requests.find(transfer);
  if (entry == requests.end()) {
    std::clog << "Bug: request not found, " << SOURCE_POSITION << std::endl;
    return;
  }
  net::Connection* client = entry->second.client;
  if (client) closeAfterReply(client);

  long httpCode = 0;
  transfer->check(curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &httpCode));
  logOutcome(httpCode, result);
  // Only startTransfer enters requests, and it takes MyCurl transfers.
  static_cast<MyCurl*>(transfer)->complete(result, httpCode);

  removeTransfer(transfer, client);
}

void Transfers::removeTransfer(CurlEasy* transfer, net::Connection* client) {
  if (requests.erase(transfer) == 0) {
    std::clog << "Bug: request not found, " << SOURCE_POSITION << std::endl;
  }
  if (client && connections.erase(client) == 0) {
    std::clog << "Bug: curl not found, " << SOURCE_POSITION << std::endl;
  }
  // The handle leaves the multi handle before the transfer destroys it.
  if (curlMulti.handles.count(transfer->handle) != 0) curlMulti.remove(transfer->handle);
  delete transfer;
}
