/*
 * Connects the event manager to the request state: bind() stores this object in the listener's
 * user data, eventHandler() reads it back, and handleEvent() passes the event on with core.
 */
#include "app/ProxyServer.h"

#include "base/Exceptions.h"
#include "front/EventHandler.h"
#include "net/Connection.h"

ProxyServer::ProxyServer(std::string listen) : listenAddress(std::move(listen)) {}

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
