/*
 * Decides by name which headers are held back, from fixed tables compared without regard to case.
 * Names are compared whole, while response lines are matched by their beginning because they still
 * carry the value. Request headers also depend on the message itself, whose Connection headers can
 * name further ones to drop.
 */
#include "http/HeaderRules.h"

#include "base/Text.h"

namespace {

constexpr const char* kDroppedRequestHeaders[] = {
    "host",       "transfer-encoding", "content-length", "expect", "connection",
    "keep-alive", "proxy-connection",  "te",             "upgrade"};
constexpr const char* kDroppedWindowRequestHeaders[] = {"range", "if-range", "if-none-match",
                                                        "if-modified-since", "accept-encoding"};
// Matched as prefixes of the whole line.
constexpr const char* kDroppedResponseLines[] = {"server",     "date",
                                                 "connection", "keep-alive",
                                                 "transfer-encoding", "host"};
constexpr const char* kDroppedPlaylistHeaders[] = {
    "content-length", "etag",          "last-modified", "accept-ranges", "content-range",
    "content-encoding", "cache-control", "expires",       "age"};

template <std::size_t N>
bool nameIn(std::string_view name, const char* const (&names)[N]) {
  for (const char* candidate : names) {
    if (equalsIgnoringCase(name, candidate)) return true;
  }
  return false;
}

template <std::size_t N>
bool lineStartsWithOneOf(std::string_view line, const char* const (&prefixes)[N]) {
  for (const char* prefix : prefixes) {
    if (startsWithIgnoringCase(line, prefix)) return true;
  }
  return false;
}

// Whether name is one of the comma-separated options of a Connection header.
bool namedByConnection(std::string_view name, std::string_view options) {
  while (!options.empty()) {
    std::size_t comma = options.find(',');
    // Without a comma the count is npos and substr takes all that is left, which is the last
    // option.
    std::string_view option = options.substr(0, comma);
    std::size_t first = option.find_first_not_of(" \t");
    // An option that is empty or all blanks, as between the commas of "close, ,te", is passed
    // over; substr would throw on a start of npos.
    if (first != std::string_view::npos) {
      option = option.substr(first, option.find_last_not_of(" \t") - first + 1);
      if (equalsIgnoringCase(name, option)) return true;
    }
    // Must come before the step past the comma: npos + 1 is 0, so nothing would be removed and the
    // loop would never end.
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool isDroppedRequestHeader(std::string_view name, bool isWindowDownload,
                            const net::HttpMessage& message) {
  if (nameIn(name, kDroppedRequestHeaders)) return true;
  if (isWindowDownload && nameIn(name, kDroppedWindowRequestHeaders)) return true;
  // The first empty name ends the headers in use, and the slot bound is tested before the index is
  // used. The search goes on after a Connection header that does not match, since a later one may
  // name the header.
  for (std::size_t i = 0; i < net::HttpMessage::kHeaderSlots && !message.headerNames[i].empty();
       ++i) {
    if (equalsIgnoringCase(message.headerNames[i], "connection") &&
        namedByConnection(name, message.headerValues[i])) {
      return true;
    }
  }
  return false;
}

bool isDroppedResponseLine(std::string_view line, bool keepCrossOriginHeaders) {
  if (lineStartsWithOneOf(line, kDroppedResponseLines)) return true;
  return !keepCrossOriginHeaders && startsWithIgnoringCase(line, "access-control-");
}

bool isDroppedPlaylistHeader(std::string_view name) {
  return nameIn(name, kDroppedPlaylistHeaders);
}
