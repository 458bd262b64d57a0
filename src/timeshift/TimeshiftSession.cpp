#include "timeshift/TimeshiftSession.h"

void TimeshiftSession::reset() {
  key.clear();
  headerBlock.clear();
  playlist.clear();
  startTime = 0;
  lastRequestTime = 0;
  playedDuration = 0.0f;
  advance = false;
}
