/*
 * Builds reply heads as text and hands them to the connection. Each of the senders follows one
 * order: queue the reply, count its status code, then mark the connection through endReply. The
 * common header lines come from one place, so the replies agree on Date, Connection and the
 * connection's own extra lines.
 */
#include "http/ResponseWriter.h"

#include <ctime>

#include "base/Counters.h"
#include "net/Connection.h"

namespace {

struct StatusEntry {
  int code;
  const char* reason;
};

// Ended by a pair with code 0 that never matches.
constexpr StatusEntry kStatusTable[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {306, "(Unused)"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {0, ""},
};

void appendDateLine(std::string& out) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[80];
  std::size_t length = std::strftime(date, sizeof date, "%a, %d %b %Y %T %Z", &local);
  out.append("Date:").append(date, length).append("\r\n");
}

}  // namespace

// The loop has no other bound than the pair with code 0, which therefore has to stay last in the
// table. An unlisted code gives an empty reason.
std::string statusReason(int code) {
  for (const StatusEntry* entry = kStatusTable; entry->code != 0; ++entry) {
    if (entry->code == code) return entry->reason;
  }
  return "";
}

int statusOfHead(std::string_view head) {
  const std::size_t space = head.find(' ');
  // Three characters must follow the space: in "HTTP/1.1 206" it is at 8, so at least 12 are
  // needed, and "HTTP/1.1 20" gives 0.
  if (space == std::string_view::npos || head.size() < space + 4) return 0;
  int status = 0;
  for (char digit : head.substr(space + 1, 3)) {
    if (digit < '0' || digit > '9') return 0;
    status = status * 10 + (digit - '0');
  }
  return status;
}

// For a head written without a connection at hand: it announces close and has no extra lines to
// add.
std::string commonHeaders() {
  std::string out;
  appendDateLine(out);
  out += "Connection:close\r\n";
  return out;
}

std::string commonHeaders(const net::Connection& conn) {
  std::string out;
  appendCommonHeaders(out, conn);
  return out;
}

void appendCommonHeaders(std::string& out, const net::Connection& conn) {
  appendDateLine(out);
  out += conn.keepAlive ? "Connection:keep-alive\r\n" : "Connection:close\r\n";
  // Added as it stands, so it has to be empty or whole lines that each end in CRLF; otherwise the
  // next header would run into it.
  out += conn.replyHeaders;
}

// Sets one bit and leaves the other flags as they are.
void endReply(net::Connection* conn) { conn->flags |= net::Connection::kSendAndClose; }

void sendStatus(int code, net::Connection* conn, const std::string& protocol) {
  std::string reply = protocol + " " + std::to_string(code) + " " + statusReason(code) + "\r\n" +
                      commonHeaders(*conn) + "Content-Type:text/plain\r\nContent-Length:0\r\n\r\n";
  conn->send(reply);
  counters().countResponse(code);
  endReply(conn);
}

void sendNoContent(net::Connection* conn, const std::string& headerLines) {
  // headerLines must be complete lines with their CRLF, because the blank line that ends the head
  // follows directly. No Content-Length is written, as a 204 has no body.
  conn->send("HTTP/1.1 204 " + statusReason(204) + "\r\n" + commonHeaders(*conn) + headerLines +
             "\r\n");
  counters().countResponse(204);
  endReply(conn);
}

void sendDocument(net::Connection* conn, std::string_view contentType, const std::string& body,
                  bool headOnly) {
  std::string reply = "HTTP/1.1 200 " + statusReason(200) + "\r\n" + commonHeaders(*conn) +
                      "Content-Type:" + std::string(contentType) +
                      "\r\nCache-Control:no-store\r\nContent-Length:" +
                      std::to_string(body.size()) + "\r\n\r\n";
  // With headOnly the head still gives the size of the body that is left out, as a HEAD reply may.
  if (!headOnly) reply += body;
  conn->sendMoved(std::move(reply));
  counters().countResponse(200);
  endReply(conn);
}

// A pair of "X-A" and "1" becomes the line "X-A: 1"; with an empty value the name stands alone,
// without a colon. The blank line that ends a head is left to the caller.
void appendHeaderLines(std::string& out, const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    out += name;
    if (!value.empty()) out.append(": ").append(value);
    out += "\r\n";
  }
}
