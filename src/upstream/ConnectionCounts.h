// What the upstream connections of the transfers do, counted as it happens
// (base/Counters.h): sockets opened and closed, requests sent on a new or a
// kept connection, TLS handshakes and resumed sessions.
#pragma once

#include <sys/socket.h>

class MyCurl;

// Sets the transfer's socket-close callback, which counts every upstream
// socket libcurl closes, whenever it does (a kept connection outlives its
// transfer). Throws CurlEasyException when the option cannot be set.
void countClosedSockets(MyCurl& transfer);
// A socket opened for transfer's connection.
void countOpenedSocket(MyCurl& transfer);
// A request of transfer is about to go out: on a connection made for it
// (libcurl's count of connections made for the transfer grew), with its TLS
// handshake and whether that resumed a session, or on a kept one.
void countRequestConnection(MyCurl& transfer);
