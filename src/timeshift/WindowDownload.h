// The download of one upstream window, the players waiting for it, and what
// its completion does.
#pragma once

#include <cstdint>
#include <string>

#include "http/ProxyRequest.h"
#include "net/Http.h"
#include "timeshift/TimeshiftSession.h"
#include "upstream/Transfers.h"

// Starts the download of url, the session's next window, for request's
// player, who then waits for it; now (wall seconds) is when it was asked for. The download serves no client connection:
// it goes on when its players go away, and ends only by completing or by
// abortWindowDownload. Its completion answers every player waiting then: a
// 200 is merged into session and answered with the playlist (502 when the
// body cannot be processed); no status, a status other than 200 or a
// download cut off after its status is answered with 502 or that status,
// and counts as one failed attempt at the window, unless it is a window not
// in the archive yet (TimeshiftSession::windowNotThereYet), answered like an
// empty window. Throws like
// Transfers::startTransfer, with nothing started.
void downloadWindow(TimeshiftSession& session, Transfers& transfers, const std::string& url,
                    const ProxyRequest& request, const net::HttpMessage& message,
                    std::int64_t now);

// request's player waits for the session's running window download.
void waitForWindowDownload(TimeshiftSession& session, const ProxyRequest& request);

// The session is being replaced: its running download could never be merged,
// so it is aborted now and its players get 503 at once.
void abortWindowDownload(TimeshiftSession& session, Transfers& transfers);

// client's connection has closed: if its player waited for a window, it
// waits no more; the download goes on for the session.
void windowPlayerGone(TimeshiftSession& session, const net::Connection* client);
