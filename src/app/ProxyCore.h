// The request-processing state the application owns, with the operations
// the main loop and the event handler reach it by.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "front/ProxyState.h"
#include "front/Routing.h"
#include "http/ProxyRequest.h"
#include "net/Http.h"
#include "timeshift/PlaylistRefresh.h"
#include "timeshift/PlaylistResponse.h"
#include "timeshift/TimeshiftHandler.h"
#include "upstream/MyCurl.h"

class DownloadCurl;

// The state is ProxyState's: transfers (with curlMulti, requests and
// connections), session, crossOrigin, playlistRequestCount and clock. Each
// operation hands over to the layer that does the work.
class ProxyCore : public ProxyState {
 public:
  // libcurl's turn, then the completion of every finished transfer, then
  // the answers to players whose wait for a window download is over; true
  // when a relay yielded and the next turn is due at once.
  bool processTransfers() {
    const bool yielded = transfers.processTransfers();
    answerOverdueWaits(session, std::chrono::steady_clock::now());
    return yielded;
  }
  // Milliseconds until the next player waiting for a window download is
  // due an answer, or limitMs when that is later or none waits.
  int msUntilWindowDeadline(int limitMs) const {
    const std::optional<WindowInProgress::Deadline> due = session.window.nextDeadline();
    if (!due) return limitMs;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *due - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, limitMs));
  }
  // Sends a request whose path names an upstream URL to its proxy mode.
  void routeRequest(net::Connection* client, net::HttpMessage* message) {
    ::routeRequest(*this, client, message);
  }
  // Registers a transfer in the tables and the multi handle (see Transfers).
  void startTransfer(const ProxyRequest& request, std::unique_ptr<MyCurl> transfer,
                     const net::HttpMessage& message) {
    transfers.startTransfer(request, std::move(transfer), message);
  }
  // Aborts and destroys the transfer serving a closing client connection.
  void abortTransfer(net::Connection* client) { transfers.abortTransfer(client); }

  void handleTimeshiftRequest(ProxyRequest& request, const net::HttpMessage& message) {
    ::handleTimeshiftRequest(*this, request, message);
  }
  void processDownloadedPlaylist(DownloadCurl& download, const ProxyRequest& request) {
    const WindowAsk ask{request.windowStart, request.params.at("step_time").number,
                        monotonicClock(), wallClock()};
    ::processDownloadedPlaylist(session, download, request, ask);
  }
  void sendPlaylist(const ProxyRequest& request) { ::sendPlaylist(session, request); }
};
