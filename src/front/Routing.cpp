#include "front/Routing.h"

#include <iostream>
#include <memory>
#include <string>

#include "http/RangeStart.h"
#include "timeshift/TimeshiftHandler.h"
#include "upstream/TransparentProxyCurl.h"

namespace {

// A segment (or any other file) relayed as it arrives. A segment request
// ends a run of playlist requests, and tells the session what the player
// fetched last.
void passThrough(ProxyState& state, const ProxyRequest& request, const net::HttpMessage& message) {
  state.playlistRequestCount = 0;
  state.session.segmentFetched(message.uri, message.queryString, rangeStart(message));
  state.transfers.startTransfer(
      request, std::make_unique<TransparentProxyCurl>(request.withToken(request.url), request.client),
      message);
}

}  // namespace

void routeRequest(ProxyState& state, net::Connection* client, net::HttpMessage* message) {
  ProxyRequest request;
  request.client = client;
  request.fill(*message);
  std::clog << "Using " << (request.isTimeshift ? "rewrite proxy" : "transparent proxy")
            << std::endl;
  if (request.isTimeshift) {
    handleTimeshiftRequest(state, request, *message);
  } else {
    passThrough(state, request, *message);
  }
}

void handleTimeshiftRequest(ProxyState& state, ProxyRequest& request,
                            const net::HttpMessage& message) {
  handleTimeshiftRequest(state.session, state.transfers, request, message,
                         ++state.playlistRequestCount,
                         WindowClocks{state.monotonicClock(), state.wallClock()});
}
