#include "front/EventHandler.h"

#include <cstring>
#include <exception>
#include <optional>
#include <iostream>
#include <string>
#include <string_view>

#include "app/Exceptions.h"
#include "app/ProxyCore.h"
#include "front/ResponseWriter.h"
#include "net/Connection.h"

namespace {

bool namesUpstream(std::string_view path) {
  auto startsWith = [path](std::string_view prefix) {
    return path.substr(0, prefix.size()) == prefix;
  };
  return startsWith("/http://") || startsWith("/https://");
}

void onRequest(ProxyCore& core, net::Connection* conn, net::HttpMessage* msg) {
  std::clog << "Client request: " << msg->method << " " << msg->uri;
  if (!msg->queryString.empty()) std::clog << "?" << msg->queryString;
  std::clog << std::endl;

  conn->replyHeaders = core.crossOrigin.replyHeaders(*msg);
  if (std::optional<std::string> preflight = core.crossOrigin.preflightHeaders(*msg)) {
    std::clog << "Answering cross-origin preflight" << std::endl;
    sendNoContent(conn, *preflight);
    return;
  }
  std::string path(msg->uri);
  if (namesUpstream(path)) {
    routeGuarded(conn, [&] { core.routeRequest(conn, msg); });
    return;
  }
  std::clog << "URI not found: " << path << std::endl;
  sendStatus(404, conn);
}

void onBadRequest(ProxyCore& core, net::Connection* conn, const net::HttpMessage* msg) {
  const char* what = msg->errorStatus == 413   ? "request head too large"
                     : msg->errorStatus == 408 ? "request not complete in time"
                                               : "malformed request";
  std::clog << "Bad client request: " << msg->errorStatus << " (" << what << ")" << std::endl;
  conn->replyHeaders = core.crossOrigin.replyHeaders(*msg);
  sendStatus(msg->errorStatus, conn);
}

void onClose(ProxyCore& core, net::Connection* conn) {
  std::clog << "Connection to client closed" << std::endl;
  core.abortTransfer(conn);
}

}  // namespace

void routeGuarded(net::Connection* conn, const std::function<void()>& route) {
  std::optional<std::string> failure = failureOf(route);
  if (!failure) return;
  std::clog << "Cannot start upstream request: " << *failure << std::endl;
  sendStatus(502, conn);
}

void handleEvent(ProxyCore& core, net::Connection* conn, net::EventType type,
                 net::HttpMessage* msg) {
  switch (type) {
    case net::EventType::Request:
      onRequest(core, conn, msg);
      break;
    case net::EventType::BadRequest:
      onBadRequest(core, conn, msg);
      break;
    case net::EventType::Close:
      onClose(core, conn);
      break;
    case net::EventType::SendTimeout:
      // The close that follows aborts the transfer still feeding it.
      std::clog << "Client accepts no data, closing connection" << std::endl;
      break;
    case net::EventType::Refused:
      // Out of descriptors: the client was closed at once rather than left waiting.
      std::clog << "Cannot accept client connection: " << std::strerror(msg->errorStatus)
                << std::endl;
      break;
  }
}
