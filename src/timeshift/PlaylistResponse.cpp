// The timeshift playlist reply: the upstream window's kept head, then the
// EVENT playlist up to the played position.
#include "timeshift/PlaylistResponse.h"

#include <iostream>
#include <sstream>
#include <string>

#include "http/ResponseWriter.h"
#include "net/Connection.h"

void sendPlaylist(const TimeshiftSession& session, const ProxyRequest& request) {
  std::ostringstream text;
  const std::uint32_t written = session.playlist.write(text, session.playedDuration);
  const std::string body = text.str();
  // No head is stored when the session's first refresh failed after adding
  // segments; the reply still needs a status line.
  std::string head = session.headerBlock.empty() ? "HTTP/1.1 200 OK\r\n" : session.headerBlock;
  head += commonHeaders(*request.client) + "Content-Length: " + std::to_string(body.size()) +
          "\r\n\r\n";
  request.client->send(head);
  request.client->send(body);
  closeAfterReply(request.client);
  std::clog << "Sending playlist to client, segment count = " << written << std::endl;
}
