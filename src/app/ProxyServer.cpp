#include "app/ProxyServer.h"

#include "base/Exceptions.h"
#include "front/EventHandler.h"
#include "net/Connection.h"

ProxyServer::ProxyServer(std::string listen) : listenAddress(std::move(listen)) {
  core.status.listenAddress = listenAddress;
  // Every connection but the listening one is a client's.
  core.status.clients = [this] {
    const std::size_t open = mgr.connectionCount();
    return ClientFigures{open > 0 ? open - 1 : 0, 0};
  };
}

ProxyServer::~ProxyServer() { mgr.free(); }

void ProxyServer::bind() {
  net::Connection* listener = mgr.bind(listenAddress, eventHandler);
  if (listener == nullptr) throw Exception("Cannot bind to " + listenAddress);
  listener->userData = this;
}

void ProxyServer::handleEvent(net::Connection* conn, net::EventType type,
                              net::HttpMessage* msg) {
  ::handleEvent(core, conn, type, msg);
}

void eventHandler(net::Connection* conn, net::EventType type, net::HttpMessage* msg) {
  static_cast<ProxyServer*>(conn->userData)->handleEvent(conn, type, msg);
}
