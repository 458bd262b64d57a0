// The upstream request made for one client request: collects the response head.
#pragma once

#include <optional>
#include <string>

#include "base/IpAddress.h"
#include "http/ResponseWriter.h"
#include "upstream/CurlEasy.h"

namespace net {
class Connection;
}

class MyCurl : public CurlEasy {
 public:
  MyCurl(const std::string& url, net::Connection* client);

  void writeHeader(const char* data, std::size_t length) override;

  // A new drive of the multi handle begins; a transfer that pauses itself
  // resumes here.
  virtual void startTurn() {}
  // Whether the transfer paused itself only to give others their turn: its
  // next bytes may already wait in libcurl, so the loop must not sleep.
  virtual bool hasYielded() const { return false; }
  // The transfer has ended with result and the upstream status (0 when none
  // arrived) and has left the multi handle: gives the client its answer
  // where that is still to be done. Called once, by completion.
  virtual void complete(CURLcode result, long httpCode) = 0;

  // Whether the transfer failed although an upstream status arrived (a
  // reset, a close before the announced length, a redirect loop, a
  // time-out): its body is incomplete whatever the status says. Logs
  // "Upstream request failed after its status: ..." when it did. A body the
  // transfer refused itself (a playlist too large) is not counted; its own
  // answer says why.
  bool reportFailureAfterStatus(CURLcode result, long httpCode) const;
  // Whether the transfer ended because its connection would have reached
  // the device's loopback for a client on the network
  // (guardConnectedAddress). Logs "Upstream address not allowed for a
  // network client: <address>" when it did; the client is then answered 403.
  bool reportRefusedAddress(CURLcode result) const;

  net::Connection* connection;
  HeaderList responseHeaders;
  bool headersComplete = false;
  // False when the proxy answers for cross-origin access itself: the
  // upstream's Access-Control-* lines are then not kept.
  bool keepCrossOriginHeaders = true;
  // Whether the transfer may connect to the device's loopback: only for a
  // client on loopback itself.
  bool mayReachLoopback = false;
  // The loopback address a connection was refused to since the last request
  // went out.
  std::optional<IpAddress> refusedAddress;
  // Connections libcurl had made for the transfer when its last request went
  // out, and whether it holds one (a socket opened, or a request sent).
  long connectionsMade = 0;
  bool holdsConnection = false;

 private:
  void dropContentLength();

  // The current block has a Transfer-Encoding: its Content-Length is not kept.
  bool transferCoded = false;
};
