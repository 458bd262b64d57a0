// The timeshift session logic for one playlist request.
#pragma once

#include <chrono>
#include <cstdint>

#include "http/ProxyRequest.h"
#include "net/Http.h"
#include "timeshift/TimeshiftSession.h"
#include "upstream/Transfers.h"

// Goes on with, times out or restarts session for request (the
// playlistRequestCount-th playlist request since the last segment request,
// arriving at clocks: clocks.monotonic in whole seconds of a clock that only
// moves forward, such as CLOCK_MONOTONIC, clocks.wall in seconds since the
// epoch), then answers from the held segments or starts the download of the
// next upstream window in transfers; while one runs, the request waits for
// it instead. A request that needs the window before it may be asked for
// again (WindowProgress::mayAsk) is answered from the held segments. A
// waiting request is answered without the download after kHeldReplyWait when
// the held segments reach its played position, else after kWindowWait.
// Replacing the session aborts its running download. A request without
// start_time that cannot go on with session gets 400.
void handleTimeshiftRequest(TimeshiftSession& session, Transfers& transfers, ProxyRequest& request,
                            const net::HttpMessage& message, std::uint32_t playlistRequestCount,
                            const WindowClocks& clocks);

// How long a playlist request waits for a window download when the held
// segments reach its played position, and when they do not.
inline constexpr std::chrono::milliseconds kHeldReplyWait{500};
inline constexpr std::chrono::milliseconds kWindowWait{7000};

// Answers player without the window it needed: with the held playlist
// while the session holds a segment, else with status. A failed window or
// one that takes long is the proxy's problem while it holds something.
void answerWithoutWindow(const TimeshiftSession& session, const ProxyRequest& player, int status);

// Answers the players whose wait for session's window download is over by
// now: with the held playlist when it lists a segment, else with 504. The
// download goes on, merged for the next request.
void answerOverdueWaits(TimeshiftSession& session, WindowInProgress::Deadline now);
