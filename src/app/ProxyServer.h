// The application object: the event manager, the listen address and the request state.
#pragma once

#include <string>

#include "app/ProxyCore.h"
#include "net/Http.h"
#include "net/Manager.h"

class ProxyServer {
 public:
  explicit ProxyServer(std::string listen);
  // Closes every connection first, so their close events find core intact.
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  // Listens on listenAddress with eventHandler; every connection accepted
  // carries this object. Throws Exception "Cannot bind to <address>".
  void bind();
  void handleEvent(net::Connection* conn, net::EventType type, net::HttpMessage* msg);

  net::Manager mgr;
  std::string listenAddress;
  ProxyCore core;
};

// The handler of the listening connection: forwards to the ProxyServer in
// the connection's user data.
void eventHandler(net::Connection* conn, net::EventType type, net::HttpMessage* msg);
