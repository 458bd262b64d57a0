#include "timeshift/WindowDownload.h"

#include <iostream>
#include <optional>

#include "base/Exceptions.h"
#include "http/ResponseWriter.h"
#include "timeshift/PlaylistRefresh.h"
#include "timeshift/PlaylistResponse.h"

namespace {

// The playlist processing and the reply of a window download that ended
// with status 200. Any failure is answered with 502.
void answerDownload(TimeshiftSession& session, DownloadCurl& download,
                    const ProxyRequest& request) {
  std::optional<std::string> error = failureOf([&] {
    if (download.tooLarge) throw Exception("playlist larger than 16 MiB");
    processDownloadedPlaylist(session, download, request);
    sendPlaylist(session, request);
  });
  if (!error) return;
  std::clog << "Error processing playlist: " << *error << std::endl;
  sendStatus(502, request.client);
  session.windowDownloadFailed(request);
}

// A window download whose session was replaced while it ran (another
// channel, or a time-out): merged, it would mix two sessions' segments.
bool answeredAsReplaced(const TimeshiftSession& session, const ProxyRequest& request) {
  if (!session.isReplacedFor(request)) return false;
  std::clog << "Playlist not processed: its timeshift session was replaced" << std::endl;
  sendStatus(503, request.client);
  return true;
}

void completeWindowDownload(TimeshiftSession& session, DownloadCurl& download,
                            const ProxyRequest& request, CURLcode result, long httpCode) {
  if (answeredAsReplaced(session, request)) return;
  const bool failed = download.reportFailureAfterStatus(result, httpCode);
  if (httpCode == 200 && !failed) {
    answerDownload(session, download, request);
    return;
  }
  // A cut-off window is not merged: its last line may be half a URI.
  sendStatus(httpCode == 0 || failed ? 502 : static_cast<int>(httpCode), request.client);
  session.windowDownloadFailed(request);
}

}  // namespace

std::unique_ptr<DownloadCurl> makeWindowDownload(TimeshiftSession& session, const std::string& url,
                                                 const ProxyRequest& request) {
  return std::make_unique<DownloadCurl>(
      url, request.client, [&session, request](DownloadCurl& download, CURLcode result, long httpCode) {
        completeWindowDownload(session, download, request, result, httpCode);
      });
}
