#include "timeshift/WindowDownload.h"

#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "base/Exceptions.h"
#include "http/ResponseWriter.h"
#include "timeshift/PlaylistRefresh.h"
#include "timeshift/PlaylistResponse.h"
#include "timeshift/TimeshiftHandler.h"
#include "upstream/DownloadCurl.h"

namespace {

void answerAll(const std::vector<ProxyRequest>& players, int status) {
  for (const ProxyRequest& player : players) sendStatus(status, player.client);
}

// Each player gets the merged playlist as the session holds it now.
void sendPlaylistToAll(const TimeshiftSession& session, const std::vector<ProxyRequest>& players) {
  for (const ProxyRequest& player : players) answerWithHeldPlaylist(session, player);
}

// A window download that was not processed: not in the archive yet is
// answered like an empty window, a failure as the request handling answers
// without a window.
void windowNotProcessed(TimeshiftSession& session, const ProxyRequest& request,
                        const WindowAsk& ask, int status,
                        const std::vector<ProxyRequest>& players) {
  if (session.windowDownloadFailed(request, status, ask) == WindowFailure::notThereYet) {
    sendPlaylistToAll(session, players);
    return;
  }
  for (const ProxyRequest& player : players) answerWithoutWindow(session, player, status);
}

// The playlist processing of a window download that ended with status 200,
// and the replies. A window that cannot be processed is a failed one,
// answered with 502 while nothing is held.
void answerDownload(TimeshiftSession& session, DownloadCurl& download, const ProxyRequest& request,
                    const WindowAsk& ask, const std::vector<ProxyRequest>& players) {
  std::optional<std::string> error = failureOf([&] {
    if (download.tooLarge) throw Exception("playlist larger than 16 MiB");
    processDownloadedPlaylist(session, download, request, ask);
  });
  if (!error) {
    sendPlaylistToAll(session, players);
    return;
  }
  std::clog << "Error processing playlist: " << *error << std::endl;
  windowNotProcessed(session, request, ask, 502, players);
}

void completeWindowDownload(TimeshiftSession& session, DownloadCurl& download,
                            const ProxyRequest& request, const WindowAsk& ask, CURLcode result,
                            long httpCode) {
  const std::vector<ProxyRequest> players = session.window.finish();
  const bool failed = download.reportFailureAfterStatus(result, httpCode);
  if (httpCode == 200 && !failed) {
    answerDownload(session, download, request, ask, players);
    return;
  }
  // A cut-off window is not merged: its last line may be half a URI.
  windowNotProcessed(session, request, ask,
                     httpCode == 0 || failed ? 502 : static_cast<int>(httpCode), players);
}

}  // namespace

void answerWithHeldPlaylist(const TimeshiftSession& session, const ProxyRequest& player) {
  std::optional<std::string> error = failureOf([&] { sendPlaylist(session, player); });
  if (!error) return;
  std::clog << "Error processing playlist: " << *error << std::endl;
  sendStatus(502, player.client);
}

void downloadWindow(TimeshiftSession& session, Transfers& transfers, const std::string& url,
                    const ProxyRequest& request, const net::HttpMessage& message,
                    const WindowClocks& clocks, WindowInProgress::Deadline answerBy) {
  ProxyRequest download = request;
  download.client = nullptr;
  session.startWindowDownload(download);
  const WindowAsk ask{download.windowStart, download.params.at("step_time").number,
                      clocks.monotonic, clocks.wall};
  auto transfer = std::make_unique<DownloadCurl>(
      url, nullptr,
      [&session, download, ask](DownloadCurl& done, CURLcode result, long httpCode) {
        completeWindowDownload(session, done, download, ask, result, httpCode);
      });
  session.window.start(transfer.get(), request, answerBy);
  try {
    transfers.startTransfer(download, std::move(transfer), message);
  } catch (...) {
    session.window.finish();
    throw;
  }
}

void waitForWindowDownload(TimeshiftSession& session, const ProxyRequest& request,
                           WindowInProgress::Deadline answerBy) {
  std::clog << "Waiting for the window download in progress" << std::endl;
  session.window.addPlayer(request, answerBy);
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
