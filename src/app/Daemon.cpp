/*
 * Retries daemon() with pauses, but throws straight after the last failure, before another call
 * can change errno.
 */
#include "app/Daemon.h"

#include <unistd.h>

#include "base/Exceptions.h"

void daemonize() {
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    if (::daemon(1, 0) == 0) return;
    if (attempt == kAttempts) throw SystemException("Cannot daemonize");
    ::sleep(1);
  }
}
