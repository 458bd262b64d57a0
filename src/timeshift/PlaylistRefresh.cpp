// Merging a downloaded upstream window into the session's playlist.
#include "timeshift/PlaylistRefresh.h"

#include <algorithm>
#include <deque>
#include <iostream>
#include <string>
#include <string_view>

#include "base/FreedMemory.h"
#include "http/HeaderRules.h"
#include "timeshift/UriReference.h"
#include "upstream/DownloadCurl.h"

namespace {

// A refresh that trims at least this many segments hands the freed memory
// back: segments held below the kept ones would otherwise pin it resident,
// and later large buffers (the next window's text) would be placed in it and
// stay resident after them. Smaller trims free about what the next window
// takes again.
constexpr std::uint32_t kTrimReturningMemory = 4096;

// The window's text is not needed once merged; it goes first, so that
// its pages are handed back with the rest.
void returnTrimmedMemory(DownloadCurl& download) {
  std::string().swap(download.body);
  returnFreedMemory();
}

// Each kept pair as the name, then ":" and the value when there is one.
std::string buildHeaderBlock(const HeaderList& headers) {
  std::string block;
  for (const auto& [name, value] : headers) {
    if (isDroppedPlaylistHeader(name)) continue;
    block += name;
    if (!value.empty()) block += ":" + value;
    block += "\r\n";
  }
  return block;
}

// The URL that served the window, and whether libcurl reached it through a
// redirect.
struct WindowSource {
  std::string url;
  bool redirected = false;
};

WindowSource windowSource(DownloadCurl& download) {
  WindowSource source;
  long redirects = 0;
  char* effective = nullptr;
  if (curl_easy_getinfo(download.handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
      effective != nullptr) {
    source.url = effective;
  }
  source.redirected =
      curl_easy_getinfo(download.handle, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK &&
      redirects != 0;
  return source;
}

// Reads the downloaded window into playlist; returns what it found.
// Each URI (of segments, keys and maps alike) is read in the form the player
// must be given: references it would resolve to the wrong place (against the
// proxy, or after a redirect against the URL it asked for) are resolved
// against the URL that served the window. What earlier reads of the window
// took is not merged again, so a segment trimmed since never comes back.
// Segments read before a format error are kept.
Playlist::ReadSummary readWindow(Playlist& playlist, DownloadCurl& download, WindowTaken& taken) {
  const WindowSource source = windowSource(download);
  return playlist.readSummary(
      download.body,
      [&source](std::string_view uri) { return proxyFormUri(source.url, uri, source.redirected); },
      &taken);
}

// Moves the played position back by what a trim removed, so that it stays
// at the same segment after the front has been cut off.
void movePlayedPosition(TimeshiftSession& session, float removed) {
  const float before = session.playedDuration;
  session.playedDuration -= removed;
  std::clog << "Playlist duration: " << before << " -> " << session.playedDuration
            << std::endl;
}

// Cuts the front to keepTime, but never the segment the player fetched last
// nor any after it: players that lag behind the end still find them.
void trimToKeepTime(TimeshiftSession& session, float keepTime) {
  Playlist& playlist = session.playlist;
  if (playlist.totalDuration <= keepTime) return;
  std::clog << "Playlist total duration = " << playlist.totalDuration << ", truncating to "
            << keepTime << std::endl;
  movePlayedPosition(session, playlist.trimToDuration(keepTime, session.lastFetchedIndex()));
}

// The held segments are bounded whatever keep_time says and whatever the
// player fetched last; the playlist drops the oldest as the window is read,
// and what it dropped is accounted for here.
void trimToMaxHeldSegments(TimeshiftSession& session) {
  Playlist& playlist = session.playlist;
  const Playlist::CapTrim trimmed = playlist.takeCapTrim();
  if (trimmed.count == 0) return;
  std::clog << "Playlist segment count = " << playlist.items.size() + trimmed.count
            << ", truncating to " << playlist.maxItems << std::endl;
  movePlayedPosition(session, trimmed.duration);
}

// Media is missing before the first segment the window added after the
// session moved past one: the player must be told.
void markMovedPast(TimeshiftSession& session, std::uint32_t added) {
  std::deque<PlaylistItem>& items = session.playlist.items;
  if (!session.movedPast || added == 0 || items.empty()) return;
  items[items.size() - std::min<std::size_t>(added, items.size())].discontinuity = true;
  session.movedPast = false;
}

}  // namespace

void processDownloadedPlaylist(TimeshiftSession& session, DownloadCurl& download,
                               const ProxyRequest& request, const WindowAsk& ask) {
  std::clog << "Processing downloaded playlist" << std::endl;
  Playlist& playlist = session.playlist;
  Playlist::ReadSummary read;
  const std::uint32_t trimmedBefore = playlist.mediaSequence;
  try {
    read = readWindow(playlist, download, session.takenFrom(request.windowStart));
  } catch (...) {
    // The segments read before the error stay, within the bound.
    trimToMaxHeldSegments(session);
    throw;
  }
  trimToMaxHeldSegments(session);
  markMovedPast(session, read.added);
  session.windowProcessed(read, request, ask);

  trimToKeepTime(session, static_cast<float>(request.params.at("keep_time").number));

  if (playlist.mediaSequence - trimmedBefore >= kTrimReturningMemory) {
    returnTrimmedMemory(download);
  }

  session.headerBlock = buildHeaderBlock(download.responseHeaders);
  std::clog << "Done processing playlist, total segments = " << playlist.items.size()
            << ", total duration = " << playlist.totalDuration << std::endl;
}
