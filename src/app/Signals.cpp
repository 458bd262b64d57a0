#include "app/Signals.h"

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onSignal(int signalNumber) {
  stopSignal = signalNumber;
  stopRequested = 1;
}

void installSignalHandlers() {
  // A write to a departed peer (libcurl's TLS writes included) fails with
  // EPIPE instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, onSignal);
  std::signal(SIGHUP, onSignal);
  std::signal(SIGTERM, onSignal);
}
