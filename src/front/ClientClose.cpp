// PLACEHOLDER until close handling lands.
#include "app/ProxyCore.h"

void ProxyCore::abortTransfer(net::Connection*) {}
