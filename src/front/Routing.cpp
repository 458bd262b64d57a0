#include "front/Routing.h"

#include <iostream>
#include <memory>
#include <string>

#include "base/Counters.h"
#include "front/ClientNetworks.h"
#include "http/RangeStart.h"
#include "net/Connection.h"
#include "upstream/TransparentProxyCurl.h"

namespace {

// A segment (or any other file) relayed as it arrives. A segment request
// ends a run of playlist requests of its player's session, and tells the
// session what the player fetched last.
void passThrough(ProxyState& state, const ProxyRequest& request, const net::HttpMessage& message) {
  state.sessions.segmentFetched(request.client->peer.text(), message.uri, message.queryString,
                                rangeStart(message));
  auto transfer =
      std::make_unique<TransparentProxyCurl>(request.withToken(request.url), request.client);
  if (request.headOnly) transfer->askHeadOnly();
  state.transfers.startTransfer(request, std::move(transfer), message);
}

}  // namespace

void routeRequest(ProxyState& state, net::Connection* client, net::HttpMessage* message) {
  ProxyRequest request;
  request.client = client;
  request.mayReachLoopback = mayReachLoopback(client->peer);
  request.fill(*message);
  std::clog << "Using " << (request.isTimeshift ? "rewrite proxy" : "transparent proxy")
            << std::endl;
  counters().countRequest(request.isTimeshift ? RequestMode::timeshift : RequestMode::passThrough);
  if (request.isTimeshift) {
    handleTimeshiftRequest(state, request, *message);
  } else {
    passThrough(state, request, *message);
  }
}

void handleTimeshiftRequest(ProxyState& state, ProxyRequest& request,
                            const net::HttpMessage& message) {
  state.sessions.handleRequest(state.transfers, request, message,
                               WindowClocks{state.monotonicClock(), state.wallClock()});
}
