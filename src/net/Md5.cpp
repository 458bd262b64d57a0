/*
 * Feeds both pieces through one OpenSSL digest context, so the result equals hashing their
 * concatenation without building it; any failing step throws instead of returning a partial
 * digest.
 */
#include "net/Md5.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace net {

std::string md5(std::string_view first, std::string_view second) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), first.data(), first.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), second.data(), second.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    // Only a crypto library without MD5 (a FIPS-only setup) gets here.
    throw std::runtime_error("MD5 digest not available");
  }
  // The digest is binary and may hold zero bytes, so its length is passed explicitly.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace net
