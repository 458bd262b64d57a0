/*
 * Looks up one variable in a query string and decodes its value, and percent-encodes text for the
 * opposite direction. The search runs on the still encoded query and only the value it cuts out is
 * decoded, so an escaped "&" (%26) cannot end a value early. An escaped name is compared as
 * written and does not match. The optional form wraps the reading form and drops the reason for a
 * failure.
 */
#include "net/QueryVar.h"

#include <cstddef>
#include <utility>

#include "base/Text.h"

namespace net {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using Outcome = QueryVarReading::Outcome;

// Decodes a form value ("+" is a blank), up to the first malformed escape or
// up to the byte that would make it longer than maxLength.
QueryVarReading formDecode(std::string_view value, std::size_t maxLength) {
  QueryVarReading reading;
  std::string& out = reading.value;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '%') {
      // Both digits must lie inside value: "%4" at the end leaves 2 bytes and is refused before
      // value[i + 2] is read.
      if (value.size() - i < 3) return {Outcome::MalformedEscape, {}};
      const int high = hexValue(value[i + 1]);
      const int low = hexValue(value[i + 2]);
      if (high < 0 || low < 0) return {Outcome::MalformedEscape, {}};
      c = static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+') {
      c = ' ';
    }
    // Checked before appending, so exactly maxLength decoded bytes still pass; "%41" counts as
    // one.
    if (out.size() == maxLength) return {Outcome::TooLong, {}};
    out.push_back(c);
  }
  reading.outcome = Outcome::Given;
  return reading;
}

}  // namespace

std::optional<std::string> queryVar(std::string_view query, std::string_view name,
                                    std::size_t maxLength) {
  QueryVarReading reading = readQueryVar(query, name, maxLength);
  if (reading.outcome != Outcome::Given) return std::nullopt;
  return std::move(reading.value);
}

QueryVarReading readQueryVar(std::string_view query, std::string_view name,
                             std::size_t maxLength) {
  // The strict bound keeps query[pos + name.size()], where the "=" is looked for, inside the
  // query.
  for (std::size_t pos = 0; pos + name.size() < query.size();) {
    bool atStart = pos == 0 || query[pos - 1] == '&';
    if (atStart && query[pos + name.size()] == '=' &&
        equalsIgnoringCase(query.substr(pos, name.size()), name)) {
      // The first occurrence decides, even when its value is unusable.
      std::size_t begin = pos + name.size() + 1;
      std::size_t end = query.find('&', begin);
      if (end == std::string_view::npos) end = query.size();
      if (end == begin) return {Outcome::Empty, {}};
      return formDecode(query.substr(begin, end - begin), maxLength);
    }
    std::size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return {};
}

std::string percentEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      // Where char is signed, a byte such as 0xE9 is negative and its shift would index before
      // kHex; unsigned, it gives 14 and 9, "%E9".
      unsigned char byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

}  // namespace net
