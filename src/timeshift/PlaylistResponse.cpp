// The timeshift playlist reply: the upstream window's kept head, then the
// EVENT playlist up to the played position.
#include "timeshift/PlaylistResponse.h"

#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "base/Counters.h"
#include "base/Text.h"
#include "http/ResponseWriter.h"
#include "net/Connection.h"

namespace {

// The media types players take for a playlist; the first is the default.
constexpr std::string_view kPlaylistTypes[] = {"application/vnd.apple.mpegurl",
                                               "application/x-mpegurl", "audio/mpegurl",
                                               "audio/x-mpegurl"};

std::string_view trimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Whether a Content-Type value names a playlist type, parameters allowed.
bool namesPlaylistType(std::string_view value) {
  const std::string_view type = trimBlanks(value.substr(0, value.find(';')));
  for (std::string_view known : kPlaylistTypes) {
    if (equalsIgnoringCase(type, known)) return true;
  }
  return false;
}

// The window's kept lines with one Content-Type after the status line: the
// window's when it names a playlist, otherwise the default. Whatever the
// window said it was, the reply is a playlist: a browser must never take it
// for a page.
std::string playlistHead(const std::string& block) {
  std::string_view type = kPlaylistTypes[0];
  // No head is stored when the session's first refresh failed after adding
  // segments; the reply still needs a status line.
  std::string_view statusLine = "HTTP/1.1 200 OK";
  std::string rest;
  rest.reserve(block.size());
  for (std::size_t pos = 0; pos < block.size();) {
    std::size_t end = block.find("\r\n", pos);
    if (end == std::string::npos) end = block.size();
    const std::string_view line(block.data() + pos, end - pos);
    const bool first = pos == 0;
    pos = end + 2;
    const std::size_t colon = line.find(':');
    if (first) {
      statusLine = line;
    } else if (colon != std::string_view::npos &&
               equalsIgnoringCase(trimBlanks(line.substr(0, colon)), "content-type")) {
      const std::string_view value = trimBlanks(line.substr(colon + 1));
      if (namesPlaylistType(value)) type = value;
    } else {
      rest.append(line).append("\r\n");
    }
  }
  std::string head;
  head.reserve(statusLine.size() + type.size() + rest.size() + 20);
  head.append(statusLine).append("\r\nContent-Type:").append(type).append("\r\n");
  return head.append(rest);
}

}  // namespace

void sendPlaylist(const TimeshiftSession& session, const ProxyRequest& request) {
  const Playlist& playlist = session.playlist;
  // The whole reply is one buffer, reserved once and handed to the
  // connection: a day of segments is megabytes, held once.
  std::string reply = playlistHead(session.headerBlock);
  const Playlist::Listing listing = playlist.listing(session.playedDuration);
  // Sandboxed like every relayed document: the lines come from the window.
  reply += commonHeaders(*request.client) + kSandboxLine + "Content-Length: " +
           std::to_string(listing.size) + "\r\n\r\n";
  // A HEAD request gets the head that a GET would get.
  const std::uint32_t written =
      request.headOnly ? static_cast<std::uint32_t>(listing.items) : playlist.write(reply, listing);
  request.client->sendMoved(std::move(reply));
  counters().countResponse(session.headerBlock.empty() ? 200 : statusOfHead(session.headerBlock));
  endReply(request.client);
  std::clog << "Sending playlist to client, segment count = " << written << std::endl;
}
