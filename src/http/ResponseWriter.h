// Replies the proxy writes itself: status table, common headers, status-only replies.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace net {
class Connection;
}

// Ordered (name, value) pairs; the status line is the first pair, with an empty value.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The reason phrase of code, or "" when the status table has none.
std::string statusReason(int code);
// "Date:<local time>\r\nConnection:close\r\n".
std::string commonHeaders();
// The same, followed by the connection's own reply header lines.
std::string commonHeaders(const net::Connection& conn);
// Appends commonHeaders(conn) to out.
void appendCommonHeaders(std::string& out, const net::Connection& conn);
// Marks the connection to close once its queued reply is sent: every reply
// the proxy gives ends its connection.
void closeAfterReply(net::Connection* conn);
// Queues a complete reply with an empty body and marks the connection to
// close once it is sent.
void sendStatus(int code, net::Connection* conn, const std::string& protocol = "HTTP/1.1");
// Queues "204 No Content" with headerLines after the common ones, without
// body or Content-Length, and marks the connection to close once it is sent.
void sendNoContent(net::Connection* conn, const std::string& headerLines);
// Appends each pair as name, then ": " and value when the value is not
// empty, then CR LF.
void appendHeaderLines(std::string& out, const HeaderList& headers);
