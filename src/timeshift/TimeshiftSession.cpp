#include "timeshift/TimeshiftSession.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "base/LogText.h"
#include "http/ProxyRequest.h"

void TimeshiftSession::reset() {
  key.clear();
  headerBlock.clear();
  playlist.clear();
  startTime = 0;
  lastRequestTime = 0;
  playedDuration = 0.0f;
  advance = false;
  ++generation;
  failedAttempts = 0;
  lastFetchedUri.clear();
}

std::string TimeshiftSession::windowUrl(const ProxyRequest& request) const {
  const std::string& url = request.url;
  std::size_t name = url.find(kTimeshiftPlaylistName);
  if (name == std::string::npos) name = url.size();  // routing never sends such a url
  std::size_t rest = std::min(url.size(), name + std::strlen(kTimeshiftPlaylistName));

  std::string window = url.substr(0, name);
  window += std::to_string(startTime) + "-" +
            std::to_string(request.params.at("step_time").number) + ".m3u8";
  window += url.substr(rest);
  return request.withToken(window);
}

void TimeshiftSession::startWindowDownload(ProxyRequest& request) const {
  request.sessionGeneration = generation;
  request.windowStart = startTime;
}

bool TimeshiftSession::isReplacedFor(const ProxyRequest& request) const {
  return request.sessionGeneration != generation;
}

void TimeshiftSession::windowProcessed(bool hadSegments) {
  advance = hadSegments;
  failedAttempts = 0;
}

void TimeshiftSession::windowDownloadFailed(const ProxyRequest& request) {
  // A late failure of a window the session has already left changes nothing.
  if (isReplacedFor(request) || request.windowStart != startTime) return;
  if (++failedAttempts < kWindowAttempts) {
    advance = false;
    return;
  }
  std::clog << "Skipping window " << forLog(windowUrl(request)) << " after " << failedAttempts
            << " failed attempts" << std::endl;
  failedAttempts = 0;
  advance = true;
}

void TimeshiftSession::segmentFetched(const std::string& target) {
  // Parts of one file given as byte ranges are held under their ranges too.
  if (playlist.holdsUri(target)) lastFetchedUri = target;
}

std::size_t TimeshiftSession::lastFetchedIndex() const {
  if (lastFetchedUri.empty()) return playlist.items.size();
  return playlist.indexOf(lastFetchedUri);
}
