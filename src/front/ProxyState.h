// All request-processing state: the transfers and their tables, the
// timeshift session, the origins allowed cross-origin access, the names the
// proxy answers to, the clients it serves.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "front/AllowedHosts.h"
#include "front/ClientNetworks.h"
#include "front/CrossOrigin.h"
#include "timeshift/TimeshiftSession.h"
#include "upstream/Transfers.h"

struct ProxyState {
  ProxyState() = default;
  ProxyState(const ProxyState&) = delete;
  ProxyState& operator=(const ProxyState&) = delete;

  // The origins of --allow-origin. While any is allowed the proxy answers
  // for cross-origin access alone, so upstream Access-Control-* lines are no
  // longer kept.
  void allowOrigins(CrossOrigin origins) {
    crossOrigin = std::move(origins);
    transfers.keepCrossOriginHeaders = !crossOrigin.enabled();
  }

  Transfers transfers;
  TimeshiftSession session;
  CrossOrigin crossOrigin;
  // The names of --allow-host besides IP literals and localhost.
  AllowedHosts allowedHosts;
  // The clients served: the device's networks, or loopback and those of
  // --allow-client.
  ClientNetworks allowedClients = ClientNetworks::homeNetworks();
  std::uint32_t playlistRequestCount = 0;
  // Whole seconds of CLOCK_MONOTONIC (steady_clock), which setting the wall
  // clock does not move, as devices do after boot (NTP) and when it steps
  // back: the time between a session's requests is measured on it. Tests
  // replace it.
  std::function<std::int64_t()> monotonicClock = [] {
    const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
    return std::int64_t{std::chrono::duration_cast<std::chrono::seconds>(sinceBoot).count()};
  };
};
