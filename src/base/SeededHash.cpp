#include "base/SeededHash.h"

#include <chrono>

std::uint64_t SeededHash::mixed(std::uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ULL;
  return value ^ (value >> 33);
}

std::uint64_t SeededHash::newSeed(const void* salt) {
  const auto time = static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  return mixed(time ^ reinterpret_cast<std::uintptr_t>(salt)) | 1;
}
