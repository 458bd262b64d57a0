// A seeded 64-bit hash of byte runs and numbers, for the hash tables that
// outside input fills.
#pragma once

#include <cstdint>
#include <string_view>

// FNV-1a, continued over each part added, then a final mix that spreads the
// high bits into the low ones a table uses. Each table takes a seed of its
// own (newSeed), so that input cannot be made to collide by design.
class SeededHash {
 public:
  explicit SeededHash(std::uint64_t seed) : hash(seed) {}

  // A salt that differs between tables alive at once, such as the table's
  // address, mixed with the time.
  static std::uint64_t newSeed(const void* salt);

  SeededHash& add(std::string_view bytes) {
    for (const char byte : bytes) step(static_cast<unsigned char>(byte));
    return *this;
  }
  SeededHash& add(std::uint64_t number) {
    for (int shift = 0; shift < 64; shift += 8) step((number >> shift) & 0xff);
    return *this;
  }
  std::uint64_t value() const { return mixed(hash); }

  static std::uint64_t mixed(std::uint64_t value);

 private:
  void step(std::uint64_t byte) { hash = (hash ^ byte) * 0x100000001b3ULL; }

  std::uint64_t hash;
};
