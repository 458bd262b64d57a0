// What the proxy does with each event of a client connection.
#pragma once

#include <functional>

#include "net/Http.h"

struct ProxyState;

// Request: logs it and keeps its cross-origin reply lines on the connection;
// Host lines missing (HTTP/1.1) or repeated are answered 400, a Host not
// allowed 403; a preflight from an allowed origin is answered 204, one from
// another origin 403 while origins are allowed; a path naming an
// upstream URL ("/http://", "/https://") is routed, a status path asked by
// a client allowed to see it is answered with the status, any other is
// answered 404. Each request is counted by how it was answered.
// BadRequest: answered with its error status. SendTimeout: logged.
// Close: logs it and aborts the transfer still serving the connection; a
// player waiting for a window download stops waiting, the download goes on.
void handleEvent(ProxyState& state, net::Connection* conn, net::EventType type,
                 net::HttpMessage* msg);

// Runs route; a failure of any kind is logged as "Cannot start upstream
// request: " and answered 502, so that no exception reaches the event layer.
void routeGuarded(net::Connection* conn, const std::function<void()>& route);
