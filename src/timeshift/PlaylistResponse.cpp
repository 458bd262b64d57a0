// The timeshift playlist reply: the upstream window's kept head, then the
// EVENT playlist up to the played position.
#include "timeshift/PlaylistResponse.h"

#include <iostream>
#include <utility>
#include <string>

#include "http/ResponseWriter.h"
#include "net/Connection.h"

void sendPlaylist(const TimeshiftSession& session, const ProxyRequest& request) {
  const Playlist& playlist = session.playlist;
  // The whole reply is one buffer, reserved once and handed to the
  // connection: a day of segments is megabytes, held once.
  // No head is stored when the session's first refresh failed after adding
  // segments; the reply still needs a status line.
  std::string reply = session.headerBlock.empty() ? "HTTP/1.1 200 OK\r\n" : session.headerBlock;
  const Playlist::Listing listing = playlist.listing(session.playedDuration);
  reply += commonHeaders(*request.client) + "Content-Length: " + std::to_string(listing.size) +
           "\r\n\r\n";
  // A HEAD request gets the head that a GET would get.
  const std::uint32_t written =
      request.headOnly ? static_cast<std::uint32_t>(listing.items) : playlist.write(reply, listing);
  request.client->sendMoved(std::move(reply));
  endReply(request.client);
  std::clog << "Sending playlist to client, segment count = " << written << std::endl;
}
