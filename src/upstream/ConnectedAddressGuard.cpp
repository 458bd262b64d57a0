#include "upstream/ConnectedAddressGuard.h"

#include <sys/socket.h>

#include "upstream/ConnectionCounts.h"
#include "upstream/MyCurl.h"

namespace {

// Whether transfer may connect to address; a refusal is kept for its answer.
bool mayConnect(MyCurl& transfer, const std::optional<IpAddress>& address) {
  if (transfer.mayReachLoopback) return true;
  // libcurl always hands a numeric address; one that cannot be read is not
  // trusted.
  if (address && !reachesLoopback(*address)) return true;
  if (!transfer.refusedAddress) transfer.refusedAddress = address.value_or(IpAddress());
  return false;
}

curl_socket_t openSocket(void* data, curlsocktype purpose, curl_sockaddr* address) {
  auto& transfer = *static_cast<MyCurl*>(data);
  if (purpose == CURLSOCKTYPE_IPCXN && !mayConnect(transfer, IpAddress::of(&address->addr))) {
    return CURL_SOCKET_BAD;
  }
  const curl_socket_t socket =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket != CURL_SOCKET_BAD) countOpenedSocket(transfer);
  return socket;
}

int beforeRequest(void* data, char* primaryIp, char*, int, int) {
  auto& transfer = *static_cast<MyCurl*>(data);
  if (!mayConnect(transfer, IpAddress::parse(primaryIp ? primaryIp : ""))) {
    return CURL_PREREQFUNC_ABORT;
  }
  // A request goes out: what was refused on the way here (another address
  // of the name, an earlier hop) is not why the transfer may end.
  transfer.refusedAddress.reset();
  countRequestConnection(transfer);
  return CURL_PREREQFUNC_OK;
}

}  // namespace

bool reachesLoopback(const IpAddress& address) {
  return address.isLoopback() || address.isUnspecified();
}

void guardConnectedAddress(MyCurl& transfer) {
  transfer.check(curl_easy_setopt(transfer.handle, CURLOPT_OPENSOCKETFUNCTION, &openSocket));
  transfer.check(curl_easy_setopt(transfer.handle, CURLOPT_OPENSOCKETDATA, &transfer));
  transfer.check(curl_easy_setopt(transfer.handle, CURLOPT_PREREQFUNCTION, &beforeRequest));
  transfer.check(curl_easy_setopt(transfer.handle, CURLOPT_PREREQDATA, &transfer));
  countClosedSockets(transfer);
}
