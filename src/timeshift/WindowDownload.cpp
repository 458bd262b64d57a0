#include "timeshift/WindowDownload.h"

#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "base/Exceptions.h"
#include "http/ResponseWriter.h"
#include "timeshift/PlaylistRefresh.h"
#include "timeshift/PlaylistResponse.h"
#include "upstream/DownloadCurl.h"

namespace {

void answerAll(const std::vector<ProxyRequest>& players, int status) {
  for (const ProxyRequest& player : players) sendStatus(status, player.client);
}

// Each player gets the merged playlist as the session holds it now.
void sendPlaylistToAll(const TimeshiftSession& session, const std::vector<ProxyRequest>& players) {
  for (const ProxyRequest& player : players) {
    std::optional<std::string> error = failureOf([&] { sendPlaylist(session, player); });
    if (!error) continue;
    std::clog << "Error processing playlist: " << *error << std::endl;
    sendStatus(502, player.client);
  }
}

// The playlist processing of a window download that ended with status 200,
// and the replies. A failure to process it is answered with 502.
void answerDownload(TimeshiftSession& session, DownloadCurl& download, const ProxyRequest& request,
                    std::int64_t askedAt, const std::vector<ProxyRequest>& players) {
  std::optional<std::string> error = failureOf([&] {
    if (download.tooLarge) throw Exception("playlist larger than 16 MiB");
    processDownloadedPlaylist(session, download, request, askedAt);
  });
  if (!error) {
    sendPlaylistToAll(session, players);
    return;
  }
  std::clog << "Error processing playlist: " << *error << std::endl;
  answerAll(players, 502);
  session.windowDownloadFailed(request);
}

void completeWindowDownload(TimeshiftSession& session, DownloadCurl& download,
                            const ProxyRequest& request, std::int64_t askedAt, CURLcode result,
                            long httpCode) {
  const std::vector<ProxyRequest> players = session.window.finish();
  if (download.reportRefusedAddress(result)) {
    answerAll(players, 403);
    session.windowDownloadFailed(request);
    return;
  }
  const bool failed = download.reportFailureAfterStatus(result, httpCode);
  if (httpCode == 200 && !failed) {
    answerDownload(session, download, request, askedAt, players);
    return;
  }
  if (!failed && session.windowNotThereYet(request, httpCode, askedAt)) {
    sendPlaylistToAll(session, players);
    return;
  }
  // A cut-off window is not merged: its last line may be half a URI.
  answerAll(players, httpCode == 0 || failed ? 502 : static_cast<int>(httpCode));
  session.windowDownloadFailed(request);
}

}  // namespace

void downloadWindow(TimeshiftSession& session, Transfers& transfers, const std::string& url,
                    const ProxyRequest& request, const net::HttpMessage& message,
                    std::int64_t now) {
  ProxyRequest download = request;
  download.client = nullptr;
  session.startWindowDownload(download);
  auto transfer = std::make_unique<DownloadCurl>(
      url, nullptr,
      [&session, download, now](DownloadCurl& done, CURLcode result, long httpCode) {
        completeWindowDownload(session, done, download, now, result, httpCode);
      });
  session.window.start(transfer.get(), request);
  try {
    transfers.startTransfer(download, std::move(transfer), message);
  } catch (...) {
    session.window.finish();
    throw;
  }
}

void waitForWindowDownload(TimeshiftSession& session, const ProxyRequest& request) {
  std::clog << "Waiting for the window download in progress" << std::endl;
  session.window.addPlayer(request);
}

void abortWindowDownload(TimeshiftSession& session, Transfers& transfers) {
  if (!session.window.running()) return;
  transfers.abortDownload(session.window.transfer());
  std::clog << "Playlist not processed: its timeshift session was replaced" << std::endl;
  answerAll(session.window.finish(), 503);
}

void windowPlayerGone(TimeshiftSession& session, const net::Connection* client) {
  if (!session.window.dropPlayer(client)) return;
  std::clog << "Client gone while waiting for a window, its download goes on" << std::endl;
}
