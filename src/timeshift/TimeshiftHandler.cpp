// PLACEHOLDER until the timeshift mode lands.
#include "app/ProxyCore.h"
#include "front/ResponseWriter.h"

void ProxyCore::handleTimeshiftRequest(ProxyRequest& request, const net::HttpMessage&) {
  sendStatus(501, request.client);
}

void ProxyCore::processDownloadedPlaylist(DownloadCurl&, const ProxyRequest&) {}

void ProxyCore::sendPlaylist(const ProxyRequest&) {}
