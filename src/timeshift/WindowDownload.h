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
// player, who then waits for it, at most until answerBy; clocks are when it
// was asked for. The download serves no client connection: it goes on when
// its players go away or are answered before it ends, and ends only by
// completing, by its time limit or by abortWindowDownload. Its completion
// answers every player waiting then: a 200 is merged into session and
// answered with the playlist; a window not in the archive yet is answered
// like an empty window; any other outcome (no status, a status other than
// 200, a download cut off after its status, a body that cannot be
// processed) is a failed attempt at the window (TimeshiftSession::
// windowDownloadFailed), answered with the held playlist while the session
// holds a segment, else with 502 or the upstream's status. Throws like
// Transfers::startTransfer, with nothing started.
void downloadWindow(TimeshiftSession& session, Transfers& transfers, const std::string& url,
                    const ProxyRequest& request, const net::HttpMessage& message,
                    const WindowClocks& clocks, WindowInProgress::Deadline answerBy);

// request's player waits for the session's running window download, at most
// until answerBy.
void waitForWindowDownload(TimeshiftSession& session, const ProxyRequest& request,
                           WindowInProgress::Deadline answerBy);

// The playlist as the session holds it, for player; 502 when it cannot be
// written.
void answerWithHeldPlaylist(const TimeshiftSession& session, const ProxyRequest& player);

// The session is being replaced: its running download could never be merged,
// so it is aborted now and its players get 503 at once.
void abortWindowDownload(TimeshiftSession& session, Transfers& transfers);

// client's connection has closed: if its player waited for a window, it
// waits no more; the download goes on for the session.
void windowPlayerGone(TimeshiftSession& session, const net::Connection* client);
