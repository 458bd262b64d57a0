#include "front/ClientNetworks.h"

#include <ifaddrs.h>

#include <algorithm>

namespace {

IpNetwork network(const char* text) { return *IpNetwork::parse(text); }

bool anyContains(const std::vector<IpNetwork>& networks, const IpAddress& address) {
  return std::any_of(networks.begin(), networks.end(),
                     [&address](const IpNetwork& network) { return network.contains(address); });
}

// The leading one bits of a netmask.
unsigned prefixOfMask(const IpAddress& mask) {
  unsigned length = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const std::uint8_t byte = mask.bytes()[i];
    if (byte == 0xff) {
      length += 8;
      continue;
    }
    for (std::uint8_t bit = 0x80; bit != 0 && (byte & bit); bit >>= 1) ++length;
    break;
  }
  return length;
}

}  // namespace

ClientNetworks::ClientNetworks() : networks{network("127.0.0.0/8"), network("::1")} {}

ClientNetworks ClientNetworks::homeNetworks() {
  ClientNetworks home;
  for (const char* text : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "fc00::/7",
                           "169.254.0.0/16", "fe80::/10", "100.64.0.0/10"}) {
    home.add(network(text));
  }
  home.followInterfaces = true;
  home.interfaces = interfaceNetworks();
  home.interfacesReadAt = std::chrono::steady_clock::now();
  return home;
}

ClientNetworks ClientNetworks::listed(const std::vector<std::string>& texts) {
  ClientNetworks listed;
  for (const std::string& text : texts) {
    if (std::optional<IpNetwork> parsed = IpNetwork::parse(text)) listed.add(*parsed);
  }
  return listed;
}

bool ClientNetworks::allows(const IpAddress& client) {
  if (anyContains(networks, client)) return true;
  if (!followInterfaces) return false;
  if (anyContains(interfaces, client)) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now - interfacesReadAt < kInterfacesReread) return false;
  interfaces = interfaceNetworks();
  interfacesReadAt = now;
  return anyContains(interfaces, client);
}

bool isClientNetworkText(const std::string& text) { return IpNetwork::parse(text).has_value(); }

std::vector<IpNetwork> interfaceNetworks() {
  std::vector<IpNetwork> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    std::optional<IpAddress> address = IpAddress::of(entry->ifa_addr);
    std::optional<IpAddress> mask = IpAddress::of(entry->ifa_netmask);
    if (!address || !mask || mask->family() != address->family()) continue;
    found.push_back(IpNetwork{*address, prefixOfMask(*mask)});
  }
  freeifaddrs(list);
  return found;
}
