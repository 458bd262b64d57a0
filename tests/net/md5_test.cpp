/*
 * Checks net::md5 against known digests and checks that its two-part form hashes the parts as one
 * joined string.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/Md5.h"

namespace {

std::string hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Reading bytes as unsigned keeps the table index from going negative for values of 0x80 and
  // above: 0xd4 gives index 13, then 4, so "d4".
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

TEST(Md5Test, MatchesTheReferenceVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The 80-digit input is longer than MD5's 64-byte block, so it also covers hashing across a
  // block boundary.
  for (const auto& [input, digest] : vectors) {
    std::string raw = net::md5(input);
    EXPECT_EQ(raw.size(), 16u);
    EXPECT_EQ(hex(raw), digest) << input;
  }
}

TEST(Md5Test, DigestsBothPartsWithoutSeparator) {
  EXPECT_EQ(net::md5("message ", "digest"), net::md5("message digest"));
  EXPECT_EQ(net::md5("", "abc"), net::md5("abc"));
}

}  // namespace
