#include "front/EventHandler.h"

#include <cstring>
#include <exception>
#include <optional>
#include <iostream>
#include <string>
#include <string_view>

#include "base/Counters.h"
#include "base/Exceptions.h"
#include "base/LogText.h"
#include "base/ProxyForm.h"
#include "base/Text.h"
#include "front/Routing.h"
#include "front/StatusRequests.h"
#include "http/ResponseWriter.h"
#include "net/Connection.h"

namespace {

// Why the request's Host lines make it unreadable (RFC 9112 3.2): none in an
// HTTP/1.1 request, or more than one.
const char* hostLinesFault(const net::HttpMessage& msg) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < net::HttpMessage::kHeaderSlots && !msg.headerNames[i].empty(); ++i) {
    count += equalsIgnoringCase(msg.headerNames[i], "host");
  }
  if (count > 1) return "more than one Host header";
  if (count == 0 && msg.http11) return "no Host header";
  return nullptr;
}

// The first Host value that names a host the proxy does not answer to.
std::optional<std::string_view> refusedHost(const AllowedHosts& hosts,
                                            const net::HttpMessage& msg) {
  for (std::size_t i = 0; i < net::HttpMessage::kHeaderSlots && !msg.headerNames[i].empty(); ++i) {
    if (equalsIgnoringCase(msg.headerNames[i], "host") && !hosts.allows(msg.headerValues[i])) {
      return msg.headerValues[i];
    }
  }
  return std::nullopt;
}

// Answers the request, or routes it to a proxy mode (which counts it);
// returns whether it was routed.
bool answerOrRoute(ProxyState& state, net::Connection* conn, net::HttpMessage* msg) {
  if (!state.allowedClients.allows(conn->peer)) {
    std::clog << "Client not allowed: " << conn->peer.text() << std::endl;
    sendStatus(403, conn);
    return false;
  }
  conn->replyHeaders = state.crossOrigin.replyHeaders(*msg);
  if (const char* fault = hostLinesFault(*msg)) {
    std::clog << "Bad client request: 400 (" << fault << ")" << std::endl;
    conn->keepAlive = false;
    sendStatus(400, conn);
    return false;
  }
  // Before anything else: a page under a rebound name gets no answer of
  // the proxy's, not even a 404.
  if (std::optional<std::string_view> host = refusedHost(state.allowedHosts, *msg)) {
    std::clog << "Host not allowed: " << forLog(hostOfHeader(*host)) << std::endl;
    sendStatus(403, conn);
    return false;
  }

  if (std::optional<std::string> preflight = state.crossOrigin.preflightHeaders(*msg)) {
    std::clog << "Answering cross-origin preflight" << std::endl;
    sendNoContent(conn, *preflight);
    return false;
  }
  if (std::optional<std::string_view> origin = state.crossOrigin.refusedPreflight(*msg)) {
    std::clog << "Cross-origin preflight refused: " << forLog(*origin) << std::endl;
    sendStatus(403, conn);
    return false;
  }
  std::string path(msg->uri);
  if (isProxyForm(path)) {
    routeGuarded(conn, [&] { routeRequest(state, conn, msg); });
    return true;
  }
  if (answerStatusRequest(state, conn, *msg)) return false;
  std::clog << "URI not found: " << forLog(path) << std::endl;
  sendStatus(404, conn);
  return false;
}

void onRequest(ProxyState& state, net::Connection* conn, net::HttpMessage* msg) {
  std::string target(msg->uri);
  if (!msg->queryString.empty()) target += "?" + std::string(msg->queryString);
  std::clog << "Client request: " << msg->method << " " << urlForLog(target) << std::endl;
  if (!answerOrRoute(state, conn, msg)) counters().countRequest(RequestMode::proxy);
}

void onBadRequest(ProxyState& state, net::Connection* conn, const net::HttpMessage* msg) {
  const char* what = msg->errorStatus == 413   ? "request head too large"
                     : msg->errorStatus == 431 ? "too many header lines"
                     : msg->errorStatus == 408 ? "request not complete in time"
                                               : "malformed request";
  std::clog << "Bad client request: " << msg->errorStatus << " (" << what << ")" << std::endl;
  conn->replyHeaders = state.crossOrigin.replyHeaders(*msg);
  counters().countRequest(RequestMode::proxy);
  sendStatus(msg->errorStatus, conn);
}

void onClose(ProxyState& state, net::Connection* conn) {
  std::clog << "Connection to client closed" << std::endl;
  state.transfers.abortTransfer(conn);
  state.sessions.playerGone(conn);
}

}  // namespace

void routeGuarded(net::Connection* conn, const std::function<void()>& route) {
  std::optional<std::string> failure = failureOf(route);
  if (!failure) return;
  std::clog << "Cannot start upstream request: " << forLog(*failure) << std::endl;
  sendStatus(502, conn);
}

void handleEvent(ProxyState& state, net::Connection* conn, net::EventType type,
                 net::HttpMessage* msg) {
  switch (type) {
    case net::EventType::Request:
      onRequest(state, conn, msg);
      break;
    case net::EventType::BadRequest:
      onBadRequest(state, conn, msg);
      break;
    case net::EventType::Close:
      onClose(state, conn);
      break;
    case net::EventType::SendTimeout:
      // The close that follows aborts the transfer still feeding it.
      std::clog << "Client accepts no data, closing connection" << std::endl;
      break;
    case net::EventType::TooManyClients:
      // Told at once rather than left waiting for a slot.
      std::clog << "Client limit reached, answering 503" << std::endl;
      counters().countRequest(RequestMode::proxy);
      ++counters().clientsRefused;
      sendStatus(503, conn);
      break;
    case net::EventType::Refused:
      // Out of descriptors: the client was closed at once rather than left waiting.
      std::clog << "Cannot accept client connection: " << std::strerror(msg->errorStatus)
                << std::endl;
      break;
  }
}
