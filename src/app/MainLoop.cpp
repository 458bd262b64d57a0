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

int pollTimeoutMs(bool transfersRunning, bool relayYielded) {
  if (relayYielded) return 0;
  return transfersRunning ? 1 : 1000;
}

void runMainLoop(ProxyServer& server, LogFile& logFile) {
  CurlMulti& curlMulti = server.core.transfers.curlMulti;
  StopSignalGate stopGate;
  // While transfers run, libcurl's sockets are waited on together with the
  // client sockets (a 1 ms wait, so a signal is seen within a turn anyway);
  // when none runs, the long idle wait lets the stop signals in atomically.
  auto wait = [&curlMulti, &stopGate](pollfd* fds, nfds_t count, int timeoutMs) {
    if (curlMulti.handles.empty()) return stopGate.wait(fds, count, timeoutMs);
    return curlMulti.wait(fds, count, timeoutMs);
  };
  RotationSchedule rotation;
  for (std::uint32_t n = 0;; ++n) {
    stopGate.deliverPending();
    if (stopRequested) break;
    // A failed write (a full disk) leaves the log stream in an error state
    // that would swallow every later line: each turn tries again.
    if (!std::clog) std::clog.clear();
    const bool relayYielded = server.core.processTransfers();
    server.mgr.poll(pollTimeoutMs(!curlMulti.handles.empty(), relayYielded), wait);
    if (rotation.due(n, RotationSchedule::Clock::now())) logFile.rotateIfNeeded();
  }
}
