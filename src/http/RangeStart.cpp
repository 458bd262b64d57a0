/*
 * Finds the first Range header and reads its start; that header alone decides, even when its form
 * is refused.
 */
#include "http/RangeStart.h"

#include <string_view>

#include "base/Text.h"

namespace {

std::optional<std::uint64_t> firstBytePosition(std::string_view value) {
  constexpr std::string_view unit = "bytes=";
  if (!startsWithIgnoringCase(value, unit)) return std::nullopt;
  value.remove_prefix(unit.size());
  std::uint64_t position = 0;
  std::size_t digits = 0;
  for (; digits < value.size() && value[digits] >= '0' && value[digits] <= '9'; ++digits) {
    const std::uint64_t digit = static_cast<std::uint64_t>(value[digits] - '0');
    // Tests for overflow before multiplying: after 1844674407370955161 a digit 5 still fits and
    // gives UINT64_MAX, while a 6 is refused.
    if (position > (UINT64_MAX - digit) / 10) return std::nullopt;
    position = position * 10 + digit;
  }
  // "bytes=500-" gives 500; "bytes=-500" has no digits before the dash and gives none.
  if (digits == 0 || digits == value.size() || value[digits] != '-') return std::nullopt;
  if (value.find(',', digits) != std::string_view::npos) return std::nullopt;
  return position;
}

}  // namespace

std::optional<std::uint64_t> rangeStart(const net::HttpMessage& message) {
  for (std::size_t i = 0; i < net::HttpMessage::kHeaderSlots && !message.headerNames[i].empty();
       ++i) {
    if (equalsIgnoringCase(message.headerNames[i], "Range")) {
      return firstBytePosition(message.headerValues[i]);
    }
  }
  return std::nullopt;
}
