// The running upstream transfers: the multi handle, and the tables that tie
// each transfer to the request it serves and to its client connection.
#pragma once

#include <map>
#include <memory>

#include "http/ProxyRequest.h"
#include "net/Http.h"
#include "upstream/CurlMulti.h"
#include "upstream/TimeLimits.h"

class CurlEasy;
class MyCurl;

// A transfer enters the three tables (requests, connections and the multi
// handle's handles) together in startTransfer, and leaves them together, and
// is destroyed, in one place: when it completes, when its client goes away,
// or, for a download that serves no client, when it is aborted by name.
class Transfers {
 public:
  Transfers() = default;
  // Destroys the transfers still registered, without answering anyone.
  ~Transfers();
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  // Adds the client's headers, TLS verification and the time limits (a
  // window download's whole-transfer limit besides),
  // registers the transfer in the tables and the multi handle. A request
  // without a client (a window download the players wait for) enters no
  // connections entry: no client's close ends it. Throws
  // CurlEasyException before anything is registered; the transfer is then
  // destroyed with the pointer.
  void startTransfer(const ProxyRequest& request, std::unique_ptr<MyCurl> transfer,
                     const net::HttpMessage& message);
  // Aborts and destroys the transfer serving a closing client connection.
  void abortTransfer(net::Connection* client);
  // Aborts and destroys a running transfer that serves no client, without
  // completing it; one that is no longer registered is left alone.
  void abortDownload(CurlEasy* download);
  // Resumes the relays due to go on, lets libcurl act on what the last wait
  // found ready and on its due timers, and completes every finished
  // transfer: its outcome logged, its client answered by the transfer
  // itself. True when a relay yielded in this turn: the next one is due at
  // once.
  bool processTransfers();

  CurlMulti curlMulti;
  std::map<CurlEasy*, ProxyRequest> requests;
  std::map<net::Connection*, CurlEasy*> connections;
  UpstreamTimeLimits upstreamLimits;
  // False while the proxy answers for cross-origin access itself.
  bool keepCrossOriginHeaders = true;

 private:
  void completeTransfer(CURL* easy, CURLcode result);
  // The one way out: takes the transfer serving client out of the three
  // tables and destroys it. A table that no longer held it is logged as a bug.
  void removeTransfer(CurlEasy* transfer, net::Connection* client);
};
