// Who may be a client, and what a client may reach. A proxy on an open
// interface would fetch any URL for anyone; by default only the device's own
// networks are served.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/IpAddress.h"

class ClientNetworks {
 public:
  // Loopback, the private ranges (10/8, 172.16/12, 192.168/16, fc00::/7),
  // link-local (169.254/16, fe80::/10), shared address space (100.64/10)
  // and the networks of the device's interface addresses (a home network
  // on global IPv6 addresses). Interfaces come and go and change their
  // addresses: a client outside every network known makes them be read
  // again, at most once per kInterfacesReread.
  static ClientNetworks homeNetworks();
  // Loopback and these networks (IpNetwork::parse forms, which
  // isClientNetworkText has checked).
  static ClientNetworks listed(const std::vector<std::string>& networks);

  // Loopback only, as a start.
  ClientNetworks();

  static constexpr std::chrono::seconds kInterfacesReread{5};

  bool allows(const IpAddress& client);

  void add(const IpNetwork& network) { networks.push_back(network); }

 private:
  std::vector<IpNetwork> networks;
  bool followInterfaces = false;
  std::vector<IpNetwork> interfaces;
  std::chrono::steady_clock::time_point interfacesReadAt{};
};

// An address or a CIDR network as --allow-client takes it.
bool isClientNetworkText(const std::string& text);

// The networks of the device's interface addresses (getifaddrs): each
// address with its netmask; none when they cannot be read.
std::vector<IpNetwork> interfaceNetworks();

// Whether a client's upstream connections may reach the device's own
// loopback: only a client on the device itself (its player) may, so that the
// device's loopback services stay closed to the network.
inline bool mayReachLoopback(const IpAddress& client) { return client.isLoopback(); }
