// The time limits of upstream transfers.
#pragma once

#include <chrono>

struct UpstreamTimeLimits {
  // Name resolution and the connection (TLS included) together.
  std::chrono::milliseconds connect{15000};
  // A transfer that receives no byte this long fails. Paused transfers are
  // exempt: a slow client holds its transfer back for as long as it needs.
  std::chrono::seconds idle{60};
  // A timeshift window download not complete this long fails, however it
  // trickles: its players are answered without it meanwhile.
  std::chrono::milliseconds window{30000};
};
