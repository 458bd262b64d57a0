#include "base/IpAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
constexpr unsigned kMappedPrefixBits = 96;

bool isMapped(const std::uint8_t* v6) { return std::memcmp(v6, kMappedPrefix, 12) == 0; }

}  // namespace

IpAddress IpAddress::v4(std::uint32_t hostOrder) {
  IpAddress address;
  for (int i = 0; i < 4; ++i) {
    address.octets[i] = static_cast<std::uint8_t>(hostOrder >> (24 - 8 * i));
  }
  return address;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // Longer than any literal: no copy needed to refuse it. A NUL would end
  // the copy's text early, and the bytes after it would go unread.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN ||
      text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string literal(text);
  IpAddress address;
  if (inet_pton(AF_INET, literal.c_str(), address.octets.data()) == 1) return address;
  std::uint8_t v6[16];
  if (inet_pton(AF_INET6, literal.c_str(), v6) != 1) return std::nullopt;
  if (isMapped(v6)) {
    std::copy(v6 + 12, v6 + 16, address.octets.begin());
    return address;
  }
  address.addressFamily = Family::V6;
  std::copy(v6, v6 + 16, address.octets.begin());
  return address;
}

std::optional<IpAddress> IpAddress::of(const sockaddr* socketAddress) {
  if (!socketAddress) return std::nullopt;
  IpAddress address;
  if (socketAddress->sa_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, socketAddress, sizeof v4);
    std::memcpy(address.octets.data(), &v4.sin_addr, 4);
    return address;
  }
  if (socketAddress->sa_family != AF_INET6) return std::nullopt;
  sockaddr_in6 v6;
  std::memcpy(&v6, socketAddress, sizeof v6);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v6.sin6_addr);
  if (isMapped(bytes)) {
    std::copy(bytes + 12, bytes + 16, address.octets.begin());
  } else {
    address.addressFamily = Family::V6;
    std::copy(bytes, bytes + 16, address.octets.begin());
  }
  return address;
}

bool IpAddress::isLoopback() const {
  if (addressFamily == Family::V4) return octets[0] == 127;
  return std::all_of(octets.begin(), octets.begin() + 15, [](std::uint8_t b) { return b == 0; }) &&
         octets[15] == 1;
}

bool IpAddress::isUnspecified() const {
  return std::all_of(octets.begin(), octets.begin() + size(),
                     [](std::uint8_t b) { return b == 0; });
}

std::string IpAddress::text() const {
  char buffer[INET6_ADDRSTRLEN];
  const int family = addressFamily == Family::V4 ? AF_INET : AF_INET6;
  if (!inet_ntop(family, octets.data(), buffer, sizeof buffer)) return std::string();
  return buffer;
}

std::optional<IpNetwork> IpNetwork::parse(std::string_view text) {
  const std::size_t slash = text.find('/');
  std::optional<IpAddress> address = IpAddress::parse(text.substr(0, slash));
  if (!address) return std::nullopt;
  const bool mappedText = address->family() == IpAddress::Family::V4 &&
                          text.substr(0, slash).find(':') != std::string_view::npos;
  const unsigned bits = static_cast<unsigned>(address->size() * 8);
  IpNetwork network{*address, bits};
  if (slash == std::string_view::npos) return network;
  const std::string_view prefix = text.substr(slash + 1);
  if (prefix.empty() || prefix.size() > 3 ||
      !std::all_of(prefix.begin(), prefix.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  unsigned length = 0;
  for (char c : prefix) length = length * 10 + static_cast<unsigned>(c - '0');
  if (mappedText) {
    // Written in the mapped form: its prefix counts the 96 mapping bits.
    if (length < kMappedPrefixBits || length > kMappedPrefixBits + bits) return std::nullopt;
    length -= kMappedPrefixBits;
  } else if (length > bits) {
    return std::nullopt;
  }
  network.prefixLength = length;
  return network;
}

bool IpNetwork::contains(const IpAddress& candidate) const {
  if (candidate.family() != address.family()) return false;
  const unsigned whole = prefixLength / 8;
  if (std::memcmp(candidate.bytes(), address.bytes(), whole) != 0) return false;
  const unsigned rest = prefixLength % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (candidate.bytes()[whole] & mask) == (address.bytes()[whole] & mask);
}
