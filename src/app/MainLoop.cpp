#include "app/MainLoop.h"

#include "app/LogFile.h"
#include "app/ProxyServer.h"
#include "app/Signals.h"

bool RotationSchedule::due(std::uint32_t n, Clock::time_point now) {
  if (n % 1000 != 0 && now - lastCheck < std::chrono::seconds(1)) return false;
  lastCheck = now;
  return true;
}

int pollTimeoutMs(bool transfersRunning) { return transfersRunning ? 1 : 1000; }

void runMainLoop(ProxyServer& server, LogFile& logFile) {
  CurlMulti& curlMulti = server.core.curlMulti;
  // libcurl's sockets are waited on together with the client sockets.
  auto wait = [&curlMulti](pollfd* fds, nfds_t count, int timeoutMs) {
    return curlMulti.wait(fds, count, timeoutMs);
  };
  RotationSchedule rotation;
  for (std::uint32_t n = 0; !stopRequested; ++n) {
    server.core.processTransfers();
    server.mgr.poll(pollTimeoutMs(!curlMulti.handles.empty()), wait);
    if (rotation.due(n, RotationSchedule::Clock::now())) logFile.rotateIfNeeded();
  }
}
