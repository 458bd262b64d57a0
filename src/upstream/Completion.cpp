// The per-iteration drive of the multi handle and the completion of finished
// transfers.
#include <exception>
#include <iostream>
#include <memory>

#include "app/ProxyCore.h"
#include "front/ResponseWriter.h"
#include "net/Connection.h"
#include "upstream/DownloadCurl.h"
#include "upstream/SourcePosition.h"
#include "upstream/TransparentProxyCurl.h"

namespace {

void logOutcome(long httpCode, CURLcode result) {
  std::clog << "Upstream request finished with ";
  if (httpCode != 0) {
    std::clog << "HTTP code " << httpCode << " (" << statusReason(static_cast<int>(httpCode))
              << ")";
  } else {
    std::clog << "error #" << result << " (" << curl_easy_strerror(result) << ")";
  }
  std::clog << std::endl;
}

// The playlist processing and the reply of a window download that ended
// with status 200. Any failure is answered with 502.
void answerDownload(ProxyCore& core, DownloadCurl& download, const ProxyRequest& request) {
  std::optional<std::string> error = failureOf([&] {
    if (download.tooLarge) throw Exception("playlist larger than 16 MiB");
    core.processDownloadedPlaylist(download, request);
    core.sendPlaylist(request);
  });
  if (!error) return;
  std::clog << "Error processing playlist: " << *error << std::endl;
  sendStatus(502, request.client);
  core.session.windowDownloadFailed(request);
}

// A window download whose session was replaced while it ran (another
// channel, or a time-out): merged, it would mix two sessions' segments.
bool answeredAsReplaced(ProxyCore& core, const ProxyRequest& request) {
  if (!request.isTimeshift || !core.session.isReplacedFor(request)) return false;
  std::clog << "Playlist not processed: its timeshift session was replaced" << std::endl;
  sendStatus(503, request.client);
  return true;
}

// Whether a transfer that has an upstream status still failed: a reset, a
// close before the announced length, a redirect loop, a time-out. Its body
// is incomplete whatever the status says. A body the transfer refused itself
// (a playlist too large) is not counted here; its own answer says why.
bool failedAfterStatus(const CurlEasy& transfer, CURLcode result, long httpCode) {
  return httpCode != 0 && result != CURLE_OK && result != CURLE_HTTP_RETURNED_ERROR &&
         !transfer.refuseData;
}

void answerClient(ProxyCore& core, CurlEasy& transfer, const ProxyRequest& request, CURLcode result,
                  long httpCode) {
  if (answeredAsReplaced(core, request)) return;
  const bool failed = failedAfterStatus(transfer, result, httpCode);
  if (failed) {
    std::clog << "Upstream request failed after its status: error #" << result << " ("
              << curl_easy_strerror(result) << ")" << std::endl;
  }
  if (httpCode == 0) {
    sendStatus(502, request.client);
    if (request.isTimeshift) core.session.windowDownloadFailed(request);
  } else if (!request.isTimeshift) {
    if (auto* relay = dynamic_cast<TransparentProxyCurl*>(&transfer)) {
      relay->finish(result, httpCode);
    }
  } else if (failed) {
    // A cut-off window is not merged: its last line may be half a URI.
    sendStatus(502, request.client);
    core.session.windowDownloadFailed(request);
  } else if (httpCode == 200) {
    if (auto* download = dynamic_cast<DownloadCurl*>(&transfer)) {
      answerDownload(core, *download, request);
    }
  } else {
    sendStatus(static_cast<int>(httpCode), request.client);
    core.session.windowDownloadFailed(request);
  }
}

void completeTransfer(ProxyCore& core, CURL* easy, CURLcode result) {
  auto handle = core.curlMulti.handles.find(easy);
  if (handle == core.curlMulti.handles.end()) return;
  CurlEasy* transfer = handle->second;
  transfer->code = result;
  core.curlMulti.remove(easy);

  auto entry = core.requests.find(transfer);
  if (entry == core.requests.end()) {
    std::clog << "Bug: request not found, " << SOURCE_POSITION << std::endl;
    return;
  }
  const ProxyRequest& request = entry->second;
  request.client->flags |= net::Connection::kSendAndClose;

  long httpCode = 0;
  transfer->check(curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &httpCode));
  logOutcome(httpCode, result);
  answerClient(core, *transfer, request, result, httpCode);

  auto client = core.connections.find(request.client);
  if (client != core.connections.end()) {
    core.connections.erase(client);
  } else {
    std::clog << "Bug: curl not found, " << SOURCE_POSITION << std::endl;
  }
  core.requests.erase(entry);
  delete transfer;
}

// Resumes the relays that yielded, and those held back for a slow client
// which has caught up.
void startRelayTurns(ProxyCore& core) {
  for (const auto& [client, transfer] : core.connections) {
    if (auto* relay = dynamic_cast<TransparentProxyCurl*>(transfer)) relay->startTurn();
  }
}

}  // namespace

void ProxyCore::processTransfers() {
  startRelayTurns(*this);
  int running = 0;
  curl_multi_perform(curlMulti.multi, &running);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(curlMulti.multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message lives in libcurl's queue only until its handle is removed.
    CURL* easy = message->easy_handle;
    CURLcode result = message->data.result;
    completeTransfer(*this, easy, result);
  }
}
