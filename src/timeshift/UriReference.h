// Resolution of URI references against a base URI (RFC 3986, section 5.2).
#pragma once

#include <string>
#include <string_view>

// Whether reference starts with a scheme ("http:", "HTTPS:", "data:", ...),
// that is, whether it is an absolute URI rather than a relative reference.
bool hasUriScheme(std::string_view reference);

// The target URI of reference resolved against base, an absolute URI, by the
// strict algorithm of RFC 3986 (dot segments removed, fragment kept).
std::string resolveUriReference(std::string_view base, std::string_view reference);

// The URI the player must be given for reference, read from a window that
// base (the URL that served it) names: "/" followed by the absolute URL,
// scheme in lower case, for every reference the player would otherwise
// resolve or fetch around the proxy: absolute http and https URLs in any
// letter case, root-relative ("/path") and scheme-relative ("//host/path")
// references, and plain relative paths too when resolveRelative is set (the
// window came through a redirect, so the player's base would be the old
// place). Other references are returned unchanged: plain relative paths
// resolve correctly through the proxy, and other schemes are not fetched
// through it.
std::string proxyFormUri(std::string_view base, std::string_view reference, bool resolveRelative);

// The request target (path and query, no fragment) with which a player that
// asked for its playlist at playlistPath ("/http://host/ch/timeshift.m3u8")
// fetches reference, a URI of that playlist: the reference itself when it
// is in the proxy's form ("/http://..."), else the reference resolved
// against playlistPath as RFC 3986 says. Empty for a reference with a
// scheme, which the player fetches around the proxy.
std::string playerTarget(std::string_view playlistPath, std::string_view reference);
