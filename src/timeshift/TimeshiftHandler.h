// The timeshift session logic for one playlist request.
#pragma once

#include <cstdint>

#include "http/ProxyRequest.h"
#include "net/Http.h"
#include "timeshift/TimeshiftSession.h"
#include "upstream/Transfers.h"

// Goes on with, times out or restarts session for request (the
// playlistRequestCount-th playlist request since the last segment request,
// arriving at now, in whole seconds of a clock that only moves forward, such
// as CLOCK_MONOTONIC), then answers from the held
// segments or starts the download of the next upstream window in transfers;
// while one runs, the request waits for it instead. Replacing the session
// aborts its running download. A request without start_time that cannot go
// on with session gets 400.
void handleTimeshiftRequest(TimeshiftSession& session, Transfers& transfers, ProxyRequest& request,
                            const net::HttpMessage& message, std::uint32_t playlistRequestCount,
                            std::int64_t now);
