// All request-processing state: the transfers and their tables, the
// timeshift session, the origins allowed cross-origin access, the names the
// proxy answers to.
#pragma once

#include <chrono>
#include <cstdint>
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
  // Whole seconds of CLOCK_MONOTONIC (steady_clock), which setting the wall
  // clock does not move, as devices do after boot (NTP) and when it steps
  // back: the time between a session's requests is measured on it. Tests
  // replace it.
  std::function<std::int64_t()> monotonicClock = [] {
    const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
    return std::int64_t{std::chrono::duration_cast<std::chrono::seconds>(sinceBoot).count()};
  };
  // Whole seconds since the epoch by the wall clock (CLOCK_REALTIME): archive
  // times are on this axis, so it tells a window that is not over yet from
  // one wholly in the past. Tests replace it.
  std::function<std::int64_t()> wallClock = [] {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::int64_t{std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count()};
  };
};
