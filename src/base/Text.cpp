#include "base/Text.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

std::string trim(const std::string& text) { return std::string(trimView(text)); }

std::string_view trimView(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  if (last == std::string_view::npos) return {};  // only blanks, tabs, CR and LF
  return text.substr(first, last - first + 1);
}

namespace {

char foldedAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Byte by byte: strncasecmp would stop at a NUL, and outside text may hold one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return foldedAscii(x) == foldedAscii(y);
         });
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  // A text shorter than the prefix stays shorter after substr, so the sizes differ and the result
  // is false.
  return equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::int64_t readClampedInt64(const char* text) {
  // strtoll already returns the nearest end of its range for a value beyond
  // it, and long long is 64 bits wide on every target.
  static_assert(sizeof(long long) == sizeof(std::int64_t));
  return std::strtoll(text, nullptr, 10);
}

std::int32_t readClampedInt32(const char* text) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      readClampedInt64(text), std::numeric_limits<std::int32_t>::min(),
      std::numeric_limits<std::int32_t>::max()));
}
