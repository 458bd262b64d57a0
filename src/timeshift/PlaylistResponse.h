// The timeshift playlist reply.
#pragma once

#include "http/ProxyRequest.h"
#include "timeshift/TimeshiftSession.h"

// Queues for the request's client the window's kept header lines (or a bare
// 200 status line when none is stored) with a playlist Content-Type, the
// common headers, the sandbox line and the EVENT playlist up to the played
// position, and closes the connection after it.
void sendPlaylist(const TimeshiftSession& session, const ProxyRequest& request);
