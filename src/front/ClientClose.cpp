// Aborting the upstream transfer of a client connection that is closing.
#include <iostream>

#include "app/ProxyCore.h"
#include "upstream/CurlEasy.h"
#include "upstream/SourcePosition.h"

void ProxyCore::abortTransfer(net::Connection* client) {
  auto served = connections.find(client);
  if (served == connections.end()) return;  // no transfer, or it has finished

  std::clog << "Aborting active upstream connection" << std::endl;
  CurlEasy* transfer = served->second;
  auto request = requests.find(transfer);
  if (request != requests.end()) {
    requests.erase(request);
  } else {
    std::clog << "Bug: request not found, " << SOURCE_POSITION << std::endl;
  }
  // The handle leaves the multi handle before the transfer destroys it.
  if (curlMulti.handles.count(transfer->handle) != 0) curlMulti.remove(transfer->handle);
  connections.erase(served);
  delete transfer;
}
