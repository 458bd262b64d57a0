// Routing of upstream requests to a proxy mode.
#pragma once

#include "front/ProxyState.h"
#include "http/ProxyRequest.h"
#include "net/Http.h"

// Builds the request record from message and sends it to its mode: a
// timeshift playlist to handleTimeshiftRequest, anything else through the
// pass-through mode.
void routeRequest(ProxyState& state, net::Connection* client, net::HttpMessage* message);

// Hands the playlist request, with the current time, to the session of its
// player.
void handleTimeshiftRequest(ProxyState& state, ProxyRequest& request,
                            const net::HttpMessage& message);
