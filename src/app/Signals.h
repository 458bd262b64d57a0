// The stop request a termination signal leaves for the main loop.
#pragma once

#include <csignal>

extern volatile std::sig_atomic_t stopRequested;
extern volatile std::sig_atomic_t stopSignal;  // the last signal that stopped us

// Stores the signal number and sets the stop flag; nothing else.
extern "C" void onSignal(int signalNumber);

// onSignal for SIGINT, SIGHUP and SIGTERM; SIGPIPE ignored.
void installSignalHandlers();
