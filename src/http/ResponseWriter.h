// Replies the proxy writes itself: status table, common headers, status-only replies.
#pragma once

#include <string>
#include <string_view>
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
// The status code of a head's status line ("HTTP/1.1 200 OK": 200), 0 when
// it has none.
int statusOfHead(std::string_view head);
// "Date:<local time>\r\nConnection:close\r\n".
std::string commonHeaders();
// The Date line, "Connection:keep-alive" when the connection is kept for
// another request after this reply (else "Connection:close"), then the
// connection's own reply header lines.
std::string commonHeaders(const net::Connection& conn);
// Appends commonHeaders(conn) to out.
void appendCommonHeaders(std::string& out, const net::Connection& conn);
// Marks the reply complete: once it is sent, the connection closes, or, when
// it is kept, reads the next request.
void endReply(net::Connection* conn);
// Queues a complete reply with an empty body and ends the reply.
void sendStatus(int code, net::Connection* conn, const std::string& protocol = "HTTP/1.1");
// Queues "204 No Content" with headerLines after the common ones, without
// body or Content-Length, and ends the reply.
void sendNoContent(net::Connection* conn, const std::string& headerLines);
// Queues "200 OK" with body, typed as contentType and not to be cached (a
// page of figures that change), and ends the reply; a
// HEAD request (headOnly) gets the head alone.
void sendDocument(net::Connection* conn, std::string_view contentType, const std::string& body,
                  bool headOnly = false);
// Appends each pair as name, then ": " and value when the value is not
// empty, then CR LF.
void appendHeaderLines(std::string& out, const HeaderList& headers);
