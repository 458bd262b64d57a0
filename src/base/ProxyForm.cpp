/*
 * Recognises and builds proxy paths by their leading bytes alone; the rest of the URL is not
 * checked.
 */
#include "base/ProxyForm.h"

bool isUpstreamUrl(std::string_view url) {
  return url.substr(0, 7) == "http://" || url.substr(0, 8) == "https://";
}

bool isProxyForm(std::string_view path) {
  return !path.empty() && path.front() == '/' && isUpstreamUrl(path.substr(1));
}

std::string toProxyForm(std::string_view url) { return "/" + std::string(url); }
