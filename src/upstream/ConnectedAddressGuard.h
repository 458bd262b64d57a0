// Keeps the device's own loopback from clients on the network. Services of
// the device bound to 127.0.0.1 (admin pages, player control) rely on
// loopback as their boundary; a URL, a name that resolves there or a
// redirect would otherwise carry a network client's request to them. The
// check is made on the address libcurl connects to, for every connection it
// opens and for every one it reuses, on every redirect hop.
#pragma once

#include <curl/curl.h>

#include "base/IpAddress.h"

class MyCurl;

// 127.0.0.0/8, ::1 and the unspecified addresses 0.0.0.0 and ::, which a
// connect reaches the device's loopback by (mapped forms included).
bool reachesLoopback(const IpAddress& address);

// Sets the transfer's socket-open and pre-request callbacks: unless
// transfer.mayReachLoopback, a connection to an address that reaches
// loopback is not opened (libcurl tries the name's other addresses), and a
// reused one to such an address carries no request; transfer.refusedAddress
// then names it. The sockets and the connections each request goes out on
// are counted (ConnectionCounts). Throws CurlEasyException when an option cannot be set.
void guardConnectedAddress(MyCurl& transfer);
