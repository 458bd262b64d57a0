// Opening a listening TCP socket from an address text.
#pragma once

#include <string>

namespace net {

// Opens a non-blocking listening socket (SO_REUSEADDR) on "HOST:PORT"
// (IPv4 address or host name), "PORT" (every IPv4 interface) or
// "[IPV6]:PORT", each also with a "tcp://" prefix. Returns the descriptor, or -1 when the address cannot be
// parsed or bound.
int openListeningSocket(const std::string& address);

}  // namespace net
