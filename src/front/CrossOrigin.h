// Cross-origin access for web players on origins the integrator allows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/Http.h"

class CrossOrigin {
 public:
  // No origin allowed: replies stay as they are and preflights are routed.
  CrossOrigin() = default;
  // Origins as "scheme://host[:port]", or "*" for any origin.
  explicit CrossOrigin(std::vector<std::string> allowedOrigins);

  // Any origin allowed: the proxy then answers for cross-origin access
  // alone, and the upstream's own Access-Control-* lines are not relayed.
  bool enabled() const { return anyOrigin || !origins.empty(); }

  // The header lines added to every reply to this request: the allowed
  // origin (the request's own when a listed origin matches, "*" when any is
  // allowed), and "Vary:Origin" on every reply while origins are listed, so
  // that a cache keeps the answers to each origin (and to none) apart.
  std::string replyHeaders(const net::HttpMessage& request) const;

  // For a preflight (OPTIONS with Origin and Access-Control-Request-Method)
  // from an allowed origin: the header lines of its answer beyond
  // replyHeaders. Nothing for any other request.
  std::optional<std::string> preflightHeaders(const net::HttpMessage& request) const;

  // The origin of a preflight that the proxy refuses itself (status-only
  // 403, nothing asked upstream): while origins are allowed, one from any
  // other origin. Nothing for any other request.
  std::optional<std::string_view> refusedPreflight(const net::HttpMessage& request) const;

 private:
  std::optional<std::string_view> allowedOrigin(const net::HttpMessage& request) const;
  static bool isPreflight(const net::HttpMessage& request);

  bool anyOrigin = false;
  std::vector<std::string> origins;
};

// "scheme://host[:port]" without path, query or blanks, or "*": the forms
// an allowed origin is given in.
bool isOriginText(std::string_view text);
