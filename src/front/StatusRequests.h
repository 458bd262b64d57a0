// The paths the proxy answers itself with its status: /status (HTML),
// /status.json and /metrics (Prometheus text). They show what is being
// watched, so only clients on loopback and those of --allow-status get
// them; others get the 404 of any path the proxy does not know.
#pragma once

#include <string_view>

#include "net/Http.h"

struct ProxyState;

bool isStatusPath(std::string_view path);

// Answers msg when it asks for a status path and its client may see it;
// returns whether it did.
bool answerStatusRequest(ProxyState& state, net::Connection* conn, const net::HttpMessage& msg);
