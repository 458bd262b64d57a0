// The download of one upstream window, and what its completion does.
#pragma once

#include <memory>
#include <string>

#include "http/ProxyRequest.h"
#include "timeshift/TimeshiftSession.h"
#include "upstream/DownloadCurl.h"

// A download of url for request (marked by TimeshiftSession::startWindowDownload)
// whose completion answers the player: a download whose session was
// replaced meanwhile gets 503 and touches nothing; a 200 is merged into
// session and answered with the playlist (502 when the body cannot be
// processed); no status, a status other than 200 or a download cut off
// after its status is answered with 502 or that status, and counts as a
// failed attempt at the window.
std::unique_ptr<DownloadCurl> makeWindowDownload(TimeshiftSession& session, const std::string& url,
                                                 const ProxyRequest& request);
