// Merging a downloaded upstream window into the session's playlist.
#pragma once

#include <cstdint>

#include "http/ProxyRequest.h"
#include "timeshift/TimeshiftSession.h"

class DownloadCurl;

// Reads the window's body, asked for as ask says, into the
// session's playlist (URIs in the form the player must be given), tells the
// session what the window held, trims it to the request's keep_time without losing
// the segment the player fetched last, bounds the held segments, and keeps
// the window's header lines for the reply. Throws an exception of the
// family when the body is not a playlist; segments read before the error
// stay. The first segment merged after the session moved past a window is
// marked as a discontinuity.
void processDownloadedPlaylist(TimeshiftSession& session, DownloadCurl& download,
                               const ProxyRequest& request, const WindowAsk& ask);
