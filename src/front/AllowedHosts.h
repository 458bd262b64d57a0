// The names under which the proxy may be addressed. A page on a site whose
// name is made to resolve to the device (DNS rebinding) is same-origin with
// the proxy and could read through it: its requests carry that site's name
// in Host, and are refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class AllowedHosts {
 public:
  // IP address literals and "localhost" only.
  AllowedHosts() = default;
  // Also these names (the device's DNS or mDNS names), in any letter case.
  explicit AllowedHosts(std::vector<std::string> names);

  // Whether a request whose Host header is hostHeader ("name[:port]",
  // "[v6][:port]") is served. An empty value names no host and is served.
  bool allows(std::string_view hostHeader) const;

 private:
  std::vector<std::string> names;
};

// The host of a Host header value: its port and the brackets of an IPv6
// literal taken off; the whole value when it has no such form.
std::string_view hostOfHeader(std::string_view hostHeader);

// A host name as --allow-host takes it: letters, digits, '-', '_' and '.'.
bool isHostNameText(std::string_view text);
