// Which Host headers the proxy answers to.
#include "front/AllowedHosts.h"

#include <gtest/gtest.h>

namespace {

// An IPv6 address counts only in brackets, brackets may hold nothing else, and at most one numeric
// port may follow. Letter case and one trailing dot do not matter on either side: the list holds
// "box.example.net." and the header without the dot still matches.
TEST(AllowedHosts, AddressLiteralsLocalhostAndTheListedNames) {
  const AllowedHosts hosts({"tv.local", "box.example.net."});
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", true},        {"192.168.1.20:8085", true},  {"[::1]:8085", true},
      {"[fe80::1]", true},        {"localhost", true},          {"LOCALHOST:8085", true},
      {"localhost.:8085", true},  {"tv.local:8085", true},      {"TV.Local", true},
      {"box.example.net", true},  {"", true},
      // A rebound name, and forms that only look like an allowed one.
      {"rebind.test:8085", false}, {"evil.example", false},     {"tv.local.evil.test", false},
      {"localhost.evil.test", false}, {"127.0.0.1.evil.test", false}, {"::1", false},
      {"[::1", false},            {"[::1]x", false},            {"[127.0.0.1]", false},
      {"[tv.local]", false},      {"tv.local:80:80", false},    {"tv.local:x", false},
      {"127.1", false},           {"0x7f.0.0.1", false},        {"127.0.0.1 ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hosts.allows(c.host), c.allowed) << c.host;
  // With no list the name accepted above is refused, so it was the list that let it in.
  EXPECT_FALSE(AllowedHosts().allows("tv.local"));
}

// Brackets go together with the port, so "[::1]:80" gives "::1", but a value that does not parse
// comes back unchanged.
TEST(AllowedHosts, HostOfAHeaderValue) {
  EXPECT_EQ(hostOfHeader("rebind.test:8085"), "rebind.test");
  EXPECT_EQ(hostOfHeader("[::1]:80"), "::1");
  EXPECT_EQ(hostOfHeader("name"), "name");
  EXPECT_EQ(hostOfHeader("a:b:c"), "a:b:c");  // no port form: the whole value
  EXPECT_EQ(hostOfHeader("[::1"), "[::1");
}

}  // namespace
