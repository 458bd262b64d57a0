#include "app/MainLoop.h"

#include <iostream>

#include "app/LogFile.h"
#include "app/ProxyServer.h"
#include "app/Signals.h"
#include "app/StopSignalGate.h"

bool RotationSchedule::due(std::uint32_t n, Clock::time_point now) {
  if (n % 1000 != 0 && now - lastCheck < std::chrono::seconds(1)) return false;
  lastCheck = now;
  return true;
}

int pollTimeoutMs(bool relayYielded) { return relayYielded ? 0 : 1000; }

void runMainLoop(ProxyServer& server, LogFile& logFile) {
  CurlMulti& curlMulti = server.core.transfers.curlMulti;
  StopSignalGate stopGate;
  // libcurl's sockets are waited on together with the client sockets, no
  // longer than its next timer, and the wait lets the stop signals in
  // atomically.
  const CurlMulti::PollFunction gatedPoll = [&stopGate](pollfd* fds, nfds_t count, int timeoutMs) {
    return stopGate.wait(fds, count, timeoutMs);
  };
  auto wait = [&curlMulti, &gatedPoll](pollfd* fds, nfds_t count, int timeoutMs) {
    return curlMulti.wait(fds, count, timeoutMs, gatedPoll);
  };
  RotationSchedule rotation;
  // Every turn waits, so a stop signal that came during a turn runs its
  // handler in that turn's wait, which it ends; the next turn sees the flag.
  for (std::uint32_t n = 0;; ++n) {
    if (stopRequested) break;
    // A failed write (a full disk) leaves the log stream in an error state
    // that would swallow every later line: each turn tries again.
    if (!std::clog) std::clog.clear();
    const bool relayYielded = server.core.processTransfers();
    server.mgr.poll(server.core.msUntilWindowDeadline(pollTimeoutMs(relayYielded)), wait);
    if (rotation.due(n, RotationSchedule::Clock::now())) logFile.rotateIfNeeded();
  }
}
