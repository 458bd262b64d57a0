// All request-processing state: the transfers and their tables, the
// timeshift session, the origins allowed cross-origin access, the names the
// proxy answers to.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <utility>

#include "front/AllowedHosts.h"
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
  std::uint32_t playlistRequestCount = 0;
  // Wall clock in whole seconds since the epoch; tests replace it.
  std::function<std::time_t()> clock = [] { return std::time(nullptr); };
};
