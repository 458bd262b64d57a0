// Replies the proxy writes itself: status table, common headers, status-only replies.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace net {
class Connection;
}

// On every reply that carries an upstream's document: a relayed page would
// run with the proxy's origin and could read any URL through it, the local
// network's included, and send it anywhere; it runs in an opaque origin of
// its own instead. Players read the bytes and do not run them.
inline constexpr const char* kSandboxLine = "Content-Security-Policy:sandbox\r\n";

// Ordered (name, value) pairs; the status line is the first pair, with an empty value.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The reason phrase of code, or "" when the status table has none.
std::string statusReason(int code);
// "Date:<local time>\r\nConnection:close\r\n".
std::string commonHeaders();
// The same, followed by the connection's own reply header lines.
std::string commonHeaders(const net::Connection& conn);
// Marks the connection to close once its queued reply is sent: every reply
// the proxy gives ends its connection.
void closeAfterReply(net::Connection* conn);
// Queues a complete reply with an empty body and marks the connection to
// close once it is sent.
void sendStatus(int code, net::Connection* conn, const std::string& protocol = "HTTP/1.1");
// Queues "204 No Content" with headerLines after the common ones, without
// body or Content-Length, and marks the connection to close once it is sent.
void sendNoContent(net::Connection* conn, const std::string& headerLines);
// Each pair as name, then ": " and value when the value is not empty, then CR LF.
std::ostream& writeHeaderLines(std::ostream& out, const HeaderList& headers);
