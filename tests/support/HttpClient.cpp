/*
 * Sends raw request text over a fresh connection per call and collects the answer as text, which
 * parseReply() and maskDate() then take apart for comparison. The request functions all end in
 * sendAndRead(), so a failed connection shows up as an empty string there.
 */
#include "HttpClient.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "ClientSocket.h"

namespace testsupport {

bool canConnect(int port) { return ClientSocket(port).connected; }

Exchange sendAndRead(int port, const std::string& request, std::chrono::milliseconds timeout) {
  Exchange result;
  ClientSocket client(port);
  if (!client.connected) return result;
  client.send(request);  // the server may close before taking it all; read what it says anyway
  result.received = client.read(SIZE_MAX, timeout);
  result.closedByServer = client.closedByServer;
  return result;
}

std::string rawRequest(int port, const std::string& request, std::chrono::milliseconds timeout) {
  return sendAndRead(port, request, timeout).received;
}

std::string get(int port, const std::string& target, const std::string& extraHeaders,
                std::chrono::milliseconds timeout) {
  return rawRequest(port,
                    "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                        extraHeaders + "\r\n",
                    timeout);
}

Reply parseReply(const std::string& raw) {
  Reply r;
  size_t end = raw.find("\r\n\r\n");
  // Without an empty line the reply is incomplete: all of it becomes the head, and the other parts
  // stay empty.
  if (end == std::string::npos) {
    r.head = raw;
    return r;
  }
  // Keeping the last CR LF means that every head line ends in one, so the searches below always
  // find an end.
  r.head = raw.substr(0, end + 2);
  r.body = raw.substr(end + 4);
  size_t lineEnd = r.head.find("\r\n");
  r.statusLine = r.head.substr(0, lineEnd);
  size_t pos = lineEnd + 2;
  while (pos < r.head.size()) {
    size_t next = r.head.find("\r\n", pos);
    std::string line = r.head.substr(pos, next - pos);
    size_t colon = line.find(':');
    // A line without a colon becomes a name with an empty value.
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    // For a value of spaces alone the search gives npos, and erase then empties it.
    value.erase(0, value.find_first_not_of(' '));
    r.headers.emplace(name, value);
    pos = next + 2;
  }
  return r;
}

std::string maskDate(const std::string& head) {
  // Every line that starts with "Date:" keeps its name and loses its value.
  std::string masked;
  size_t pos = 0;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    // The match is on exactly "Date:", so "date: x" stays as it is.
    masked += line.rfind("Date:", 0) == 0 ? "Date:<date>" : line;
    // A last line without CR LF does not gain one.
    if (end < head.size()) masked += "\r\n";
    pos = end + 2;
  }
  return masked;
}

}  // namespace testsupport
