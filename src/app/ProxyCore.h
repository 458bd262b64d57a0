// All request-processing state: transfers and their tables, the timeshift session.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>

#include "front/CrossOrigin.h"
#include "net/Http.h"
#include "timeshift/ProxyRequest.h"
#include "timeshift/TimeshiftSession.h"
#include "upstream/CurlMulti.h"
#include "upstream/TimeLimits.h"

class CurlEasy;
class MyCurl;
class DownloadCurl;

class ProxyCore {
 public:
  ProxyCore() = default;
  ProxyCore(const ProxyCore&) = delete;
  ProxyCore& operator=(const ProxyCore&) = delete;

  // One curl_multi_perform, then the completion of every finished transfer.
  void processTransfers();
  // Sends a request whose path names an upstream URL to its proxy mode.
  void routeRequest(net::Connection* client, net::HttpMessage* message);
  // Adds the client's headers, TLS verification and the time limits, registers the transfer
  // in the tables and the multi handle. Throws CurlEasyException before
  // anything is registered; the transfer is then destroyed with the pointer.
  void startTransfer(const ProxyRequest& request, std::unique_ptr<MyCurl> transfer,
                     const net::HttpMessage& message);
  // Aborts and destroys the transfer serving a closing client connection.
  void abortTransfer(net::Connection* client);

  void handleTimeshiftRequest(ProxyRequest& request, const net::HttpMessage& message);
  void processDownloadedPlaylist(DownloadCurl& download, const ProxyRequest& request);
  void sendPlaylist(const ProxyRequest& request);

  CurlMulti curlMulti;
  std::map<CurlEasy*, ProxyRequest> requests;
  std::map<net::Connection*, CurlEasy*> connections;
  TimeshiftSession session;
  CrossOrigin crossOrigin;  // the origins allowed by --allow-origin
  std::uint32_t playlistRequestCount = 0;
  UpstreamTimeLimits upstreamLimits;
  // Wall clock in whole seconds since the epoch; tests replace it.
  std::function<std::time_t()> clock = [] { return std::time(nullptr); };
};
