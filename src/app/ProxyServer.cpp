#include "app/ProxyServer.h"

#include <limits>

#include "base/Exceptions.h"
#include "front/EventHandler.h"
#include "net/Connection.h"

ProxyServer::ProxyServer(std::string listen) : listenAddress(std::move(listen)) {
  core.status.listenAddress = listenAddress;
  // The clients the limit counts: connections with a request.
  core.status.clients = [this] {
    const std::size_t limit = mgr.clientLimit();
    return ClientFigures{mgr.clientCount(),
                         limit == std::numeric_limits<std::size_t>::max() ? 0 : limit,
                         mgr.sendBudget().held(), mgr.sendBudget().limit()};
  };
}

// Members are destroyed in reverse order, core before mgr, so waiting for mgr's own destruction
// would be too late.
ProxyServer::~ProxyServer() { mgr.free(); }

void ProxyServer::bind() {
  net::Connection* listener = mgr.bind(listenAddress, eventHandler);
  if (listener == nullptr) throw Exception("Cannot bind to " + listenAddress);
  // Must be set before mgr is polled, as eventHandler() dereferences it unchecked.
  listener->userData = this;
}

void ProxyServer::handleEvent(net::Connection* conn, net::EventType type,
                              net::HttpMessage* msg) {
  ::handleEvent(core, conn, type, msg);
}

void eventHandler(net::Connection* conn, net::EventType type, net::HttpMessage* msg) {
  static_cast<ProxyServer*>(conn->userData)->handleEvent(conn, type, msg);
}
