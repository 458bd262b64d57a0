#include "app/StopSignalGate.h"

#include <pthread.h>

#include <ctime>

StopSignalGate::StopSignalGate() {
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask);
}

StopSignalGate::~StopSignalGate() { pthread_sigmask(SIG_SETMASK, &previousMask, nullptr); }

int StopSignalGate::wait(pollfd* fds, nfds_t count, int timeoutMs) const {
  // Splits milliseconds into seconds and nanoseconds: 1500 gives 1 and 500000000.
  timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
  return ::ppoll(fds, count, timeoutMs < 0 ? nullptr : &timeout, &previousMask);
}
