// Looking up one variable of a URL query string.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net {

// The URL-decoded value ("+" read as a blank, %XX escapes) of the first
// occurrence of name in query. The name matches without regard to letter
// case, only at the start of the query or right after "&", and must be
// followed by "="; the value runs to the next "&" or the end.
// Returns nothing when the name is absent, the value is empty, a percent
// escape is malformed, or the decoded value is longer than maxLength bytes.
std::optional<std::string> queryVar(std::string_view query, std::string_view name,
                                    std::size_t maxLength = 127);

// What queryVar found, with the reason when it gives nothing.
struct QueryVarReading {
  enum class Outcome { Given, Absent, Empty, MalformedEscape, TooLong };
  Outcome outcome = Outcome::Absent;
  std::string value;  // the decoded value when Given
};
QueryVarReading readQueryVar(std::string_view query, std::string_view name,
                             std::size_t maxLength);

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
std::string percentEncode(std::string_view text);

}  // namespace net
