#include "upstream/TransparentProxyCurl.h"

#include <sstream>

#include "http/ResponseWriter.h"
#include "net/Connection.h"

namespace {

// A relayed page would run with the proxy's origin and could read any URL
// through it, the local network's included, and send it anywhere: it runs
// in an opaque origin of its own instead. Players read the bytes and do not
// run them, so they never notice.
constexpr const char* kSandboxLine = "Content-Security-Policy:sandbox\r\n";

}  // namespace

TransparentProxyCurl::TransparentProxyCurl(const std::string& url, net::Connection* client)
    : MyCurl(url, client) {}

void TransparentProxyCurl::askHeadOnly() { check(curl_easy_setopt(handle, CURLOPT_NOBODY, 1L)); }

void TransparentProxyCurl::writeData(const char* data, std::size_t length) {
  if (!headRelayed) relayHead();
  connection->send(data, length);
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
  if (headRelayed) return;
  if (httpCode >= 400) {
    sendStatus(static_cast<int>(httpCode), connection);
  } else if (result == CURLE_OK) {
    relayHead();
  } else {
    sendStatus(502, connection);
  }
}

void TransparentProxyCurl::relayHead() {
  std::ostringstream head;
  writeHeaderLines(head, responseHeaders) << commonHeaders(*connection) << kSandboxLine << "\r\n";
  connection->send(head.str());
  responseHeaders.clear();
  headRelayed = true;
}
