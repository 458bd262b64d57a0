// Replies the proxy writes itself: status table, common headers, status-only replies.
#pragma once

#include <ostream>
#include <string>

#include "upstream/MyCurl.h"

namespace net {
class Connection;
}

// The reason phrase of code, or "" when the status table has none.
std::string statusReason(int code);
// "Date:<local time>\r\nConnection:close\r\n".
std::string commonHeaders();
// Queues a complete reply with an empty body and marks the connection to
// close once it is sent.
void sendStatus(int code, net::Connection* conn, const std::string& protocol = "HTTP/1.1");
// Each pair as name, then ": " and value when the value is not empty, then CR LF.
std::ostream& writeHeaderLines(std::ostream& out, const HeaderList& headers);
