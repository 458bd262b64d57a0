// The single timeshift session: the held playlist and the played-duration clock.
#pragma once

#include <cstdint>
#include <string>

#include "playlist/Playlist.h"

struct ProxyRequest;

struct TimeshiftSession {
  TimeshiftSession() { reset(); }
  void reset();

  // The upstream playlist of the window that starts at startTime and is the
  // request's step_time long: the request's url with "timeshift.m3u8"
  // replaced by "<startTime>-<step_time>.m3u8", then "?token=" and the
  // percent-encoded token when the request carries one.
  std::string windowUrl(const ProxyRequest& request) const;

  std::string key;
  std::string headerBlock;  // kept upstream header lines, resent to the player
  Playlist playlist;
  std::int32_t startTime = 0;
  std::int32_t lastRequestTime = 0;
  float playedDuration = 0.0f;
  bool advance = false;
};
