// The one place that says which header lines stay behind, in each direction
// the proxy carries them.
#pragma once

#include <string_view>

#include "net/Http.h"

// Client -> upstream: whether the client's header name is not forwarded.
// Never forwarded: Host (libcurl writes its own), the body's framing (the
// upstream request is a GET without body), Expect, the hop-by-hop headers
// (RFC 9110 7.6.1) and every header one of the client's Connection headers
// names. On a window download also the conditional and range headers: they
// concern the playlist the proxy writes, not the upstream's file; and
// Accept-Encoding: libcurl asks for the codings it can decode itself.
bool isDroppedRequestHeader(std::string_view name, bool isWindowDownload,
                            const net::HttpMessage& message);

// Upstream -> client, the relayed head: whether the upstream's header line
// (name first) is not relayed. The proxy writes its own Date and Connection
// lines, and the hop-by-hop ones describe the upstream connection. The
// upstream's Access-Control-* lines are left out too unless
// keepCrossOriginHeaders (the proxy answers for cross-origin access itself).
bool isDroppedResponseLine(std::string_view line, bool keepCrossOriginHeaders);

// Upstream -> client, the timeshift playlist reply: whether the window's
// header name is not repeated. These describe the upstream's file (its
// length, version, coding and how long it stays fresh), not the playlist
// the proxy writes, which grows from one request to the next.
bool isDroppedPlaylistHeader(std::string_view name);
