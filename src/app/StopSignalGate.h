// Closes the gap between the main loop's stop-flag test and its wait.
#pragma once

#include <poll.h>
#include <signal.h>

// While it lives, SIGINT, SIGHUP and SIGTERM stay blocked for this thread
// except in the loop's wait, which unblocks them atomically (ppoll) and which
// every loop turn reaches. A signal that arrives just after the flag test
// therefore interrupts the wait instead of being noticed only when the wait
// times out, and no turn pays for unblocking them apart from its wait.
class StopSignalGate {
 public:
  StopSignalGate();
  ~StopSignalGate();
  StopSignalGate(const StopSignalGate&) = delete;
  StopSignalGate& operator=(const StopSignalGate&) = delete;

  // poll(2) on fds with the stop signals unblocked for the wait alone.
  int wait(pollfd* fds, nfds_t count, int timeoutMs) const;

 private:
  sigset_t stopSignals;
  sigset_t previousMask;
};
