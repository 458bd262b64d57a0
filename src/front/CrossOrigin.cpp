/*
 * Decides from a request's Origin header which CORS lines a reply carries, and whether a preflight
 * is answered, refused or left alone. The constructor splits the allowed origins into a flag for
 * "*" and a list of the rest; the other methods only read these two and find headers through
 * headerValue. For one request, at most one of preflightHeaders and refusedPreflight gives a
 * value.
 */
#include "front/CrossOrigin.h"

#include <algorithm>
#include <cctype>

#include "base/Text.h"

namespace {

// The first header of that name wins, and the scan ends at the first empty name. A missing header
// gives nullopt but an empty value gives an empty view, so isPreflight counts it as present.
std::optional<std::string_view> headerValue(const net::HttpMessage& request,
                                            std::string_view name) {
  for (std::size_t i = 0; i < net::HttpMessage::kHeaderSlots && !request.headerNames[i].empty();
       ++i) {
    if (equalsIgnoringCase(request.headerNames[i], name)) return request.headerValues[i];
  }
  return std::nullopt;
}

}  // namespace

CrossOrigin::CrossOrigin(std::vector<std::string> allowedOrigins) {
  for (std::string& origin : allowedOrigins) {
    if (origin == "*") {
      anyOrigin = true;
    } else {
      origins.push_back(std::move(origin));
    }
  }
}

// Browsers send scheme and host in lower case; an origin given in capitals
// still matches.
std::optional<std::string_view> CrossOrigin::allowedOrigin(
    const net::HttpMessage& request) const {
  std::optional<std::string_view> origin = headerValue(request, "Origin");
  if (!origin) return std::nullopt;
  for (const std::string& allowed : origins) {
    // The request's own spelling is returned, not the listed one, since a browser compares the
    // echoed value with the origin it sent.
    if (equalsIgnoringCase(*origin, allowed)) return origin;
  }
  return std::nullopt;
}

std::string CrossOrigin::replyHeaders(const net::HttpMessage& request) const {
  // A listed origin is echoed even with "*", so that a cache keyed by Origin
  // keeps each page's answer apart; "*" alone needs no Vary.
  const std::string vary = origins.empty() ? "" : "Vary:Origin\r\n";
  if (std::optional<std::string_view> origin = allowedOrigin(request)) {
    return "Access-Control-Allow-Origin:" + std::string(*origin) + "\r\n" + vary;
  }
  if (anyOrigin) return "Access-Control-Allow-Origin:*\r\n" + vary;
  return vary;
}

bool CrossOrigin::isPreflight(const net::HttpMessage& request) {
  return request.method == "OPTIONS" && headerValue(request, "Origin") &&
         headerValue(request, "Access-Control-Request-Method");
}

std::optional<std::string> CrossOrigin::preflightHeaders(const net::HttpMessage& request) const {
  if (!isPreflight(request)) return std::nullopt;
  if (!anyOrigin && !allowedOrigin(request)) return std::nullopt;
  std::string lines = "Access-Control-Allow-Methods:GET, HEAD, OPTIONS\r\n";
  std::optional<std::string_view> asked = headerValue(request, "Access-Control-Request-Headers");
  if (asked && !asked->empty()) {
    lines += "Access-Control-Allow-Headers:" + std::string(*asked) + "\r\n";
  }
  return lines + "Access-Control-Max-Age:600\r\n";
}

std::optional<std::string_view> CrossOrigin::refusedPreflight(
    const net::HttpMessage& request) const {
  if (!enabled() || anyOrigin || !isPreflight(request) || allowedOrigin(request)) {
    return std::nullopt;
  }
  return headerValue(request, "Origin");
}

bool isOriginText(std::string_view text) {
  if (text == "*") return true;
  const std::size_t separator = text.find("://");
  // Refusing an empty scheme here also makes scheme[0] valid below.
  if (separator == std::string_view::npos || separator == 0) return false;
  const std::string_view scheme = text.substr(0, separator);
  const std::string_view host = text.substr(separator + 3);
  // Taken as unsigned char because the cctype functions are undefined for negative values, which a
  // plain char beyond ASCII may have.
  auto schemeChar = [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  };
  auto hostChar = [](unsigned char c) {
    return std::isgraph(c) && c != '/' && c != '?' && c != '#';
  };
  return std::isalpha(static_cast<unsigned char>(scheme[0])) &&
         std::all_of(scheme.begin(), scheme.end(), schemeChar) && !host.empty() &&
         std::all_of(host.begin(), host.end(), hostChar);
}
