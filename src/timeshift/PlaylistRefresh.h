// Merging a downloaded upstream window into the session's playlist.
#pragma once

#include "http/ProxyRequest.h"
#include "timeshift/TimeshiftSession.h"

class DownloadCurl;

// Reads the window's body into the session's playlist (URIs in the form the
// player must be given), trims it to the request's keep_time without losing
// the segment the player fetched last, bounds the held segments, and keeps
// the window's header lines for the reply. Throws an exception of the
// family when the body is not a playlist; segments read before the error
// stay.
void processDownloadedPlaylist(TimeshiftSession& session, DownloadCurl& download,
                               const ProxyRequest& request);
