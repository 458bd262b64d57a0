// The single timeshift session: the held playlist and the played-duration clock.
#pragma once

#include <cstdint>
#include <string>

#include "playlist/Playlist.h"

struct TimeshiftSession {
  TimeshiftSession() { reset(); }
  void reset();

  std::string key;
  std::string headerBlock;  // kept upstream header lines, resent to the player
  Playlist playlist;
  std::int32_t startTime = 0;
  std::int32_t lastRequestTime = 0;
  float playedDuration = 0.0f;
  bool advance = false;
};
