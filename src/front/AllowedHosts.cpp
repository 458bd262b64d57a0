#include "front/AllowedHosts.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/Text.h"

namespace {

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool isAddress(int family, std::string_view text) {
  // Longer than any literal of either family: no copy needed to refuse it.
  if (text.size() >= INET6_ADDRSTRLEN) return false;
  const std::string literal(text);
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(family, literal.c_str(), address) == 1;
}

// "name." and "name" are the same name.
std::string_view withoutFinalDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

}  // namespace

AllowedHosts::AllowedHosts(std::vector<std::string> allowedNames)
    : names(std::move(allowedNames)) {}

std::string_view hostOfHeader(std::string_view hostHeader) {
  if (!hostHeader.empty() && hostHeader.front() == '[') {
    const std::size_t close = hostHeader.find(']');
    if (close == std::string_view::npos) return hostHeader;
    const std::string_view rest = hostHeader.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !allDigits(rest.substr(1)))) return hostHeader;
    return hostHeader.substr(1, close - 1);
  }
  const std::size_t colon = hostHeader.find(':');
  if (colon == std::string_view::npos || colon != hostHeader.rfind(':') ||
      !allDigits(hostHeader.substr(colon + 1))) {
    return hostHeader;
  }
  return hostHeader.substr(0, colon);
}

bool AllowedHosts::allows(std::string_view hostHeader) const {
  if (hostHeader.empty()) return true;
  const bool bracketed = hostHeader.front() == '[';
  const std::string_view host = hostOfHeader(hostHeader);
  if (bracketed) return host.size() + 2 <= hostHeader.size() && isAddress(AF_INET6, host);
  if (isAddress(AF_INET, host)) return true;
  const std::string_view name = withoutFinalDot(host);
  if (equalsIgnoringCase(name, "localhost")) return true;
  return std::any_of(names.begin(), names.end(), [name](const std::string& allowed) {
    return equalsIgnoringCase(name, withoutFinalDot(allowed));
  });
}

bool isHostNameText(std::string_view text) {
  auto nameChar = [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.';
  };
  return !text.empty() && std::all_of(text.begin(), text.end(), nameChar);
}
