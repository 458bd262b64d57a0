// MD5 digests (RFC 1321) through OpenSSL's libcrypto.
#pragma once

#include <string>
#include <string_view>

namespace net {

// The 16 raw digest bytes of first followed directly by second.
std::string md5(std::string_view first, std::string_view second = {});

}  // namespace net
