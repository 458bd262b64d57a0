// PLACEHOLDER until routing lands: every upstream request is answered 501.
#include "app/ProxyCore.h"
#include "front/ResponseWriter.h"
#include "upstream/MyCurl.h"

void ProxyCore::routeRequest(net::Connection* client, net::HttpMessage*) {
  sendStatus(501, client);
}

void ProxyCore::startTransfer(const ProxyRequest&, std::unique_ptr<MyCurl>,
                              const net::HttpMessage&) {}
