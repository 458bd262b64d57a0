// The single-threaded loop that drives upstream transfers and client sockets.
#pragma once

#include <chrono>
#include <cstdint>

class ProxyServer;
class LogFile;

// When the log rotation check is due: on the first iteration, on every
// 1000th, and whenever a second has passed since the last check, so an idle
// server still rotates.
class RotationSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // True when iteration n (counted from 0) should check; the check then
  // counts as made at now.
  bool due(std::uint32_t n, Clock::time_point now);

 private:
  Clock::time_point lastCheck{};
};

// How long the poll may wait: not at all when a relay yielded (its next
// bytes are waiting, and nothing would wake the loop for them), otherwise up
// to a second (sockets, libcurl's timers and signals wake the loop anyway).
int pollTimeoutMs(bool relayYielded);

// Runs until a termination signal has set the stop flag. Exceptions of
// processTransfers end the loop and propagate.
void runMainLoop(ProxyServer& server, LogFile& logFile);
