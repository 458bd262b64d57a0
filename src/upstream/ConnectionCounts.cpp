/*
 * Feeds the shared counters from libcurl's close callback and from calls made when a socket opens
 * or a request goes out, telling new connections from kept ones by the transfer's previous count.
 */
#include "upstream/ConnectionCounts.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include "base/Counters.h"
#include "upstream/MyCurl.h"

namespace {

int closeSocket(void*, curl_socket_t socket) {
  ++counters().upstreamSocketsClosed;
  return ::close(socket);
}

// The OpenSSL connection of transfer's current connection, or null (plain
// HTTP, or another TLS library).
SSL* tlsConnection(MyCurl& transfer) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(transfer.handle, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info) {
    return nullptr;
  }
  // Only for this backend is internals an SSL*; the cast below depends on it.
  if (info->backend != CURLSSLBACKEND_OPENSSL) return nullptr;
  return static_cast<SSL*>(info->internals);
}

}  // namespace

void countClosedSockets(MyCurl& transfer) {
  transfer.check(curl_easy_setopt(transfer.handle, CURLOPT_CLOSESOCKETFUNCTION, &closeSocket));
  // closeSocket needs no user data, so it can run after the transfer is gone.
  transfer.check(curl_easy_setopt(transfer.handle, CURLOPT_CLOSESOCKETDATA, nullptr));
}

void countOpenedSocket(MyCurl& transfer) {
  ++counters().upstreamSocketsOpened;
  transfer.holdsConnection = true;
}

void countRequestConnection(MyCurl& transfer) {
  transfer.holdsConnection = true;
  long made = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_NUM_CONNECTS, &made);
  Counters& figures = counters();
  // made is a running total: going from 0 to 1 means a new connection, staying at 1 after a
  // redirect means reuse.
  if (made <= transfer.connectionsMade) {
    ++figures.upstreamConnectionReuses;
    return;
  }
  transfer.connectionsMade = made;
  ++figures.upstreamConnectionsOpened;
  if (SSL* tls = tlsConnection(transfer)) {
    ++figures.tlsHandshakes;
    if (SSL_session_reused(tls) == 1) ++figures.tlsResumed;
  }
}
