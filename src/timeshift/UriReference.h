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
