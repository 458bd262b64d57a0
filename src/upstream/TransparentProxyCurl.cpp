#include "upstream/TransparentProxyCurl.h"

#include <cstdio>
#include <string>

#include "base/Text.h"
#include "http/ResponseWriter.h"
#include "net/Connection.h"

namespace {

// A relayed page would run with the proxy's origin and could read any URL
// through it, the local network's included, and send it anywhere: it runs
// in an opaque origin of its own instead. Players read the bytes and do not
// run them, so they never notice.
constexpr const char* kSandboxLine = "Content-Security-Policy:sandbox\r\n";
// Room for a usual head; a larger one grows the buffer.
constexpr std::size_t kHeadReserve = 1024;

}  // namespace

TransparentProxyCurl::TransparentProxyCurl(const std::string& url, net::Connection* client)
    : MyCurl(url, client) {}

void TransparentProxyCurl::askHeadOnly() {
  check(curl_easy_setopt(handle, CURLOPT_NOBODY, 1L));
  headOnly = true;
}

void TransparentProxyCurl::writeData(const char* data, std::size_t length) {
  if (!headRelayed) relayHead();
  if (chunked && length > 0) {  // an empty chunk would end the body
    char size[24];
    const int sizeLength = std::snprintf(size, sizeof size, "%zx\r\n", length);
    connection->send(size, static_cast<std::size_t>(sizeLength));
    connection->send(data, length);
    connection->send("\r\n", 2);
  } else {
    connection->send(data, length);
  }
  relayedThisTurn += length;
  if (pause != Pause::None) return;
  if (connection->pendingBytes() > kPauseAbove) {
    pause = Pause::BackPressure;
  } else if (relayedThisTurn >= kYieldAfter) {
    pause = Pause::Yield;
  } else {
    return;
  }
  // Pausing from inside the write callback is allowed; the bytes of this run
  // have been taken, later ones wait in libcurl until the resume.
  curl_easy_pause(handle, CURLPAUSE_RECV);
}

void TransparentProxyCurl::startTurn() {
  relayedThisTurn = 0;
  if (pause == Pause::None) return;
  if (pause == Pause::BackPressure && connection->pendingBytes() >= kResumeBelow) return;
  // Cleared first: the resume may deliver held bytes at once and pause again.
  pause = Pause::None;
  curl_easy_pause(handle, CURLPAUSE_CONT);
}

void TransparentProxyCurl::complete(CURLcode result, long httpCode) {
  reportFailureAfterStatus(result, httpCode);
  if (httpCode == 0) {
    sendStatus(502, connection);
  } else {
    finish(result, httpCode);
  }
}

void TransparentProxyCurl::finish(CURLcode result, long httpCode) {
  if (headRelayed) {
    endBody(result);
  } else if (httpCode >= 400) {
    sendStatus(static_cast<int>(httpCode), connection);
  } else if (result == CURLE_OK) {
    relayHead();
    endBody(result);
  } else {
    sendStatus(502, connection);
  }
}

void TransparentProxyCurl::endBody(CURLcode result) {
  if (result != CURLE_OK) {
    connection->keepAlive = false;
  } else if (chunked) {
    connection->send("0\r\n\r\n", 5);
  }
}

void TransparentProxyCurl::relayHead() {
  // The body's framing.
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  const bool bodyless =
      headOnly || status == 204 || status == 304 || (status >= 100 && status < 200);
  bool hasLength = false;
  for (const auto& header : responseHeaders) {
    hasLength = hasLength || equalsIgnoringCase(header.first, "Content-Length");
  }
  if (!bodyless && !hasLength) {
    chunked = connection->keepAlive && connection->chunkedReplies;
    if (!chunked) connection->keepAlive = false;  // the close ends the body
  }
  // The head, built by appends; copied into the send buffer, which keeps its
  // room for the body.
  std::string head;
  head.reserve(kHeadReserve);
  appendHeaderLines(head, responseHeaders);  // the upstream's status line and kept headers
  appendCommonHeaders(head, *connection);    // the proxy's own Date and Connection lines
  head += kSandboxLine;
  if (chunked) head += "Transfer-Encoding:chunked\r\n";
  head += "\r\n";
  connection->send(head);
  responseHeaders.clear();
  headRelayed = true;
}
