// IPv4 and IPv6 addresses and networks, as the client and upstream address
// rules judge them. An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is the IPv4
// address it maps: a dual-stack socket shows IPv4 peers in that form.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class IpAddress {
 public:
  enum class Family : std::uint8_t { V4, V6 };

  // 0.0.0.0.
  IpAddress() = default;
  static IpAddress v4(std::uint32_t hostOrder);

  // A literal as inet_pton reads it ("10.0.0.1", "fe80::1"); a mapped IPv6
  // literal becomes IPv4. No brackets, zone or port.
  static std::optional<IpAddress> parse(std::string_view text);
  // The address of an AF_INET or AF_INET6 socket address; nothing for others.
  static std::optional<IpAddress> of(const sockaddr* address);

  Family family() const { return addressFamily; }
  // 4 or 16 bytes in network order.
  const std::uint8_t* bytes() const { return octets.data(); }
  std::size_t size() const { return addressFamily == Family::V4 ? 4 : 16; }

  // 127.0.0.0/8 or ::1.
  bool isLoopback() const;
  // 0.0.0.0 or ::, which a connect reaches the device itself by.
  bool isUnspecified() const;

  // The usual text form ("10.0.0.1", "fe80::1").
  std::string text() const;

  bool operator==(const IpAddress& other) const {
    return addressFamily == other.addressFamily && octets == other.octets;
  }

 private:
  Family addressFamily = Family::V4;
  std::array<std::uint8_t, 16> octets{};
};

// An address and a prefix length: the addresses whose first prefixLength
// bits are the same.
struct IpNetwork {
  // "address" (a network of that address alone) or "address/prefix", the
  // prefix a decimal number from 0 to 32 (IPv4) or 128 (IPv6). A mapped
  // IPv6 network is its IPv4 network (::ffff:10.0.0.0/104 is 10.0.0.0/8);
  // one shorter than the mapping prefix (96 bits) is refused.
  static std::optional<IpNetwork> parse(std::string_view text);

  bool contains(const IpAddress& address) const;

  IpAddress address;
  unsigned prefixLength = 0;
};
