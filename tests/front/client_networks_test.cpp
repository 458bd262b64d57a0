/*
 * Checks which client addresses are served: by the built-in home networks, by a list that replaces
 * them, and by the networks read from this machine's interfaces. Address texts are parsed and
 * handed to allows(). The interface networks also steer the first test, since they differ from one
 * machine to the next.
 */
#include "front/ClientNetworks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// The parse result is dereferenced unchecked, so the text must be a valid address literal.
IpAddress address(const char* text) { return *IpAddress::parse(text); }

TEST(ClientNetworks, HomeNetworksAreServedAndNoOther) {
  ClientNetworks home = ClientNetworks::homeNetworks();
  for (const char* inside : {"127.0.0.1", "127.9.9.9", "::1", "10.1.2.3", "172.16.0.1",
                             "172.31.255.255", "192.168.0.10", "fd12::1", "fc00::1",
                             "169.254.1.1", "fe80::1234", "100.64.0.1", "100.127.255.254",
                             "::ffff:192.168.1.2", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(home.allows(address(inside))) << inside;
  }
  // Unless an interface of this machine has it in its network.
  const std::vector<IpNetwork> own = interfaceNetworks();
  for (const char* outside : {"203.0.113.9", "198.51.100.1", "172.32.0.1", "192.169.0.1",
                              "100.128.0.1", "2001:db8::1", "::ffff:203.0.113.9", "0.0.0.0",
                              "::"}) {
    const IpAddress candidate = address(outside);
    if (std::any_of(own.begin(), own.end(),
                    [&](const IpNetwork& network) { return network.contains(candidate); })) {
      continue;
    }
    EXPECT_FALSE(home.allows(candidate)) << outside;
  }
}

TEST(ClientNetworks, ListedNetworksReplaceTheHomeOnesButNotLoopback) {
  ClientNetworks listed = ClientNetworks::listed({"203.0.113.0/24", "2001:db8::/48"});
  for (const char* inside : {"127.0.0.1", "::1", "::ffff:127.0.0.5", "203.0.113.200",
                             "::ffff:203.0.113.1", "2001:db8:0:1::9"}) {
    EXPECT_TRUE(listed.allows(address(inside))) << inside;
  }
  for (const char* outside : {"10.0.0.1", "192.168.1.1", "fe80::1", "203.0.114.1",
                              "2001:db8:1::1"}) {
    EXPECT_FALSE(listed.allows(address(outside))) << outside;
  }
}

TEST(ClientNetworks, InterfaceNetworksCarryTheirNetmasks) {
  // Every Linux machine has lo with 127.0.0.1/8.
  const std::vector<IpNetwork> own = interfaceNetworks();
  EXPECT_TRUE(std::any_of(own.begin(), own.end(), [](const IpNetwork& network) {
    return network.address == address("127.0.0.1") && network.prefixLength == 8;
  }));
}

}  // namespace
