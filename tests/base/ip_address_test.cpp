/*
 * Checks with tables how IpAddress and IpNetwork read text and socket addresses, classify them and
 * match them against prefixes. One rule runs through all the tests: an IPv4-mapped IPv6 address
 * counts as the IPv4 address inside it, so a peer compares the same whichever socket family
 * reported it.
 */
#include "base/IpAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace {

TEST(IpAddress, EveryFormReadsAsItsAddress) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: not an address
    bool loopback;
    bool unspecified;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", true, false},
      {"127.255.3.4", "127.255.3.4", true, false},
      {"128.0.0.1", "128.0.0.1", false, false},
      {"126.255.255.255", "126.255.255.255", false, false},
      {"::1", "::1", true, false},
      {"0:0:0:0:0:0:0:1", "::1", true, false},
      {"::2", "::2", false, false},
      {"::ffff:127.0.0.1", "127.0.0.1", true, false},
      {"::FFFF:7f00:1", "127.0.0.1", true, false},
      {"::ffff:10.1.2.3", "10.1.2.3", false, false},
      {"0.0.0.0", "0.0.0.0", false, true},
      {"::", "::", false, true},
      {"::ffff:0.0.0.0", "0.0.0.0", false, true},
      {"::127.0.0.1", "::127.0.0.1", false, false},  // compatible form: not mapped
      {"fe80::1", "fe80::1", false, false},
      {"", nullptr, false, false},
      {"127.1", nullptr, false, false},  // inet_aton's short form is not a literal
      {"0x7f.0.0.1", nullptr, false, false},
      {"[::1]", nullptr, false, false},
      {"fe80::1%eth0", nullptr, false, false},
      {"127.0.0.1 ", nullptr, false, false},
  };
  for (const Case& c : cases) {
    std::optional<IpAddress> address = IpAddress::parse(c.text);
    if (!c.canonical) {
      EXPECT_FALSE(address) << c.text;
      continue;
    }
    // ASSERT rather than EXPECT, because the lines below dereference the optional.
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(address->text(), c.canonical) << c.text;
    EXPECT_EQ(address->isLoopback(), c.loopback) << c.text;
    EXPECT_EQ(address->isUnspecified(), c.unspecified) << c.text;
  }
  // Nothing after a NUL goes unread.
  EXPECT_FALSE(IpAddress::parse(std::string_view("127.0.0.1\0.5", 11)));
}

TEST(IpAddress, SocketAddressesReadLikeTheirText) {
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:192.168.1.9", &mapped.sin6_addr), 1);
  EXPECT_EQ(IpAddress::of(reinterpret_cast<sockaddr*>(&mapped)), IpAddress::parse("192.168.1.9"));
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "fd00::5", &v6.sin6_addr), 1);
  EXPECT_EQ(IpAddress::of(reinterpret_cast<sockaddr*>(&v6)), IpAddress::parse("fd00::5"));
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  // The socket field is in network byte order, while IpAddress::v4 takes the number in host order:
  // 0x7f000001 is 127.0.0.1.
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(IpAddress::of(reinterpret_cast<sockaddr*>(&v4)), IpAddress::v4(0x7f000001));
  sockaddr other{};
  other.sa_family = AF_UNIX;
  EXPECT_FALSE(IpAddress::of(&other));
  EXPECT_FALSE(IpAddress::of(nullptr));
}

TEST(IpNetwork, PrefixesContainTheirAddressesOnly) {
  struct Case {
    const char* network;
    const char* inside;
    const char* outside;
  } cases[] = {
      {"10.0.0.0/8", "10.255.255.255", "11.0.0.0"},
      {"172.16.0.0/12", "172.31.0.1", "172.32.0.1"},
      {"100.64.0.0/10", "100.127.255.255", "100.128.0.0"},
      {"192.168.1.7", "192.168.1.7", "192.168.1.8"},
      {"fc00::/7", "fdff::1", "fe00::1"},
      {"fe80::/10", "febf::1", "fec0::1"},
      {"2001:db8::/32", "2001:db8:ffff::1", "2001:db9::1"},
      {"0.0.0.0/0", "203.0.113.1", "2001:db8::1"},  // IPv4 only
      {"::/0", "2001:db8::1", "203.0.113.1"},
      {"::ffff:10.0.0.0/104", "10.9.9.9", "11.0.0.1"},  // the mapped form is IPv4
      {"10.0.0.0/8", "::ffff:10.1.1.1", "::a01:101"},
  };
  for (const Case& c : cases) {
    std::optional<IpNetwork> network = IpNetwork::parse(c.network);
    ASSERT_TRUE(network) << c.network;
    // The parsed address is dereferenced unchecked, so inside and outside must be valid literals.
    EXPECT_TRUE(network->contains(*IpAddress::parse(c.inside))) << c.network << " " << c.inside;
    EXPECT_FALSE(network->contains(*IpAddress::parse(c.outside))) << c.network << " " << c.outside;
  }
  // A mapped prefix below 96 is refused, as it would reach beyond the IPv4 range; "0008" is
  // refused even though its value would fit.
  for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/-1", "10.0.0.0/+8",
                          "10.0.0.0/8/8", "/8", "10.0.0.0/0008", "::ffff:10.0.0.0/95",
                          "::ffff:10.0.0.0/129", "10.0.0.0 /8"}) {
    EXPECT_FALSE(IpNetwork::parse(bad)) << bad;
  }
}

}  // namespace
