#include "timeshift/TimeshiftSession.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "base/LogText.h"
#include "http/ProxyRequest.h"
#include "timeshift/UriReference.h"

void TimeshiftSession::reset() {
  key.clear();
  headerBlock.clear();
  playlist.clear();
  startTime = 0;
  lastRequestTime = 0;
  playedDuration = 0.0f;
  advance = false;
  ++generation;
  movedPast = false;
  playlistPath.clear();
  lastFetchedUri.clear();
  lastFetchedOffset.reset();
  progress = WindowProgress();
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

void TimeshiftSession::windowProcessed(const Playlist::ReadSummary& read,
                                       const ProxyRequest& request, const WindowAsk& ask) {
  const WindowState state = progress.merged(read, ask, playlist.targetDuration);
  advance = state == WindowState::complete || state == WindowState::stoppedGrowing ||
            state == WindowState::gap;
  if (state == WindowState::complete) progress.movedOn(ask.askedAt);
  if (state == WindowState::stoppedGrowing) {
    std::clog << "Moving past window " << urlForLog(windowUrl(request))
              << ": no segment added over " << WindowProgress::kStoppedDownloads << " downloads"
              << std::endl;
  } else if (state == WindowState::gap) {
    std::clog << "Moving past window " << urlForLog(windowUrl(request))
              << ": no segment in the archive" << std::endl;
  } else {
    return;
  }
  progress.movedOn(std::nullopt);
  movedPast = true;
}

WindowFailure TimeshiftSession::windowDownloadFailed(const ProxyRequest& request, int status,
                                                     const WindowAsk& ask) {
  // A late failure of a window the session has already left changes nothing.
  if (isReplacedFor(request) || request.windowStart != startTime) {
    return WindowFailure::askAgain;
  }
  const int attempts = progress.failedAttempts() + 1;
  const WindowFailure failure = progress.failed(ask, status, playlist.targetDuration);
  advance = failure == WindowFailure::skip;
  if (failure == WindowFailure::notThereYet) {
    std::clog << "Window " << urlForLog(windowUrl(request)) << " is not in the archive yet"
              << std::endl;
  } else if (failure == WindowFailure::skip) {
    std::clog << "Skipping window " << urlForLog(windowUrl(request)) << " after " << attempts
              << " failed attempts" << std::endl;
    progress.movedOn(std::nullopt);
    movedPast = true;
  }
  return failure;
}

namespace {

// Whether the item may be the part of its file that a request from
// rangeStart fetches; a request without Range fetches the first part.
bool holdsRangeStart(const PlaylistItem& item, std::optional<std::uint64_t> rangeStart) {
  const std::optional<ByteRange> range = item.byteRange();
  if (!range || !rangeStart) return true;
  const std::optional<std::uint64_t>& offset = range->offset;
  return offset && *offset <= *rangeStart && *rangeStart - *offset < range->length;
}

// A cheap test that spares most held segments the resolution: the last path
// segment of what the item fetches is that of its URI, unless the URI ends
// in a dot segment. The URI's tail holds that segment whole.
bool mayName(std::string_view uri, std::string_view lastSegment) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  const std::string_view tail = uri.substr(uri.rfind('/') + 1);
  if (tail == "." || tail == "..") return true;
  return tail == lastSegment;
}

}  // namespace

void TimeshiftSession::segmentFetched(std::string_view path, std::string_view query,
                                      std::optional<std::uint64_t> rangeStart) {
  const std::string_view lastSegment = path.substr(path.rfind('/') + 1);
  // The first held segment of that path and query, else of that path.
  const PlaylistItem* fetched = nullptr;
  for (const PlaylistItem& item : playlist.items) {
    if (!holdsRangeStart(item, rangeStart) || !mayName(item.uriTail(), lastSegment)) continue;
    const std::string target = playerTarget(playlistPath, item.uri());
    const std::string_view view(target);
    const std::size_t mark = std::min(view.find('?'), view.size());
    if (view.substr(0, mark) != path) continue;
    if (view.substr(std::min(mark + 1, view.size())) == query) {
      fetched = &item;
      break;
    }
    if (!fetched) fetched = &item;
  }
  if (!fetched) return;
  lastFetchedUri = fetched->uri();
  lastFetchedOffset.reset();
  if (const std::optional<ByteRange> range = fetched->byteRange()) {
    lastFetchedOffset = range->offset;
  }
}

std::size_t TimeshiftSession::lastFetchedIndex() const {
  const auto& items = playlist.items;
  if (lastFetchedUri.empty()) return items.size();
  return static_cast<std::size_t>(
      std::find_if(items.begin(), items.end(),
                   [this](const PlaylistItem& item) {
                     return item.uriIs(lastFetchedUri) &&
                            (!item.hasByteRange() ||
                             item.byteRange()->offset == lastFetchedOffset);
                   }) -
      items.begin());
}
