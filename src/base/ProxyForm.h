// The proxy's request form: "/" followed by an absolute upstream URL, the
// path under which a player asks this server for that URL.
#pragma once

#include <string>
#include <string_view>

// Whether url is an absolute http or https URL with its scheme in lower
// case, the only URLs the proxy form carries.
bool isUpstreamUrl(std::string_view url);
// Whether path is in the proxy form ("/http://" or "/https://", exact,
// case-sensitive comparison of the leading bytes).
bool isProxyForm(std::string_view path);
// The proxy form of url: "/" + url.
std::string toProxyForm(std::string_view url);
